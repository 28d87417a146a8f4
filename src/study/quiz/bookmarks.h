#pragma once
// Question bookmarks: one synced "bookmarks" document per question, soft-deleted on removal so
// the removal reaches the account's other devices.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"

#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

// One database job: true when the document was written, false when the question is unknown,
// inactive or of an exam that is not installed (nothing written then).
common::Result<bool, store::StoreError> bookmark_toggle_job(store::Connection& conn, std::string_view question_id,
                                                            bool on, const common::Clock& clock);

}  // namespace telv::study
