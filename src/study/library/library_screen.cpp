/*
 * Builds the JSON replies of the library from live rows: the whole screen, one deck, or one item
 * picked by kind. The deck and screen functions compute liveness first, because the folder tree,
 * the row queries and the card counts all take it. Card counts also need the end of the study day,
 * which depends on the user's settings. No transaction is begun here; a caller that needs all
 * reads to see one state must hold one.
 */
#include "study/library/library_screen.h"

#include "study/common/values.h"
#include "study/flashcards/card_queries.h"
#include "study/handouts/exam_choice.h"
#include "study/library/library_fields.h"
#include "study/library/library_listing.h"
#include "study/library/library_liveness.h"
#include "study/library/library_tests.h"
#include "study/settings/target_exam_date.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::study {
namespace {

using store::StoreError;

// Caps the cards of a deck detail, and separately the tests and the decks of the screen.
constexpr std::size_t kListedMax = 5000;

Json doc_text_or_null(const Json& doc, std::string_view key) { return json_map_opt_string(doc, key); }

Json screen_i64_or_null(std::optional<std::int64_t> v) { return v ? Json(*v) : Json(nullptr); }

// Whole numbers are turned into doubles as well, so a stored 3 goes out as 3.0; a missing or
// non-number value becomes null.
Json number_or_null(const Json& doc, std::string_view key) {
  const Json* v = library_member(doc, key);
  return v != nullptr && v->is_number() ? Json(v->get<double>()) : Json(nullptr);
}

// deck_content_fingerprint is given these objects, not the stored documents, so changing a key or
// a fallback here can make an unchanged deck stop matching its published hash.
Json card_object(const std::string& id, const Json& doc) {
  Json c = Json::object();
  c["id"] = id;
  c["front"] = json_map_str_or_empty(doc, "front");
  c["back"] = json_map_str_or_empty(doc, "back");
  c["sortOrder"] = json_exact_i64(library_member(doc, "sortOrder")).value_or(0);
  c["cardType"] = json_map_str_or_empty(doc, "cardType") == "occlusion" ? "occlusion" : "normal";
  c["occlusionGroupId"] = doc_text_or_null(doc, "occlusionGroupId");
  c["occlusionImagePath"] = doc_text_or_null(doc, "occlusionImagePath");
  c["occlusionMaskJson"] = doc_text_or_null(doc, "occlusionMaskJson");
  c["targetMaskId"] = doc_text_or_null(doc, "targetMaskId");
  // A missing state reads as 1 and a missing due time as 0, while the other review fields below
  // stay null when absent.
  c["state"] = json_exact_i64(library_member(doc, "state")).value_or(1);
  c["step"] = screen_i64_or_null(json_exact_i64(library_member(doc, "step")));
  c["stability"] = number_or_null(doc, "stability");
  c["difficulty"] = number_or_null(doc, "difficulty");
  c["due"] = json_map_opt_i64(doc, "due").value_or(0);
  c["lastReview"] = screen_i64_or_null(json_map_opt_i64(doc, "lastReview"));
  c["firstReviewedAt"] = screen_i64_or_null(json_map_opt_i64(doc, "firstReviewedAt"));
  c["updatedAt"] = screen_i64_or_null(json_map_opt_i64(doc, "updatedAt"));
  return c;
}

// Newest first by "createdAt"; equal values keep their (id) order. At most 5000.
Json newest_first(std::vector<Json> entries) {
  // A missing or non-integer "createdAt" counts as 0: values 5, none, 9 come out as 9, 5, none.
  // The comparison must stay strict, since std::stable_sort is undefined with one that holds for
  // equal values.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return json_exact_i64(library_member(a, "createdAt")).value_or(0) > json_exact_i64(library_member(b, "createdAt")).value_or(0);
  });
  // Cut after sorting, so the entries dropped are the oldest.
  if (entries.size() > kListedMax) entries.resize(kListedMax);
  return Json(std::move(entries));
}

}  // namespace

common::Result<StudyDayBounds, StoreError> library_study_day(store::Connection& conn, std::int64_t now) {
  const Json settings = TELV_TRY(read_user_settings(conn));
  return flashcards_day_bounds(now, settings_target_exam_date(settings));
}

// The deck is checked before its cards are queried; an unknown or dead id gives an empty optional,
// while a failed database call is returned as the error.
common::Result<std::optional<Json>, StoreError> library_deck_detail(store::Connection& conn,
                                                                    const std::string& deck_id, std::int64_t now) {
  const LibraryLiveness live = TELV_TRY(compute_library_liveness(conn));
  auto deck = TELV_TRY(library_load_live_item(conn, "flashcardDecks", deck_id, live));
  if (!deck) return std::optional<Json>{};
  const LibraryFolderMap folders = library_folder_map(TELV_TRY(library_folder_tree(conn, live)));
  const auto cards = TELV_TRY(flashcards_query_deck_cards(conn, deck_id));
  Json images = Json::object();
  std::vector<Json> listed;
  for (const auto& [id, doc] : cards) {
    // Only the listing stops here. `cards` keeps its full size, which the published check below
    // needs, and pictures of cards past the cap are not collected.
    if (listed.size() == kListedMax) break;
    library_image_url("flashcards", doc, images);
    listed.push_back(card_object(id, doc));
  }
  const StudyDayBounds day = TELV_TRY(library_study_day(conn, now));
  const auto stats = TELV_TRY(library_deck_card_stats(conn, now, day.day_end, live.dead_decks, deck_id));
  auto counted = stats.find(deck_id);
  const DeckCardStats counts = counted == stats.end() ? DeckCardStats{} : counted->second;

  bool current = false;
  const Json* listing = library_member(*deck, "publishedListingId");
  const Json* hash = library_member(*deck, "publishedContentHash");
  // Past 5000 cards `listed` is only part of the deck, so no fingerprint is compared and the flag
  // stays false; exactly 5000 cards are still compared.
  if (cards.size() <= kListedMax && listing != nullptr && !listing->is_null() && hash != nullptr &&
      hash->is_string()) {
    current = hash->get_ref<const std::string&>() == deck_content_fingerprint(json_map_str_or_empty(*deck, "title"), listed);
  }
  Json detail = Json::object();
  detail["deck"] = library_deck_mastery(deck_id, *deck, folders, counts);
  detail["cards"] = Json(std::move(listed));
  detail["images"] = std::move(images);
  detail["publishedCurrent"] = current;
  return std::optional<Json>(std::move(detail));
}

common::Result<Json, StoreError> library_screen_job(store::Connection& conn, const std::optional<std::string>& selected,
                                                    const std::string& shelf, std::int64_t now) {
  const LibraryLiveness live = TELV_TRY(compute_library_liveness(conn));
  const auto tree = TELV_TRY(library_folder_tree(conn, live));
  const LibraryFolderMap folders = library_folder_map(tree);

  std::vector<Json> tests;
  for (const auto& [id, doc] : TELV_TRY(library_rows_of_kind(conn, "aiQuizzes", live))) {
    const Json* q = library_member(doc, "questionsJson");
    // A test whose questions are missing or not text is still listed, with no text handed to its
    // summary.
    const auto text = q != nullptr && q->is_string() ? std::optional<std::string>(q->get<std::string>()) : std::nullopt;
    tests.push_back(library_test_summary(id, doc, folders, text));
  }
  const StudyDayBounds day = TELV_TRY(library_study_day(conn, now));
  const auto stats = TELV_TRY(library_deck_card_stats(conn, now, day.day_end, live.dead_decks, std::nullopt));
  std::vector<Json> decks;
  for (const auto& [id, doc] : TELV_TRY(library_rows_of_kind(conn, "flashcardDecks", live))) {
    auto counted = stats.find(id);
    decks.push_back(library_deck_mastery(id, doc, folders, counted == stats.end() ? DeckCardStats{} : counted->second));
  }
  Json folder_list = Json::array();
  for (const auto& f : tree) folder_list.push_back(library_folder_json(f));

  Json index = Json::object();
  index["folders"] = std::move(folder_list);
  index["tests"] = newest_first(std::move(tests));
  index["decks"] = newest_first(std::move(decks));
  index["exams"] = TELV_TRY(library_exam_subjects(conn));
  const auto exam = TELV_TRY(resolve_exam(conn, std::nullopt));

  Json reply = Json::object();
  reply["index"] = std::move(index);
  reply["examId"] = exam ? Json(exam->id) : Json(nullptr);
  // Both keys are set before the lookup, so an unknown id, no selection or another shelf name
  // leaves them null.
  reply["test"] = nullptr;
  reply["deck"] = nullptr;
  if (selected && shelf == "tests") {
    if (auto detail = TELV_TRY(library_test_detail(conn, *selected))) reply["test"] = std::move(*detail);
  } else if (selected && shelf == "decks") {
    if (auto detail = TELV_TRY(library_deck_detail(conn, *selected, now))) reply["deck"] = std::move(*detail);
  }
  return reply;
}

common::Result<std::optional<Json>, StoreError> library_item_detail_job(store::Connection& conn,
                                                                        const std::string& kind,
                                                                        const std::string& id, std::int64_t now) {
  // `now` matters only for a deck, whose counts depend on the study day.
  if (kind == "test") return library_test_detail(conn, id);
  return library_deck_detail(conn, id, now);
}

}  // namespace telv::study
