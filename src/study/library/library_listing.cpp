/*
 * Turns stored library rows into the JSON records that lists of decks, tests, folders and exams
 * are made of. Rows come from the database with dead ids left out; folders are then settled into a
 * tree, and the map built from that tree decides which folder a deck or test is shown in. So the
 * folder list has to be loaded before any item record is made. Deck and test entries both start
 * from one shared record and add their own counts. Malformed fields mostly fall back to a default
 * or null, while database errors are passed up to the caller.
 */
#include "study/library/library_listing.h"

#include "study/common/indexed_queries.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/saturating.h"
#include "store/connection.h"
#include "study/common/values.h"
#include "study/flashcards/flashcard_scopes.h"
#include "study/library/library_fields.h"
#include "study/results/installed_exams.h"
#include "syncformat/blob_refs.h"
#include "syncformat/json_read.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <sqlite3.h>

#include <algorithm>

namespace telv::study {
namespace {

using store::StoreError;

// Only a JSON true counts: the number 1, the text "true" or an option that is no object all read
// as not correct.
bool is_correct_option(const Json& option) {
  const Json* c = library_member(option, "is_correct");
  return c != nullptr && c->is_boolean() && c->get<bool>();
}

std::int64_t count_correct(const Json& options) {
  return static_cast<std::int64_t>(std::count_if(options.begin(), options.end(), is_correct_option));
}

// Keeps the key in the record with an explicit null, so a reader can tell "no value" from 0.
Json i64_or_null(std::optional<std::int64_t> v) { return v ? Json(*v) : Json(nullptr); }

// A number column as i64: integers as they are, reals truncated toward zero and saturated.
common::Result<std::optional<std::int64_t>, StoreError> listing_number_column(const store::Statement& s, int i) {
  if (s.column_is_null(i)) return std::optional<std::int64_t>{};
  if (s.column_type(i) == SQLITE_INTEGER) return std::optional<std::int64_t>(TELV_TRY(s.column_int64(i)));
  return std::optional<std::int64_t>(common::f64_to_i64(TELV_TRY(s.column_double(i))));
}

}  // namespace

// The result refers either into `question` or to one shared empty array, so callers can loop
// without a check but must keep `question` alive while they use it.
const Json& stored_question_options(const Json& question) {
  static const Json kEmpty = Json::array();
  const Json* o = library_member(question, "options");
  return o != nullptr && o->is_array() ? *o : kEmpty;
}

std::string stored_question_type(const Json& question) {
  const Json* t = library_member(question, "type");
  if (t != nullptr && t->is_string()) {
    const auto& s = t->get_ref<const std::string&>();
    if (s == "select_n" || s == "sata") return s;
  }
  return "single";
}

// Other question types give nothing even when they carry a "select_n" member. The number is read
// as a double and truncated, so 2.9 gives 2. Zero and negative values pass through, and the caller
// has to bound them.
std::optional<std::int64_t> stored_question_select_count(const Json& question) {
  if (stored_question_type(question) != "select_n") return std::nullopt;
  const Json* n = library_member(question, "select_n");
  if (n == nullptr || !n->is_number()) return std::nullopt;
  const double v = n->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return common::f64_to_i64(v);
}

// Elements that are not objects are dropped without failing the rest: [1, {"type":"sata"}] gives
// one question. An empty array gives an empty list, which differs from the nothing returned for
// unreadable text.
std::optional<std::vector<Json>> library_parse_questions(std::string_view text) {
  auto parsed = syncformat::parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Json> out;
  for (Json& q : *parsed) {
    if (q.is_object()) out.push_back(std::move(q));
  }
  return out;
}

// An index past the end gives nothing too, just like a bad element, so a caller that steps through
// by itself must compare the index with the size to know which it met.
std::optional<std::string> valid_id_list_next(const Json& elements, std::size_t index) {
  if (!elements.is_array() || index >= elements.size()) return std::nullopt;
  const Json& e = elements[index];
  if (!e.is_string() || !is_valid_id(e.get_ref<const std::string&>())) return std::nullopt;
  return e.get<std::string>();
}

// An empty array is a valid, empty list. Duplicate ids are kept, in their order.
std::optional<std::vector<std::string>> valid_id_list(const Json& elements) {
  if (!elements.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto id = valid_id_list_next(elements, i);
    if (!id) return std::nullopt;
    out.push_back(std::move(*id));
  }
  return out;
}

common::Result<LibraryRows, StoreError> library_rows_of_kind(store::Connection& conn, std::string_view kind,
                                                             const LibraryLiveness& liveness) {
  const std::set<std::string>& dead = library_dead_ids(liveness, kind);
  auto s = TELV_TRY(conn.prepare_cached("SELECT id, data FROM rows WHERE kind = ?1 ORDER BY id"));
  s.bind(1, kind);
  LibraryRows out;
  while (TELV_TRY(s.step())) {
    std::string id = TELV_TRY(s.column_text(0));
    // Checked before parsing, so the data of a dead row is never read or parsed.
    if (dead.contains(id)) continue;
    auto parsed = syncformat::parse_json(TELV_TRY(s.column_text(1)));
    if (!parsed || !parsed->is_object()) continue;
    out.emplace_back(std::move(id), std::move(*parsed));
  }
  return out;
}

// Works in three passes: collect the usable folders, replace each stored parent with a settled
// one, then sort by name. Both kinds go into the tree building together, and the kinds are
// separated only afterwards.
common::Result<std::vector<LibraryFolderEntry>, StoreError> library_folder_tree(store::Connection& conn,
                                                                                const LibraryLiveness& liveness) {
  const LibraryRows rows = TELV_TRY(library_rows_of_kind(conn, "libraryFolders", liveness));
  std::vector<LibraryFolderEntry> entries;
  std::vector<LibraryFolder> links;
  for (const auto& [id, doc] : rows) {
    const Json* kind = library_member(doc, "kind");
    if (kind == nullptr || !kind->is_string()) continue;
    const auto& k = kind->get_ref<const std::string&>();
    if (k != "deck" && k != "test") continue;
    LibraryFolderEntry e;
    e.id = id;
    e.kind = k;
    e.name = json_map_str_or_empty(doc, "name");
    if (const Json* p = library_member(doc, "parentId"); p != nullptr && p->is_string()) e.parent_id = p->get<std::string>();
    e.created_at = json_map_opt_i64(doc, "createdAt").value_or(0);
    // The link copies its fields from `e`, so it must be made before the next line moves `e` away.
    links.push_back(LibraryFolder{e.id, e.parent_id, e.name});
    entries.push_back(std::move(e));
  }
  const auto settled = library_build_folder_tree(links);
  std::unordered_map<std::string, std::string> kinds;
  for (const auto& e : entries) kinds.emplace(e.id, e.kind);
  for (auto& e : entries) {
    auto p = settled.find(e.id);
    // The stored parent is cleared first and comes back only if the settled tree names one of the
    // same kind. A deck folder stored under a test folder therefore ends up at the top level. A
    // parent id missing from `kinds` looks up as an empty text, which equals neither kind, and
    // gives the same result.
    e.parent_id.reset();
    if (p != settled.end() && p->second && kinds[*p->second] == e.kind) e.parent_id = p->second;
  }
  // Each name is lower-cased once and paired with its position, so the sort moves small keys and
  // each entry is moved a single time at the end. Rows arrive in id order and the sort is stable:
  // "Bio" with id "b" and "bio" with id "a" come out as "a", then "b".
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LibraryFolderEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  return sorted;
}

LibraryFolderMap library_folder_map(const std::vector<LibraryFolderEntry>& folders) {
  LibraryFolderMap map;
  for (const auto& f : folders) map.emplace(f.id, f);
  return map;
}

Json library_folder_json(const LibraryFolderEntry& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["parentId"] = f.parent_id ? Json(*f.parent_id) : Json(nullptr);
  j["kind"] = f.kind;
  j["name"] = f.name;
  j["createdAt"] = f.created_at;
  return j;
}

// Decks for which the query returns no row have no entry in the map, so a lookup needs its own
// fallback to zero counts.
common::Result<DeckCardStatsMap, StoreError> library_deck_card_stats(store::Connection& conn,
                                                                     std::int64_t learning_due_limit,
                                                                     std::int64_t review_due_limit,
                                                                     const std::set<std::string>& dead_decks,
                                                                     const std::optional<std::string>& deck_id) {
  auto s = TELV_TRY(conn.prepare_cached(deck_id ? indexed_sql::kOneDeckCardCounts : indexed_sql::kDeckCardCounts));
  s.bind(1, learning_due_limit).bind(2, review_due_limit);
  // Only the one-deck query has a third parameter, so it is bound under the same condition that
  // chose the query.
  if (deck_id) s.bind(3, std::string_view(*deck_id));
  DeckCardStatsMap out;
  while (TELV_TRY(s.step())) {
    std::string deck = TELV_TRY(s.column_text(0));
    if (dead_decks.contains(deck)) continue;
    DeckCardStats& st = out[std::move(deck)];
    st.total = TELV_TRY(s.column_int64(1));
    const std::int64_t in_review = TELV_TRY(s.column_int64(2));
    st.mastered = TELV_TRY(s.column_int64(3));
    // The query's review count includes the mastered cards, so they are taken out here, and new
    // cards are what remains of the total. With 10 cards, 6 in review, 2 of them mastered, and 3
    // learning: review is 4 and new is 1.
    st.review = in_review - st.mastered;
    st.learning = TELV_TRY(s.column_int64(4));
    st.fresh = st.total - in_review - st.learning;
    st.due = TELV_TRY(s.column_int64(5));
  }
  return out;
}

// Runs one subject query per exam, in the order the exams are listed. An exam without subjects
// still appears, with an empty array.
common::Result<Json, StoreError> library_exam_subjects(store::Connection& conn) {
  const auto exams = TELV_TRY(content_list_exams(conn));
  Json out = Json::array();
  for (const auto& e : exams) {
    auto s = TELV_TRY(conn.prepare_cached("SELECT id, name FROM subjects WHERE exam_id = ?1 ORDER BY display_order, name"));
    s.bind(1, std::string_view(e.id));
    Json subjects = Json::array();
    while (TELV_TRY(s.step())) {
      // One subject whose id or name is null or a number fails the whole call; no partial list is
      // returned.
      if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_TEXT) {
        return common::fail(StoreError::described("subject id or name is not text"));
      }
      Json sub = Json::object();
      sub["id"] = TELV_TRY(s.column_text(0));
      sub["name"] = TELV_TRY(s.column_text(1));
      subjects.push_back(std::move(sub));
    }
    Json entry = Json::object();
    entry["id"] = e.id;
    entry["code"] = e.code;
    entry["name"] = e.name;
    entry["subjects"] = std::move(subjects);
    out.push_back(std::move(entry));
  }
  return out;
}

// Adds to what `images` already holds, so one object can gather the pictures of many documents; a
// path met twice just gets the same URL again. `images` must be an object or null, since a text
// key cannot index other JSON types. A document without file references leaves it untouched.
void library_image_url(std::string_view kind, const Json& document, Json& images) {
  auto refs = syncformat::row_file_refs(kind, document);
  if (!refs) return;
  const std::string prefix = "telv-blob://localhost/" + std::string(syncformat::file_store_name(refs->store)) + "/";
  for (const auto& path : refs->names) images[path] = prefix + path;
}

// Holds the fields decks and tests have in common; `item_kind` is "deck" or "test" and must match
// the kind of the folder.
Json library_item_record(const std::string& id, const Json& doc, const LibraryFolderMap& folders,
                         std::string_view item_kind) {
  Json r = Json::object();
  r["id"] = id;
  r["title"] = json_map_str_or_empty(doc, "title");
  r["subjectId"] = json_map_opt_string(doc, "subjectId");
  r["subjectName"] = library_subject_display_name(json_map_str_or_empty(doc, "subjectName"));
  r["topicName"] = json_map_str_or_empty(doc, "topicName");
  const Json* is_new = library_member(doc, "isNew");
  r["isNew"] = is_new != nullptr && is_new->is_boolean() && is_new->get<bool>();
  r["createdAt"] = json_map_opt_i64(doc, "createdAt").value_or(0);
  r["updatedAt"] = i64_or_null(json_map_opt_i64(doc, "updatedAt"));
  // The folder is named only when it is in the map and of the item's own kind. An item whose
  // folder is gone is thus listed with a null folder instead of pointing at one the reader cannot
  // find.
  Json folder = nullptr;
  if (const Json* f = library_member(doc, "folderId"); f != nullptr && f->is_string()) {
    auto found = folders.find(f->get_ref<const std::string&>());
    if (found != folders.end() && found->second.kind == item_kind) folder = found->first;
  }
  r["folderId"] = std::move(folder);
  r["examCode"] = json_map_opt_string(doc, "examCode");
  r["sourceListingId"] = json_map_opt_string(doc, "sourceListingId");
  r["sourceVersion"] = i64_or_null(json_map_opt_i64(doc, "sourceVersion"));
  // The listing id alone decides whether the item counts as published; a missing version shows as
  // null inside the object.
  if (const Json* listing = library_member(doc, "publishedListingId"); listing != nullptr && listing->is_string()) {
    Json published = Json::object();
    published["listingId"] = *listing;
    published["version"] = i64_or_null(json_map_opt_i64(doc, "publishedVersion"));
    r["published"] = std::move(published);
  } else {
    r["published"] = nullptr;
  }
  return r;
}

Json library_test_summary(const std::string& id, const Json& doc, const LibraryFolderMap& folders,
                          const std::optional<std::string>& questions_text) {
  Json r = library_item_record(id, doc, folders, "test");
  r["testType"] = json_map_str_or_empty(doc, "testType") == "mock_exam" ? "mock_exam" : "quiz";
  r["questionCount"] = json_exact_i64(library_member(doc, "questionCount")).value_or(0);
  // Without the questions text the points are unknown and stay null, whereas text that is not a
  // JSON array gives 0. The question count above comes from the document's own field, not from
  // this text.
  if (questions_text) {
    std::int64_t points = 0;
    for (const Json& q : library_parse_questions(*questions_text).value_or(std::vector<Json>{})) {
      const Json& options = stored_question_options(q);
      const std::string type = stored_question_type(q);
      std::int64_t p = 1;
      if (type == "sata") {
        p = count_correct(options);
      } else if (type == "select_n") {
        // The stored number to select wins; the count of correct options stands in when it is
        // missing or not finite.
        p = stored_question_select_count(q).value_or(count_correct(options));
      }
      // Every question is worth at least 1 point. A single, a "sata" with 3 correct options, a
      // "select_n" of 2 and a "sata" with no correct option give 1 + 3 + 2 + 1 = 7.
      points = common::sat_add(points, p < 2 ? 1 : p);
    }
    r["pointsPossible"] = points;
  } else {
    r["pointsPossible"] = nullptr;
  }
  r["attemptCount"] = json_exact_i64(library_member(doc, "attemptCount")).value_or(0);
  r["bestCorrect"] = i64_or_null(json_exact_i64(library_member(doc, "bestCorrect")));
  return r;
}

// With stats from library_deck_card_stats the four mastery counts add up to the card count. The
// due count is a separate figure and not a fifth share.
Json library_deck_mastery(const std::string& id, const Json& doc, const LibraryFolderMap& folders,
                          const DeckCardStats& stats) {
  Json r = library_item_record(id, doc, folders, "deck");
  r["cardCount"] = stats.total;
  Json mastery = Json::object();
  mastery["new"] = stats.fresh;
  mastery["learning"] = stats.learning;
  mastery["almost"] = stats.review;
  mastery["mastered"] = stats.mastered;
  r["mastery"] = std::move(mastery);
  r["due"] = stats.due;
  return r;
}

std::string library_content_fingerprint(std::string_view text) {
  const auto digest = common::sha256(common::as_bytes(text));
  return "sha256:" + common::hex_lower(digest);
}

// Builds one text from the title and the cards, then hashes it. Byte 2 opens each card and byte 1
// parts its fields, so text moved from front to back changes the result, as does the order of the
// cards. Changing the fields, their order or these separators changes the fingerprint of every
// deck with cards, and earlier ones would no longer match.
std::string deck_content_fingerprint(std::string_view title, const std::vector<Json>& cards) {
  std::string text(title);
  for (const Json& card : cards) {
    const std::string type = json_map_str_or_empty(card, "cardType");
    text += '\x02';
    text += json_map_str_or_empty(card, "front");
    text += '\x01';
    text += json_map_str_or_empty(card, "back");
    text += '\x01';
    const Json* t = library_member(card, "cardType");
    // A card without a text "cardType" hashes the same as one that says "normal", while an empty
    // text stays empty and hashes differently.
    text += t != nullptr && t->is_string() ? type : std::string("normal");
    text += '\x01';
    text += json_map_str_or_empty(card, "occlusionMaskJson");
    text += '\x01';
    text += json_map_str_or_empty(card, "targetMaskId");
    text += '\x01';
    text += json_map_str_or_empty(card, "occlusionImagePath");
  }
  return library_content_fingerprint(text);
}

}  // namespace telv::study
