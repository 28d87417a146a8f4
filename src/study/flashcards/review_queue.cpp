/*
 * Both functions turn the settings into study day bounds and apply the same three group rules to
 * the cards of the chosen decks. The screen job works on light summaries to filter, sort and cut
 * the queue, and loads full cards only for what remains. The count avoids reading every summary:
 * it adds up counts kept per deck and corrects them with the few odd cards.
 */
#include "study/flashcards/review_queue.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "study/common/indexed_queries.h"
#include "study/flashcards/card_fields.h"
#include "study/flashcards/card_queries.h"
#include "study/flashcards/study_days.h"
#include "study/settings/target_exam_date.h"
#include "study/settings/user_settings.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace telv::study {
namespace {

using store::StoreError;

// Learning steps last minutes, so the limit is the present moment. Without the firstReviewedAt
// test a new card in state 1 would also match here.
bool in_learning_due(const CardSummary& c, std::int64_t now) {
  return c.first_reviewed_at && (c.state == 1 || c.state == 3) && c.due <= now;
}
// The limit is the end of the study day, so a card due this evening can already be reviewed in the
// morning.
bool in_review_due(const CardSummary& c, std::int64_t day_end) { return c.state == 2 && c.due <= day_end; }
bool in_new(const CardSummary& c) { return !c.first_reviewed_at; }

Json millis_or_null(const Json& card, const char* key) {
  auto v = json_member_millis(card, key);
  return v ? Json(*v) : Json(nullptr);
}

const Json* settings_member(const Json& settings, const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

}  // namespace

common::Result<std::optional<Json>, StoreError> flashcards_review_screen_job(store::Connection& conn,
                                                                             const FlashcardScope& scope,
                                                                             const common::Clock& clock) {
  const std::int64_t now = clock.now_millis();
  const Json settings = TELV_TRY(read_user_settings(conn));
  const std::string direction = flashcards_parse_direction(settings_member(settings, "flashcardDirection"));
  const StudyDayBounds bounds = flashcards_day_bounds(now, settings_target_exam_date(settings));
  const auto selection = TELV_TRY(flashcards_list_decks(conn, scope));
  if (!selection) return std::optional<Json>{};
  const std::vector<CardSummary> summaries = TELV_TRY(flashcards_query_card_summaries(conn, selection->deck_ids));

  // These point into `summaries`, which must stay alive and unchanged until the reply is built.
  std::vector<const CardSummary*> learning, review, fresh;
  for (const auto& c : summaries) {
    // The tests are independent: a card in state 2 without a firstReviewedAt lands in both
    // `review` and `fresh`.
    if (in_learning_due(c, bounds.now)) learning.push_back(&c);
    if (in_review_due(c, bounds.day_end)) review.push_back(&c);
    if (in_new(c)) fresh.push_back(&c);
  }
  auto by_due = [](const CardSummary* a, const CardSummary* b) { return a->due < b->due; };
  // Stable sorting keeps the query's order among cards with the same due time.
  std::stable_sort(learning.begin(), learning.end(), by_due);
  std::stable_sort(review.begin(), review.end(), by_due);
  // New cards stay together by deck, each deck in its own sort order.
  std::stable_sort(fresh.begin(), fresh.end(), [](const CardSummary* a, const CardSummary* b) {
    return a->deck_id != b->deck_id ? a->deck_id < b->deck_id : a->sort_order < b->sort_order;
  });
  // Taken before duplicates are dropped and the queue is cut, so it can exceed the number of cards
  // sent: 400 matches give a total of 400 and at most 300 cards.
  const auto total = static_cast<std::int64_t>(learning.size() + review.size() + fresh.size());

  std::vector<const CardSummary*> queue;
  std::unordered_set<std::string_view> taken;
  // The group order is the priority when the queue fills up: new cards get only the places left by
  // the other two.
  for (const auto* group : {&learning, &review, &fresh}) {
    for (const CardSummary* c : *group) {
      // Leaves the inner loop only; a later group then stops at its first card.
      if (queue.size() == kReviewQueueMax) break;
      // A card already taken from an earlier group keeps that place. The set holds views of the
      // ids in `summaries`.
      if (taken.insert(c->id).second) queue.push_back(c);
    }
  }

  Json cards = Json::array();
  // One object is passed to every card view and sent once beside the cards.
  Json images = Json::object();
  for (const CardSummary* c : queue) {
    const auto card = TELV_TRY(flashcards_load_card(conn, c->id));
    if (!card) continue;  // gone since the summaries were read; still counted in "total"
    Json view = flashcards_card_view(c->id, c->deck_id, selection->deck_titles, *card, images);
    // State, stability and first review come from the summary that placed the card in the queue,
    // the two times below from the full card.
    view["state"] = c->state;
    view["stability"] = c->stability && std::isfinite(*c->stability) ? Json(*c->stability) : Json(nullptr);
    view["firstReviewedAt"] = c->first_reviewed_at ? Json(*c->first_reviewed_at) : Json(nullptr);
    view["lastReview"] = millis_or_null(*card, "lastReview");
    view["updatedAt"] = millis_or_null(*card, "updatedAt");
    cards.push_back(std::move(view));
  }

  Json reply = Json::object();
  reply["scope"] = flashcards_scope_json(scope);
  reply["label"] = selection->label;
  reply["total"] = total;
  reply["cards"] = std::move(cards);
  reply["images"] = std::move(images);
  reply["direction"] = direction;
  return std::optional<Json>(std::move(reply));
}

common::Result<std::int64_t, StoreError> flashcards_due_count(store::Connection& conn, std::int64_t now) {
  const Json settings = TELV_TRY(read_user_settings(conn));
  const StudyDayBounds bounds = flashcards_day_bounds(now, settings_target_exam_date(settings));
  const auto selection = TELV_TRY(flashcards_list_decks(conn, FlashcardScope{}));
  if (!selection) return std::int64_t{0};
  // The views point into `selection`, which outlives the set.
  const std::unordered_set<std::string_view> wanted(selection->deck_ids.begin(), selection->deck_ids.end());
  // The queue's three lists over every deck, counted as the library counts each deck's due cards:
  // from the counts kept per deck and the cards due on the limits' own days, not card by card.
  std::int64_t count = 0;
  auto decks = TELV_TRY(conn.prepare_cached(indexed_sql::kDeckCardCounts));
  // The same two limits as the queue: the present moment for learning cards, the end of the study
  // day for review cards.
  decks.bind(1, bounds.now).bind(2, bounds.day_end);
  while (TELV_TRY(decks.step())) {
    if (!wanted.contains(decks.column_text_view(0))) continue;
    count = common::sat_add(count, TELV_TRY(decks.column_int64(5)));
  }
  // The few cards those counts place elsewhere than the queue: counted there as new or not at all,
  // and here as the queue takes them.
  for (const auto& c : TELV_TRY(flashcards_query_odd_card_summaries(conn, selection->deck_ids))) {
    // The two tests need different states, so a card adds at most 1 here.
    count = common::sat_add(count, static_cast<std::int64_t>(in_review_due(c, bounds.day_end)) +
                                       static_cast<std::int64_t>(in_learning_due(c, bounds.now)));
  }
  return count;
}

}  // namespace telv::study
