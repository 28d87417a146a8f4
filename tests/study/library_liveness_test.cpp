#include "flashcards_fixture.h"
#include "study/library/library_liveness.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

class LibraryLivenessDb : public FlashcardsDb {
 protected:
  void item(const std::string& kind, const std::string& id, Json fields) {
    Json doc = {{"id", id}};
    doc.update(fields);
    put(kind, id, std::move(doc));
  }
  LibraryLiveness live() {
    auto r = compute_library_liveness(db_);
    EXPECT_TRUE(r.has_value());
    return r.value_or(LibraryLiveness{});
  }
};

TEST_F(LibraryLivenessDb, EditsAfterADeletionBringTheContainerBack) {
  item("libraryFolders", "f-revived", {{"deletedAt", 100}, {"updatedAt", 100}});
  item("flashcardDecks", "d-in-revived", {{"folderId", "f-revived"}, {"updatedAt", 150}});
  item("libraryFolders", "f-dead", {{"deletedAt", 100}, {"updatedAt", 100}});
  item("flashcardDecks", "d-in-dead", {{"folderId", "f-dead"}, {"updatedAt", 100}});
  item("aiQuizzes", "t-in-dead", {{"folderId", "f-dead"}, {"updatedAt", 50}});
  item("flashcardDecks", "d-card-later", {{"deletedAt", 100}, {"updatedAt", 100}});
  card("c-later", "d-card-later", {{"updatedAt", 101}});
  item("flashcardDecks", "d-card-same", {{"deletedAt", 100}, {"updatedAt", 100}});
  card("c-same", "d-card-same", {{"updatedAt", 100}});
  item("aiQuizzes", "t-deleted", {{"deletedAt", 1}});
  item("libraryFolders", "f-text-deleted", {{"deletedAt", "100"}});
  const LibraryLiveness l = live();
  EXPECT_EQ(l.dead_folders, (std::set<std::string>{"f-dead"}));
  EXPECT_EQ(l.dead_decks, (std::set<std::string>{"d-card-same", "d-in-dead"}));
  EXPECT_EQ(l.dead_tests, (std::set<std::string>{"t-deleted", "t-in-dead"}));
}

TEST_F(LibraryLivenessDb, CyclesLoseTheirNewestLink) {
  // A (5) and B (9) point at each other: B becomes the root, so deleting B kills A too.
  item("libraryFolders", "A", {{"parentId", "B"}, {"updatedAt", 5}});
  item("libraryFolders", "B", {{"parentId", "A"}, {"updatedAt", 9}, {"deletedAt", 10}});
  EXPECT_EQ(live().dead_folders, (std::set<std::string>{"A", "B"}));
}

TEST_F(LibraryLivenessDb, CycleTiesGoToTheGreaterIdAndSelfParentsAreRoots) {
  // Equal times: "Y" is the greater id and becomes the root; deleting it kills "X" below it.
  item("libraryFolders", "X", {{"parentId", "Y"}, {"updatedAt", 7}});
  item("libraryFolders", "Y", {{"parentId", "X"}, {"updatedAt", 7}, {"deletedAt", 8}});
  // A folder that is its own parent is a root: only its own deletion counts.
  item("libraryFolders", "S", {{"parentId", "S"}, {"updatedAt", 3}});
  EXPECT_EQ(live().dead_folders, (std::set<std::string>{"X", "Y"}));
}

TEST_F(LibraryLivenessDb, ALoopReachedThroughOtherFoldersIsCutAmongItsOwnMembers) {
  // "A-tail" is walked first and is the newest, but it only leads into the loop L1 <-> L2, so
  // L2 becomes the root; "Z-tail" reaches the loop after it was cut. Deleting L2 kills them all.
  item("libraryFolders", "A-tail", {{"parentId", "L1"}, {"updatedAt", 100}});
  item("libraryFolders", "L1", {{"parentId", "L2"}, {"updatedAt", 5}});
  item("libraryFolders", "L2", {{"parentId", "L1"}, {"updatedAt", 9}, {"deletedAt", 1000}});
  item("libraryFolders", "Z-tail", {{"parentId", "A-tail"}, {"updatedAt", 1}});
  // A second loop beside it, of three, keeps its newest member "P3" as a live root.
  item("libraryFolders", "P1", {{"parentId", "P3"}, {"updatedAt", 2}, {"deletedAt", 3}});
  item("libraryFolders", "P2", {{"parentId", "P1"}, {"updatedAt", 2}});
  item("libraryFolders", "P3", {{"parentId", "P2"}, {"updatedAt", 4}});
  EXPECT_EQ(live().dead_folders, (std::set<std::string>{"A-tail", "L1", "L2", "P1", "P2", "Z-tail"}));
}

TEST_F(LibraryLivenessDb, CardTimesReadAsTheMergeReadsThem) {
  // Each deck is deleted at T; its live cards' newest time, number or date-time text, decides.
  constexpr std::int64_t T = 1'709'640'000'000;  // 2024-03-05T12:00:00Z
  struct Case {
    const char* deck;
    std::vector<Json> card_times;
    bool live;
  };
  const Case cases[] = {
      {"text-later", {"2024-03-05T12:00:01Z"}, true},
      {"text-earlier", {"2024-03-05T11:59:59.999Z"}, false},
      {"text-unreadable", {"2024", "soon"}, false},
      {"text-above-number", {T - 5, "2024-03-05T13:00:00+01:00", "2024-03-05T12:00:00.001Z"}, true},
      {"number-above-text", {"2024-03-05T11:00:00Z", T + 5}, true},
      {"neither-after", {T, "2024-03-05T12:00:00Z", Json::array()}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    item("flashcardDecks", c.deck, {{"updatedAt", T}, {"deletedAt", T}});
    for (const auto& t : c.card_times) card("c" + std::to_string(n++), c.deck, {{"updatedAt", t}});
  }
  auto l = compute_library_liveness(db_);
  ASSERT_TRUE(l.has_value());
  for (const auto& c : cases) EXPECT_EQ(!l->dead_decks.contains(c.deck), c.live) << c.deck;
}

}  // namespace
