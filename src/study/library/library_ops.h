#pragma once
// The fifteen change operations of the personal library, each applied inside one write
// transaction: fields read and checked before anything is loaded, the touched folders, decks,
// tests and cards checked live, refusals with a reason the interface shows, pictures checked
// registered, and every stamp a whole second later than what it replaces.
#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/library/library_liveness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct LibraryOpDone {
  std::optional<std::string> id;
  std::optional<Json> deleted;  // {"folders", "decks", "tests", "cards"} of a folder deletion
};
struct LibraryOpNotFound {};
struct LibraryOpRefused {
  std::string reason;
};
struct LibraryOpChanged {};
struct LibraryOpInvalidBody {};
using LibraryOpResult =
    std::variant<LibraryOpDone, LibraryOpNotFound, LibraryOpRefused, LibraryOpChanged, LibraryOpInvalidBody>;

// Must run inside a write transaction; a database error is the only failure.
common::Result<LibraryOpResult, store::StoreError> library_apply_op(store::Connection& conn, const Json& body,
                                                                    std::int64_t now, common::RandomSource& random);
// "BEGIN IMMEDIATE", the operation, and "COMMIT" for every outcome; a database error rolls back.
common::Result<LibraryOpResult, store::StoreError> library_apply_op_job(store::Connection& conn, const Json& body,
                                                                        const common::Clock& clock,
                                                                        common::RandomSource& random);

common::Result<std::optional<Json>, store::StoreError> library_load_live_card(store::Connection& conn,
                                                                              const std::string& id,
                                                                              const std::set<std::string>& dead_decks);
// Whether every picture the document names is registered for its category.
common::Result<bool, store::StoreError> library_image_known(store::Connection& conn, std::string_view kind,
                                                            const Json& document);
struct DeckCardCount {
  std::int64_t largest_sort_order = -1;
  std::int64_t rows = 0;  // deleted cards included
};
common::Result<DeckCardCount, store::StoreError> library_deck_card_count(store::Connection& conn,
                                                                         const std::string& deck_id);
// One second after the newest time stored on any row a deletion covers (the folders of `folders`
// with their children, the items in them, the decks of `decks` with their cards), never before
// the current second.
common::Result<std::int64_t, store::StoreError> library_deletion_stamp(store::Connection& conn,
                                                                       const std::set<std::string>& folders,
                                                                       const std::set<std::string>& decks,
                                                                       std::int64_t now);
std::vector<std::string> library_item_ids_in_folders(const std::vector<std::pair<std::string, Json>>& rows,
                                                     const std::set<std::string>& folders);
std::vector<std::pair<std::string, Json>> library_cards_of_group(const std::vector<std::pair<std::string, Json>>& cards,
                                                                 const std::string& group_id);

}  // namespace telv::study
