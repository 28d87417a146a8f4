/*
 * Checks that the flashcard review queue offers the right cards in the right order and that the
 * separate due count agrees with it. Cards are written into the account database, then the queue
 * job and flashcards_due_count are asked about the same fixed moment. The queue lists a card once
 * and stops at a cap, while its total and the due count go on past the cap and count a card in
 * both groups it belongs to. That is why list size and total are checked separately.
 */
#include "flashcards_fixture.h"
#include "study/flashcards/review_queue.h"
#include "study/flashcards/study_days.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

// 2024-03-05 12:00 UTC; the study day ends 2024-03-06 04:00 UTC.
constexpr std::int64_t kReviewNow = 1'709'640'000'000;
constexpr std::int64_t kHour = 3'600'000;

class ReviewQueue : public FlashcardsDb {
 protected:
  Json review(const FlashcardScope& scope = {}) {
    auto r = flashcards_review_screen_job(db_, scope, clock_);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : Json();
  }
  static std::vector<std::string> ids(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["cards"]) out.push_back(c["id"].get<std::string>());
    return out;
  }
  common::FixedClock clock_{kReviewNow};
};

// A learning card must be due by the clock itself, so learning-soon, one minute ahead, is out. A
// review card may be due up to and including the end of the study day, so review-tomorrow misses
// by one millisecond. Reviews are sorted by due time. The total is 1 learning + 4 reviews + 2 new
// = 7 for six listed cards, because review-unstarted counts as both review and new.
TEST_F(ReviewQueue, LearningDueThenReviewDueThenNew) {
  const std::int64_t day_end = flashcards_day_bounds(kReviewNow, std::nullopt).day_end;
  deck("d1", "Deck one");
  card("new", "d1");
  card("review-3am", "d1", {{"state", 2}, {"firstReviewedAt", 1}, {"due", day_end - kHour}, {"lastReview", 5}});
  card("review-old", "d1", {{"state", 2}, {"firstReviewedAt", 1}, {"due", 1000}});
  card("review-at-end", "d1", {{"state", 2}, {"firstReviewedAt", 1}, {"due", day_end}});
  card("review-tomorrow", "d1", {{"state", 2}, {"firstReviewedAt", 1}, {"due", day_end + 1}});
  card("relearn", "d1", {{"state", 3}, {"firstReviewedAt", 1}, {"due", kReviewNow - kHour}});
  card("learning-soon", "d1", {{"state", 1}, {"firstReviewedAt", 1}, {"due", kReviewNow + 60'000}});
  card("review-unstarted", "d1", {{"state", 2}, {"due", kReviewNow}});  // groups 2 and 3
  const std::int64_t seq = local_seq();

  Json r = review();
  EXPECT_EQ(ids(r), (std::vector<std::string>{"relearn", "review-old", "review-unstarted", "review-3am",
                                               "review-at-end", "new"}));
  EXPECT_EQ(r["total"], 7);
  EXPECT_EQ(r["scope"].dump(), R"({"kind":"all"})");
  EXPECT_EQ(r["label"], "All decks");
  EXPECT_EQ(r["direction"], "forward");
  const Json& first = r["cards"][3];
  EXPECT_EQ(first["deckTitle"], "Deck one");
  EXPECT_EQ(first["state"], 2);
  EXPECT_EQ(first["lastReview"], 5);
  EXPECT_EQ(first["updatedAt"], 1000);
  EXPECT_FALSE(first.contains("due"));
  EXPECT_EQ(flashcards_due_count(db_, kReviewNow), 7);
  EXPECT_EQ(local_seq(), seq);
}

// Sort order runs against insertion order: a249 has 0 and a0 has 249. Deck a comes first although
// b was created first, so the 300 places go to all 250 cards of a and the first 50 of b. The total
// still says 500.
TEST_F(ReviewQueue, NewCardsCappedByDeckThenSortOrder) {
  deck("b");
  deck("a");
  exec("BEGIN");
  for (int i = 0; i < 250; ++i) {
    card("b" + std::to_string(i), "b", {}, 249 - i);
    card("a" + std::to_string(i), "a", {}, 249 - i);
  }
  exec("COMMIT");
  settings({{"flashcardDirection", "mixed"}});
  Json r = review();
  EXPECT_EQ(r["total"], 500);
  ASSERT_EQ(r["cards"].size(), 300u);
  EXPECT_EQ(r["cards"][0]["id"], "a249");
  EXPECT_EQ(r["cards"][249]["id"], "a0");
  EXPECT_EQ(r["cards"][250]["id"], "b249");
  EXPECT_EQ(r["direction"], "mixed");
  EXPECT_EQ(flashcards_due_count(db_, kReviewNow), 500);

  Json one = review(FlashcardScope{FlashcardScope::Kind::deck, "b"});
  EXPECT_EQ(one["total"], 250);
  EXPECT_EQ(one["scope"].dump(), R"({"kind":"deck","id":"b"})");
}

TEST_F(ReviewQueue, MissingScopeIsNothingAndOddDecksReadAsFarAsTheyRead) {
  // A scope naming a deck that does not exist succeeds with an empty optional; it is not an error.
  auto none = flashcards_review_screen_job(db_, FlashcardScope{FlashcardScope::Kind::deck, "nope"}, clock_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(flashcards_due_count(db_, kReviewNow), 0);
  deck("num", 12);  // a title of another type reads as missing
  auto all = flashcards_review_screen_job(db_, FlashcardScope{}, clock_);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->has_value());
  EXPECT_EQ(flashcards_due_count(db_, kReviewNow), 0);
}

// Home's count of due cards reads the counts kept per deck and the few cards they cannot place; it
// is the queue's total over every deck, whatever members another device wrote on the cards.
TEST_F(ReviewQueue, DueCountIsTheQueuesTotalOverCardsOfEveryShape) {
  const std::int64_t day_end = flashcards_day_bounds(kReviewNow, std::nullopt).day_end;
  deck("d1");
  deck("d2");
  deck("gone", "Gone", nullptr, {{"deletedAt", 5}});
  // The entries are JSON text pasted into the document, so the inner quotes choose the type: "2"
  // is a string, 2 and 2.0 are numbers.
  const std::vector<std::string> decks = {"\"d1\"", "\"d2\"", "\"gone\"", "\"nowhere\"", "1"};
  const std::vector<std::string> states = {"1", "2", "3", "0", "null", "\"2\"", "2.0"};
  const std::vector<std::string> reviewed = {"null", "1", "\"1\"", "0.5"};
  // The times sit on both sides of now and of the day's end, and the 1e300 pair lies beyond the
  // range of a 64-bit integer.
  const std::vector<std::string> dues = {"null",
                                         "\"5\"",
                                         "0",
                                         std::to_string(kReviewNow),
                                         std::to_string(kReviewNow) + ".5",
                                         std::to_string(kReviewNow + 1),
                                         std::to_string(day_end),
                                         std::to_string(day_end + 1),
                                         "-1e300",
                                         "1e300"};
  exec("BEGIN");
  int n = 0;
  for (const auto& d : decks) {
    for (const auto& st : states) {
      for (const auto& fr : reviewed) {
        for (const auto& due : dues) {
          exec(fmt::format("INSERT INTO rows(kind, id, data) VALUES ('flashcards', 'c{}', '{{deckId: {}, state: {}, "
                           "firstReviewedAt: {}, due: {}}}')",
                           n++, d, st, fr, due));
        }
      }
    }
  }
  exec("INSERT INTO rows(kind, id, data) VALUES ('flashcards', 'bare', '{deckId: \"d1\"}')");
  exec("COMMIT");
  // The day bounds move with now: day_end + 1 falls in the next study day, and at kReviewNow - 1 a
  // learning card due at kReviewNow is not yet due. The queue serves as the reference, so no total
  // is written out for the 1401 cards.
  for (const std::int64_t now : {kReviewNow, std::int64_t{0}, day_end + 1, kReviewNow - 1}) {
    SCOPED_TRACE(now);
    common::FixedClock clock(now);
    auto queue = flashcards_review_screen_job(db_, FlashcardScope{}, clock);
    ASSERT_TRUE(queue.has_value() && queue->has_value());
    EXPECT_EQ(flashcards_due_count(db_, now), (**queue)["total"].get<std::int64_t>());
  }
  // Each of the cards the kept counts cannot place, alone: never reviewed in state 2 is both new
  // and due for review; reviewed with no state is learning, with no due time due since 1970.
  const std::pair<const char*, int> odd[] = {
      {"{deckId: \"d1\", state: 2, due: 1}", 2},           {"{deckId: \"d1\", state: 2}", 2},
      {"{deckId: \"d1\", firstReviewedAt: 1, due: 1}", 1}, {"{deckId: \"d1\", firstReviewedAt: 1, state: 2}", 1},
      {"{deckId: \"d1\", firstReviewedAt: 1, state: 3}", 1}, {"{deckId: \"d1\", firstReviewedAt: 1}", 1}};
  for (const auto& [doc, due] : odd) {
    SCOPED_TRACE(doc);
    // The previous card has to go first, so that the total comes from this one alone.
    exec("DELETE FROM rows WHERE kind = 'flashcards'");
    exec(fmt::format("INSERT INTO rows(kind, id, data) VALUES ('flashcards', 'odd', '{}')", doc));
    EXPECT_EQ(review()["total"], due);
    EXPECT_EQ(flashcards_due_count(db_, kReviewNow), due);
  }
}

}  // namespace
