#pragma once
// What a flashcard pass works on: all live decks, one deck, or one deck folder with every folder
// below it; the decks a scope covers with a label and the deck titles; and the resolution of the
// folder tree's parent links with its cycles broken.
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/card_queries.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

struct FlashcardScope {
  enum class Kind : std::uint8_t { all, deck, folder };
  Kind kind = Kind::all;
  std::string id;  // 1 to 100 letters, digits, "-" or "_"; empty for all
  bool operator==(const FlashcardScope&) const = default;
};

struct DeckSelection {
  std::vector<std::string> deck_ids;  // ascending byte order
  std::string label;
  DeckTitles deck_titles;  // every live deck, titles cut to 300 characters
};

struct LibraryFolder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
};

// The scope a request body names; nothing when the body names one badly. A non-null "deck"
// decides alone; otherwise a non-null "folder"; otherwise all decks.
std::optional<FlashcardScope> flashcards_parse_scope(const nlohmann::ordered_json& body);
// {"kind": "all"}, {"kind": "deck", "id": …} or {"kind": "folder", "id": …}.
nlohmann::ordered_json flashcards_scope_json(const FlashcardScope& scope);

// Nothing when the named deck or folder is not there (missing, deleted, not live, or a folder of
// another kind). A deck title or folder field of a type other than text or null fails the listing.
common::Result<std::optional<DeckSelection>, store::StoreError> flashcards_list_decks(store::Connection& conn,
                                                                                       const FlashcardScope& scope);

// The folder and every folder below it (always holding `folder_id` itself).
std::set<std::string> flashcards_deck_folder_tree(const std::vector<LibraryFolder>& folders,
                                                  const std::string& folder_id);
// Each folder's parent among the given folders, or none; every member of a parent cycle
// becomes a root.
std::map<std::string, std::optional<std::string>> library_build_folder_tree(const std::vector<LibraryFolder>& folders);

// The first `max_chars` Unicode characters of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t max_chars);

}  // namespace telv::study
