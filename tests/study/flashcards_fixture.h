#pragma once
// A real account database with the library documents a flashcard test needs, written the way the
// program writes them (`rows_put_merged`), a fixed clock and a random source of fixed draws.
#include "common/clock.h"
#include "common/random.h"
#include "store/rows_put_merged.h"
#include "study_fixture.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace telv::study::testing {

using Json = nlohmann::ordered_json;

// Every draw is the same byte repeated: 0x00 gives u = 0, 0xFF gives the largest u below 1.
class ConstantRandom final : public common::RandomSource {
 public:
  explicit ConstantRandom(std::uint8_t byte) : byte_(byte) {}
  void fill(std::span<std::uint8_t> out) override { std::memset(out.data(), byte_, out.size()); }

 private:
  std::uint8_t byte_;
};

class FlashcardsDb : public StudyDb {
 protected:
  void put(const std::string& kind, const std::string& id, Json doc) {
    ASSERT_TRUE(store::rows_put_merged(db_, kind, id, std::move(doc)).has_value()) << kind << " " << id;
  }
  void deck(const std::string& id, Json title = "Deck", Json folder = nullptr, Json extra = Json::object()) {
    Json d = {{"id", id}, {"title", std::move(title)}, {"folderId", std::move(folder)}, {"updatedAt", 1000},
              {"deletedAt", nullptr}};
    d.update(extra);
    put("flashcardDecks", id, std::move(d));
  }
  void folder(const std::string& id, Json parent, const std::string& name, const std::string& kind = "deck") {
    put("libraryFolders", id,
        Json{{"id", id}, {"parentId", std::move(parent)}, {"kind", kind}, {"name", name}, {"updatedAt", 1000},
             {"deletedAt", nullptr}});
  }
  // A card as the library creates it (never graded), with `extra` members set over it.
  void card(const std::string& id, const std::string& deck_id, Json extra = Json::object(), std::int64_t sort = 0) {
    Json c = {{"id", id},          {"deckId", deck_id},      {"front", "front " + id}, {"back", "back"},
              {"sortOrder", sort}, {"createdAt", 1000},      {"cardType", nullptr},    {"due", 1000},
              {"state", 1},        {"step", 0},              {"stability", nullptr},   {"difficulty", nullptr},
              {"lastReview", nullptr}, {"firstReviewedAt", nullptr}, {"updatedAt", 1000}, {"deletedAt", nullptr}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    put("flashcards", id, std::move(c));
  }
  // Written directly: the settings merge would keep the stored value of a field without versions.
  void settings(Json row) {
    auto s = db_.prepare("INSERT OR REPLACE INTO rows (kind, id, data) VALUES ('userSettings', '1', ?1)");
    ASSERT_TRUE(s.has_value());
    const std::string text = Json{{"row", std::move(row)}}.dump();
    s->bind(1, std::string_view(text));
    ASSERT_TRUE(s->run().has_value());
  }

  std::int64_t local_seq() { return count("SELECT coalesce(max(local_seq), 0) FROM rows"); }
};

}  // namespace telv::study::testing
