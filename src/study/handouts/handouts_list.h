#pragma once
// The handouts screen of an exam: its handouts by subject with the user's reading progress, the
// number of marks, and one handout to resume. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The list of the requested exam (or of the one the device chose); with `notes` set, the notes
// and bookmarks report of that exam instead.
common::Result<Json, store::StoreError> handouts_list_screen_job(store::Connection& conn,
                                                                 const std::optional<std::string>& exam, bool notes);

}  // namespace telv::study
