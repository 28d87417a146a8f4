/*
 * Runs the flashcard queries over rows stored straight into the database, many with members of
 * unexpected types. The tests fix what such members read as, which rows are left out, the order of
 * the results and how repeated decks are counted.
 */
#include "flashcards_fixture.h"
#include "study/flashcards/card_queries.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

class CardQuery : public FlashcardsDb {};

TEST_F(CardQuery, SummariesReadTypedFields) {
  // Fractions in due and firstReviewedAt are cut off, but a state of 2.5 becomes 1, not 2.
  card("real-due", "d1", {{"due", 1234.9}, {"state", 2.5}, {"stability", 3}, {"firstReviewedAt", 77.7}});
  card("no-due", "d1", {{"due", nullptr}, {"state", 3}, {"sortOrder", "5"}});
  card("other", "d2");
  card("deleted", "d1", {{"deletedAt", 9}});
  // The number 7 does not match the deck id "7" asked for below.
  put("flashcards", "numeric-deck", Json{{"deckId", 7}});
  auto r = flashcards_query_card_summaries(db_, {"d1", "7"});
  ASSERT_TRUE(r.has_value());
  std::map<std::string, CardSummary> by_id;
  for (auto& c : *r) by_id[c.id] = c;
  ASSERT_EQ(by_id.size(), 2u);
  const CardSummary& a = by_id.at("real-due");
  EXPECT_EQ(a.due, 1234);
  EXPECT_EQ(a.state, 1);
  EXPECT_EQ(a.stability, 3.0);
  EXPECT_EQ(a.first_reviewed_at, 77);
  const CardSummary& b = by_id.at("no-due");
  EXPECT_EQ(b.due, 0);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(b.sort_order, 0);
  EXPECT_FALSE(b.first_reviewed_at);
  EXPECT_TRUE(flashcards_query_card_summaries(db_, {})->empty());
}

TEST_F(CardQuery, SummariesComeInIdOrderForFewDecksAndForMany) {
  // The callers sort stably, so cards with equal keys keep this order: it must not depend on
  // whether the decks were looked up one by one or picked out of one pass.
  card("c3", "d2");
  card("c1", "d2");
  card("c2", "d1");
  card("c0", "d1", {{"deletedAt", 5}});
  // The twenty added decks are empty, so both lists must give the same three cards; the short list
  // names d2 first to show that the request's order does not matter.
  std::vector<std::string> many = {"d1", "d2"};
  for (int i = 0; i < 20; ++i) many.push_back("empty-" + std::to_string(i));
  for (const auto& decks : {std::vector<std::string>{"d2", "d1"}, many}) {
    auto r = flashcards_query_card_summaries(db_, decks);
    ASSERT_TRUE(r.has_value());
    std::vector<std::string> ids;
    for (const auto& c : *r) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3"})) << decks.size() << " decks";
  }
}

TEST_F(CardQuery, DeckCardsInDeckOrderAndCounts) {
  card("b", "d1", {}, 2);
  card("a", "d1", {{"sortOrder", nullptr}});
  card("c", "d1", {}, 1);
  // The 2.0 is not read as 2: aa sorts with the null of a, ahead of c at 1, and the id decides
  // between them.
  card("aa", "d1", {{"sortOrder", 2.0}});
  put("flashcards", "junk", Json::array({"d1"}));
  card("z", "d2");
  auto r = flashcards_query_deck_cards(db_, "d1");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> ids;
  for (auto& [id, data] : *r) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "aa", "c", "b"}));
  // A deck listed twice is counted twice: 4 + 1 + 4 + 0 = 9. The array row and the unknown deck
  // add nothing.
  EXPECT_EQ(flashcards_query_cards_of_decks(db_, {"d1", "d2", "d1", "none"}), 9);
}

}  // namespace
