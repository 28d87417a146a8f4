#pragma once
// The minimum program version the backend demands ("app floor"), kept across restarts as the
// secret "app-floor", and the check that turns a ready or offline account into
// update_required while the running version is older.
#include "account/account_core.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telv::account {

// Refreshes the floor from "/v1/app-config"; failures leave the stored floor as it was.
asio::awaitable<void> fetch_min_app_version(AccountCore& core);

// `state`, or update_required when it is ready or offline and the running version is older
// than the stored floor.
asio::awaitable<AccessState> check_app_floor(AccountCore& core, AccessState state);

// The comparison itself: update_required with `floor` as stored when `running` is older.
std::optional<AccessState> floor_demands_update(std::string_view running, std::string_view floor);

// "1.4.0" -> {1, 4, 0}; a suffix after "-" or "+" is ignored; nothing for anything else.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text);

}  // namespace telv::account
