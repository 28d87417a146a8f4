#pragma once
// This device's totals per local date and ledger epoch ("dailyActivityLedger" documents, synced so
// every device sees every device's totals), and the streak fields of the settings document that
// advance once a date has become an active day.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Study time from which a date counts as active without answered questions.
inline constexpr std::int64_t kActiveStudyMs = 300'000;

// The device setting "ledgerLane": a version-4 UUID created on first use and kept.
common::Result<std::string, store::StoreError> ledger_lane(store::Connection& conn);

// Recomputes this device's document of (date, epoch) from the finished sessions and the activity
// log, writes it, then advances the streak when the date has become active. Runs inside the
// caller's write transaction; `now` (Unix ms) stamps the settings versions.
common::Result<void, store::StoreError> refresh_daily_activity_ledger(store::Connection& conn, std::string_view date,
                                                                      std::int64_t epoch, std::int64_t now);

common::Result<std::int64_t, store::StoreError> day_study_ms(store::Connection& conn, std::string_view date,
                                                             std::int64_t epoch);

// A ledger date counts as active with answered questions or enough study time; the sums are the
// day's totals over every device, as SQLite's total() gives them.
bool ledger_day_active(double questions, double study_ms);

// The dates from `from_date` on with answered questions or enough study time, over every
// device's documents of `epoch` and later.
common::Result<std::set<std::string>, store::StoreError> ledger_totals_by_date(store::Connection& conn,
                                                                               std::string_view from_date,
                                                                               std::int64_t epoch);

struct Streak {
  std::int64_t current = 0;
  std::int64_t longest = 0;
  bool operator==(const Streak&) const = default;
};
Streak advance_streak(const std::optional<std::string>& last_active, std::int64_t current, std::int64_t longest,
                      std::string_view date);

// One version entry per name: the later of now and the previous stamp plus a second, both
// rounded down to a whole second.
Json stamp_settings_versions(const std::vector<std::string>& names, const std::map<std::string, std::int64_t>& previous,
                             std::int64_t now);

}  // namespace telv::study
