#pragma once
// The reading side the library's screens and operations share: stored test questions, the live
// documents of one kind, the folder tree in name order, per-deck card counts from one pass over
// the cards, the installed exams with their subjects, picture URLs, the list entries of decks and
// tests, and the fingerprints that tell whether a published deck or test still matches.
#include "common/result.h"
#include "store/store_error.h"
#include "study/library/library_liveness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// --- Stored test questions ------------------------------------------------------------------

// The "options" array, or an empty one.
const Json& stored_question_options(const Json& question);
// "select_n" or "sata" when exactly that text, else "single".
std::string stored_question_type(const Json& question);
std::optional<std::int64_t> stored_question_select_count(const Json& question);
// Nothing when the text is not a JSON array; else its object elements in order.
std::optional<std::vector<Json>> library_parse_questions(std::string_view text);

// One step of the all-or-nothing reading of an array of ids: the element at `index` as an owned
// text when it is a valid id; nothing when it is anything else, which makes the whole reading
// nothing. `valid_id_list` runs the steps over a whole array.
std::optional<std::string> valid_id_list_next(const Json& elements, std::size_t index);
std::optional<std::vector<std::string>> valid_id_list(const Json& elements);

// --- Listings -------------------------------------------------------------------------------

using LibraryRows = std::vector<std::pair<std::string, Json>>;
// The live documents of a kind in ascending id order; rows whose data is not an object are skipped.
common::Result<LibraryRows, store::StoreError> library_rows_of_kind(store::Connection& conn, std::string_view kind,
                                                                    const LibraryLiveness& liveness);

struct LibraryFolderEntry {
  std::string id;
  std::string kind;  // "deck" or "test"
  std::string name;
  std::optional<std::string> parent_id;  // resolved: a live folder of the same kind
  std::int64_t created_at = 0;
};
using LibraryFolderMap = std::unordered_map<std::string, LibraryFolderEntry>;

// Live folders of kind "deck" or "test" by their lower-cased names in UTF-8 byte order (stable
// over id order).
common::Result<std::vector<LibraryFolderEntry>, store::StoreError> library_folder_tree(
    store::Connection& conn, const LibraryLiveness& liveness);
LibraryFolderMap library_folder_map(const std::vector<LibraryFolderEntry>& folders);
Json library_folder_json(const LibraryFolderEntry& folder);

struct DeckCardStats {
  std::int64_t total = 0;
  std::int64_t fresh = 0;  // "new"
  std::int64_t learning = 0;
  std::int64_t review = 0;
  std::int64_t mastered = 0;
  std::int64_t due = 0;
};
using DeckCardStatsMap = std::unordered_map<std::string, DeckCardStats>;

// One query over the live cards (of one deck when given), counted per deck in one pass.
common::Result<DeckCardStatsMap, store::StoreError> library_deck_card_stats(
    store::Connection& conn, std::int64_t learning_due_limit, std::int64_t review_due_limit,
    const std::set<std::string>& dead_decks, const std::optional<std::string>& deck_id);

common::Result<Json, store::StoreError> library_exam_subjects(store::Connection& conn);

// Adds path -> "telv-blob://localhost/<category>/<path>" for every picture the document names.
void library_image_url(std::string_view kind, const Json& document, Json& images);

Json library_item_record(const std::string& id, const Json& document, const LibraryFolderMap& folders,
                         std::string_view item_kind);
Json library_test_summary(const std::string& id, const Json& document, const LibraryFolderMap& folders,
                          const std::optional<std::string>& questions_text);
Json library_deck_mastery(const std::string& id, const Json& document, const LibraryFolderMap& folders,
                          const DeckCardStats& stats);

// "sha256:" and the 64 lower-case hex digits of the text's digest.
std::string library_content_fingerprint(std::string_view text);
std::string deck_content_fingerprint(std::string_view title, const std::vector<Json>& cards);

}  // namespace telv::study
