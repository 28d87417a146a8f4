#pragma once
// The home screen's data, read in one job so every number on it comes from one state of the
// database: the chosen exam, today's count against the goal, the streaks, the countdown date, the
// activity grid of the last 119 days, the question bank and how much of it was answered, the
// flashcards due, the quote of the day, the settings and whether the setup step is done.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::localapi {

// {"home": {...twelve keys...}, "settings": the synced settings row, "setupDone": boolean}.
// Reads only; any failed read fails the whole answer.
common::Result<nlohmann::ordered_json, store::StoreError> home_screen(store::Connection& conn,
                                                                      const std::optional<std::string>& exam,
                                                                      std::int64_t now_ms);

// Whether the setup step counts as done: the device marker, or a synced settings document whose
// versions show that a daily goal or an exam date was saved on some device.
common::Result<bool, store::StoreError> home_setup_done(store::Connection& conn);

}  // namespace telv::localapi
