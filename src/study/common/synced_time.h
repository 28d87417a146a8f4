#pragma once
// Times inside synced documents, read the way the merge reads them: a number of milliseconds or
// the other clients' date-time text. A reader that took only numbers would see no time where the
// merge sees one, and a local edit stamped from that reading could lose to the stored copy.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace telv::store {
class Statement;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Epoch milliseconds of a member's value, or nothing when it is absent or does not read as a time.
std::optional<std::int64_t> synced_time_ms(const Json* value);

// The same reading of a column pair selected as json_type(data, path), json_extract(data, path).
std::optional<std::int64_t> synced_time_column(const store::Statement& s, int type_col, int value_col);

// The stamp of a local edit: the current whole second, or one second past the stored time when
// that is later, so that the merge keeps the edit over the copy it replaces.
std::int64_t edit_stamp_after(std::optional<std::int64_t> stored_ms, std::int64_t now_ms);

}  // namespace telv::study
