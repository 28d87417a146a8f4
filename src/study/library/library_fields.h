#pragma once
// The four library documents (folders, decks, cards, practice tests) as the library writes them:
// typed readings of stored fields, the readers that turn request fields into document fields with
// their limits (counted in UTF-16 units, as the other clients count), the authored test questions
// with their user messages, and the document functions that keep every stamp a whole second that
// only ever rises.
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/library/library_liveness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// --- Readings of stored fields --------------------------------------------------------------

// The member `key` of an object; null when absent or when `object` is no object.
const Json* library_member(const Json& object, std::string_view key);
// The ids of a library kind ("libraryFolders", "flashcardDecks" or "aiQuizzes") that are not live.
const std::set<std::string>& library_dead_ids(const LibraryLiveness& liveness, std::string_view kind);

std::string json_map_str_or_empty(const Json& object, std::string_view key);
// An integer as it is (above the i64 range: the largest i64); a finite float truncated toward
// zero and saturated; nothing for anything else.
std::optional<std::int64_t> json_map_opt_i64(const Json& object, std::string_view key);
// The text, or null.
Json json_map_opt_string(const Json& object, std::string_view key);

// --- Readers of request fields --------------------------------------------------------------

// A request field that breaks its rule.
struct InvalidField {};
// A value, none (absent where that is allowed), or invalid.
template <class T>
using FieldRead = common::Result<std::optional<T>, InvalidField>;

// The floor to a whole second, saturating at the ends of i64.
std::int64_t library_floor_second(std::int64_t ms);

std::optional<std::string> library_read_id(const Json* value);
FieldRead<std::string> library_read_opt_id(const Json* value);
std::optional<std::string> library_read_card_id(const Json* value);
// White-space runs folded to one space, trimmed; 1 to `max` UTF-16 units, else invalid.
common::Result<std::string, InvalidField> library_normalize_title(const Json* value, std::size_t max);
// Missing or null: empty; a text of at most `max` UTF-16 units unchanged; anything else invalid.
common::Result<std::string, InvalidField> library_read_text(const Json* value, std::size_t max);
std::optional<std::string> library_read_version(const Json* value);

struct LibrarySubject {
  std::optional<std::string> id;
  std::string name;
};
common::Result<LibrarySubject, InvalidField> library_read_subject(const Json& body);
// Trimmed; "General" when blank or "general" in any ASCII case.
std::string library_subject_display_name(std::string_view name);

// --- Authored test questions ----------------------------------------------------------------

struct TestOptionInput {
  std::string text;
  bool is_correct = false;
  std::optional<std::string> image;
};

struct TestQuestionInput {
  std::string type;  // "single", "sata" or "select_n"
  std::string stem;
  std::string explanation;
  std::optional<std::string> stem_image;
  std::optional<std::string> explanation_image;
  std::vector<TestOptionInput> options;
  std::optional<std::int64_t> select_n;
};

// The "items" elements in order; nothing when any element breaks a rule.
std::optional<std::vector<TestQuestionInput>> library_parse_test_questions(const Json& items,
                                                                           std::string_view test_id);
// The first user message that applies, or nothing when the question is acceptable.
std::optional<std::string> library_validate_question(const TestQuestionInput& question);
Json library_stored_question(const std::vector<TestQuestionInput>& questions, std::string_view label_style);

// --- Document functions ---------------------------------------------------------------------

std::string library_new_card_id(std::string_view deck_id, std::int64_t sort_order, common::RandomSource& random);
Json library_tombstone(const Json& document, std::int64_t stamp);
using LibraryFields = std::vector<std::pair<std::string, Json>>;
Json library_updated_doc(std::string_view kind, const Json& stored, const LibraryFields& fields, std::int64_t now);
// max(floor(now), floor(stored "updatedAt") + 1000): the stamp of a change to one document. The
// stored time is read as the merge reads it, date-time text included.
std::int64_t library_next_stamp(const Json& stored, std::int64_t now);
// The live document of a folder, deck or test; nothing when it is gone, missing or no object.
common::Result<std::optional<Json>, store::StoreError> library_load_live_item(store::Connection& conn,
                                                                              std::string_view kind,
                                                                              const std::string& id,
                                                                              const LibraryLiveness& liveness);
// 32 lower-case hex digits: the first 16 bytes of the text's SHA-256.
std::string library_questions_version(std::string_view questions_json);
std::int64_t library_attempt_count(const Json& document);

}  // namespace telv::study
