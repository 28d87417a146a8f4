/*
 * Checks how a flashcard scope is read from JSON, written back and turned into the decks it
 * covers, and how cards and the direction setting are made ready for display. The pure functions
 * run on literal values, while the deck listings run on a database filled by the fixture. Folder
 * scopes depend on the folder tree, whose cycles have to be cut before a subtree can be walked.
 * Unusable input has two outcomes that must stay apart: a fallback value, or an empty optional.
 */
#include "flashcards_fixture.h"
#include "study/flashcards/flashcard_scopes.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

using K = FlashcardScope::Kind;

TEST(Scope, ParseTakesDeckFirstThenFolder) {
  // Parentheses are needed here: with braces the string would hold two characters, the one with
  // code 100 and 'a'.
  const std::string id100(100, 'a');
  const struct {
    const char* body;
    std::optional<FlashcardScope> want;
  } cases[] = {
      {R"({"deck":"x","folder":5})", FlashcardScope{K::deck, "x"}},
      {R"({"deck":null,"folder":"f-1"})", FlashcardScope{K::folder, "f-1"}},
      {R"({})", FlashcardScope{}},
      {R"([1])", FlashcardScope{}},
      {R"("deck")", FlashcardScope{}},
      {R"({"folder":null})", FlashcardScope{}},
      {R"({"deck":""})", std::nullopt},
      {R"({"deck":5})", std::nullopt},
      {R"({"deck":"a.b"})", std::nullopt},
      {R"({"folder":"a b"})", std::nullopt},
      {R"({"folder":true})", std::nullopt},
  };
  // A deck that is not null decides alone, so the wrong type of folder beside "x" goes unnoticed.
  // A null deck passes the choice to folder, and a body with neither, or one that is no object,
  // means all decks. A key that is present but empty, not a string, or holding a dot or a space
  // gives no scope at all.
  for (const auto& c : cases) EXPECT_EQ(flashcards_parse_scope(Json::parse(c.body)), c.want) << c.body;
  EXPECT_EQ(flashcards_parse_scope(Json{{"deck", id100}}), (FlashcardScope{K::deck, id100}));
  // 100 characters are the longest id accepted; the 101st makes it invalid instead of being cut
  // off.
  EXPECT_EQ(flashcards_parse_scope(Json{{"deck", id100 + "a"}}), std::nullopt);
  EXPECT_EQ(flashcards_scope_json(FlashcardScope{}).dump(), R"({"kind":"all"})");
  EXPECT_EQ(flashcards_scope_json(FlashcardScope{K::folder, "f"}).dump(), R"({"kind":"folder","id":"f"})");
}

TEST(Scope, FolderTreeBreaksCyclesIntoRoots) {
  // Each entry is id, parent, name. A and B point at each other, S at itself, X, Y and Z form a
  // ring of three, and M names a parent that is not in the list.
  const std::vector<LibraryFolder> folders = {
      {"A", "B", "a"}, {"B", "A", "b"}, {"C", "A", "c"}, {"D", "C", "d"},
      {"S", "S", "self"}, {"M", "missing", "m"}, {"X", "Y", "x"}, {"Y", "Z", "y"}, {"Z", "X", "z"}};
  const auto parents = library_build_folder_tree(folders);
  // Only members of a ring lose their parent. C hangs below A, outside the ring, and keeps its
  // link.
  const std::map<std::string, std::optional<std::string>> want = {
      {"A", std::nullopt}, {"B", std::nullopt}, {"C", "A"},          {"D", "C"},         {"S", std::nullopt},
      {"M", std::nullopt}, {"X", std::nullopt}, {"Y", std::nullopt}, {"Z", std::nullopt}};
  EXPECT_EQ(parents, want);
  // B names A as its parent, but that link was cut, so the walk from A finds only C and, through
  // it, D.
  EXPECT_EQ(flashcards_deck_folder_tree(folders, "A"), (std::set<std::string>{"A", "C", "D"}));
  // An unknown folder still yields its own id, so callers can't take a non-empty set as proof that
  // the folder exists.
  EXPECT_EQ(flashcards_deck_folder_tree(folders, "nowhere"), (std::set<std::string>{"nowhere"}));
}

class ScopeDb : public FlashcardsDb {};

TEST_F(ScopeDb, DecksOfEachScope) {
  folder("A", "B", "Folder A");
  folder("B", "A", "Folder B");
  folder("C", "A", "Folder C");
  folder("T", nullptr, "Tests", "test");
  deck("d-a", "In A", "A");
  deck("d-b", "In B", "B");
  deck("d-c", "In C", "C");
  deck("d-none", "Loose");
  deck("d-gone", "Gone", nullptr, {{"deletedAt", 5000}});
  // A title of 301 characters, the first a two-byte one: cut to 300 characters.
  const std::string long_title = "\xc3\xa9" + std::string(300, 't');
  deck("d-long", long_title);

  auto all = flashcards_list_decks(db_, FlashcardScope{});
  ASSERT_TRUE(all && *all);
  // Sorted by id rather than by insertion, since d-long was added after d-none; the deleted deck
  // is absent.
  EXPECT_EQ((*all)->deck_ids, (std::vector<std::string>{"d-a", "d-b", "d-c", "d-long", "d-none"}));
  EXPECT_EQ((*all)->label, "All decks");
  // The title is 302 bytes for 301 characters. Dropping the last byte leaves 300 characters, where
  // a cut at 300 bytes would have left only 299.
  EXPECT_EQ((*all)->deck_titles.at("d-long"), long_title.substr(0, long_title.size() - 1));

  auto a = flashcards_list_decks(db_, FlashcardScope{K::folder, "A"});
  ASSERT_TRUE(a && *a);
  // d-c comes in through subfolder C, while d-b stays out because the ring of A and B was broken.
  EXPECT_EQ((*a)->deck_ids, (std::vector<std::string>{"d-a", "d-c"}));
  EXPECT_EQ((*a)->label, "Folder A");
  // Titles cover all five live decks even though this scope lists two.
  EXPECT_EQ((*a)->deck_titles.size(), 5u);

  auto deck_scope = flashcards_list_decks(db_, FlashcardScope{K::deck, "d-long"});
  ASSERT_TRUE(deck_scope && *deck_scope);
  EXPECT_EQ((*deck_scope)->label, (*all)->deck_titles.at("d-long"));

  for (const FlashcardScope& s : {FlashcardScope{K::folder, "T"}, FlashcardScope{K::folder, "nope"},
                                  FlashcardScope{K::deck, "d-gone"}, FlashcardScope{K::deck, "nope"}}) {
    auto r = flashcards_list_decks(db_, s);
    ASSERT_TRUE(r.has_value());
    // Nothing to show is a successful call with an empty inner optional, so callers have to test
    // both levels.
    EXPECT_FALSE(r->has_value()) << s.id;
  }
}

TEST_F(ScopeDb, WrongTypedFieldsReadAsMissing) {
  deck("ok", "Fine");
  deck("bad", 42);
  auto all = flashcards_list_decks(db_, FlashcardScope{});
  ASSERT_TRUE(all && *all);
  EXPECT_EQ((*all)->deck_titles.at("ok"), "Fine");
  // A numeric title costs the deck its title, not its place in the list.
  EXPECT_EQ((*all)->deck_titles.at("bad"), "");
}

TEST_F(ScopeDb, CardViewCollectsPictureUrls) {
  Json images = Json::object();
  const DeckTitles titles = {{"d-1", "Deck one"}};
  Json card = {{"deckId", "d-1"}, {"front", "see d-1/a1b2.png"}, {"back", 3}, {"cardType", "Occlusion"}, {"occlusionImagePath", "d-1/o.png"}};
  Json view = flashcards_card_view("c1", "d-1", titles, card, images);
  EXPECT_EQ(view.dump(),
            R"({"id":"c1","deckId":"d-1","deckTitle":"Deck one","front":"see d-1/a1b2.png","back":"","cardType":"normal",)"
            R"("occlusionImagePath":"d-1/o.png","occlusionMaskJson":null,"targetMaskId":null})");
  // The picture named inside the front text and the occlusion picture both land in the map, each
  // path keyed to its URL. The map belongs to the caller and gathers entries over several cards.
  EXPECT_EQ(images.dump(), R"({"d-1/a1b2.png":"telv-blob://localhost/deck/d-1/a1b2.png","d-1/o.png":"telv-blob://localhost/deck/d-1/o.png"})");
  // A card without pictures leaves the images alone.
  flashcards_card_view("c2", "d-2", titles, Json{{"deckId", "d-2"}, {"front", "d-1/a1b2.png"}, {"cardType", "occlusion"}}, images);
  EXPECT_EQ(images.size(), 2u);
  // Card types match by exact case: "occlusion" is kept, while "Occlusion" above became "normal".
  EXPECT_EQ(flashcards_card_view("c2", "x", titles, Json{{"cardType", "occlusion"}}, images)["cardType"], "occlusion");
}

TEST(Scope, DirectionSetting) {
  const struct {
    Json value;
    const char* want;
  } cases[] = {{"mixed", "mixed"}, {"reverse", "reverse"}, {"Reverse", "forward"}, {true, "forward"}, {nullptr, "forward"}};
  // A JSON null is a stored value of the wrong type, whereas the null pointer below stands for no
  // setting; both end as "forward".
  for (const auto& c : cases) EXPECT_EQ(flashcards_parse_direction(&c.value), c.want) << c.value.dump();
  EXPECT_EQ(flashcards_parse_direction(nullptr), "forward");
}

}  // namespace
