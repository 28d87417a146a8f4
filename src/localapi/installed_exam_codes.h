#pragma once
// The exam codes of every content bundle imported on this device. The quiz screen uses them to
// tell whether a guided quiz's exam is installed here.
#include "common/result.h"
#include "store/store_error.h"

#include <string>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::localapi {

// Every row counts, duplicates included, in the order the query returns them. A value that does
// not read as text is skipped, and a failure between rows ends the list early: the screen only
// needs what can be read.
common::Result<std::vector<std::string>, store::StoreError> installed_exam_codes_job(store::Connection& conn);

}  // namespace telv::localapi
