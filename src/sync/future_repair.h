#pragma once
// Documents whose times lie ahead of the backend's clock are set back to the present before a
// push, so that the repaired version is what other devices merge by, not a time that keeps
// winning every last-writer comparison.
#include "store/connection.h"
#include "syncformat/json.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace telv::sync {

// More than this ahead of "now" is the future.
inline constexpr std::int64_t future_tolerance_ms = 60'000;

// Sets each listed member of `object` that reads as a time later than `limit` to `repair_ms`, in
// place. A card whose last review moved keeps its interval: `due` moves with it when the object
// has "fsrsCardId". True when a listed member changed.
bool clamp_future_times(syncformat::Json& object, std::span<const std::string_view> fields, std::int64_t limit,
                        std::int64_t repair_ms);

// Rewrites every row with a time later than now_ms + tolerance (a new local sequence, so the
// repair is pushed); returns how many were rewritten. Rows whose data does not read are left.
common::Result<std::int64_t, store::StoreError> repair_future_times_job(store::Connection& conn, std::int64_t now_ms);

}  // namespace telv::sync
