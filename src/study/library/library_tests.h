#pragma once
// Practice tests of the personal library: the detail a test is shown with (its questions, a
// version token that an attempt carries back, picture URLs and the publishing fingerprint), the
// test screen, and the finish of an attempt, scored by the shared points rule.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

common::Result<std::optional<Json>, store::StoreError> library_test_detail(store::Connection& conn,
                                                                           const std::string& id);
// {"detail", "passingPercent"}; nothing when there is no live test of that id.
common::Result<std::optional<Json>, store::StoreError> library_test_screen_job(store::Connection& conn,
                                                                               const std::string& id);

struct TestFinishScored {
  Json reply;
};
struct TestFinishInvalidBody {};
struct TestFinishNotFound {};
struct TestFinishChanged {};
using TestFinishOutcome = std::variant<TestFinishScored, TestFinishInvalidBody, TestFinishNotFound, TestFinishChanged>;

// One write transaction; committed for every outcome, rolled back on a database error.
common::Result<TestFinishOutcome, store::StoreError> library_test_finish_job(store::Connection& conn, const Json& body,
                                                                             const common::Clock& clock);

// The canonical text of a value: no white space, object keys in UTF-16 order, whole floats below
// 1e21 as (saturated) integers.
std::string json_value_display_string(const Json& value);

}  // namespace telv::study
