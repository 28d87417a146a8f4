#pragma once
// The notes screen of an exam: every highlight and text box the user made on its handouts, and
// every bookmark, grouped by subject and handout. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// At most this many notes and this many bookmarks reach the reply; the counts cover all.
inline constexpr std::size_t kReportListCap = 2000;

common::Result<Json, store::StoreError> handouts_bookmarks_report(store::Connection& conn,
                                                                  const std::optional<std::string>& exam);

}  // namespace telv::study
