#pragma once
// The rules by which two versions of a synced document merge (strategies 0 to 6; the ink union
// has its own file), and the identity of the daily activity ledger's documents. Every rule is a
// pure function of the two versions; `a` is the current version, `b` the incoming one, and where
// a rule must choose between equal candidates it keeps `a`.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telv::syncformat {

// Chooses the members whose canonical text breaks a tie of times; null keeps every member.
using MemberFilter = bool (*)(std::string_view key);

// The member's value, or nullptr when the document is not an object or lacks it.
const Json* json_member(const Json& doc, std::string_view key) noexcept;

// A copy of the winner plus every member of the loser whose key the winner lacks.
Json winner_over_loser(const Json& winner, const Json& loser);

// The version with the later time in `field` wins (unreadable times count as -1); on equal
// times the greater canonical text (of the filtered members) wins, `a` on equal texts.
Json last_writer_wins(const Json& a, const Json& b, std::string_view field, MemberFilter filter = nullptr);

// The value of `field` in the version whose time there is later (`a` on equal times); null when
// that version lacks it.
Json later_field_value(const Json& a, const Json& b, std::string_view field);

Json merge_status_rank(const Json& a, const Json& b);
Json merge_flashcard_fsrs(const Json& a, const Json& b);
Json merge_deletion_wins(const Json& a, const Json& b);
Json merge_reading_state(const Json& a, const Json& b);

// Ledger documents merged per row id by counter maximum, in cmp_utf16 order of the row ids.
common::Result<std::vector<Json>, std::string> merge_ledger_rows(std::span<const Json> first,
                                                                 std::span<const Json> second,
                                                                 std::string_view kind);

// The row id: the key fields' texts joined by single blanks (epoch as a decimal integer).
common::Result<std::string, std::string> ledger_row_key(const Json& doc,
                                                        std::span<const std::string_view> key_fields);

// The daily ledger's row id, or nothing when its key fields are unfit for an id.
std::optional<std::string> daily_ledger_row_id(const Json& doc);

// Nothing for an absent or null member; a number truncated toward zero and saturated (NaN 0);
// the failure "expected a number for <field>" for anything else.
common::Result<std::optional<std::int64_t>, std::string> read_i64_field(const Json& doc, std::string_view field);

// A number with no fractional part and a magnitude of at most 2^53 - 1.
bool is_safe_whole_number(const Json& value) noexcept;

// The block ids held in a reading document's `readBlocksJson` text (string elements only).
std::vector<std::string> read_blocks_list(const Json& doc);

}  // namespace telv::syncformat
