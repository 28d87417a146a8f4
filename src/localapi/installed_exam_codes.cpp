/*
 * Reads the exam codes with one prepared query; only a failed prepare is returned as an error,
 * since the loop treats a failed step like the end of the rows.
 */
#include "localapi/installed_exam_codes.h"

#include "store/connection.h"

namespace telv::localapi {

common::Result<std::vector<std::string>, store::StoreError> installed_exam_codes_job(store::Connection& conn) {
  auto stmt = conn.prepare("SELECT exam_code FROM bundles_imported");
  if (!stmt) return common::fail(std::move(stmt.error()));
  std::vector<std::string> codes;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto text = stmt->column_optional_text(0);
    if (!text || !*text) continue;
    codes.push_back(std::move(**text));
  }
  return codes;
}

}  // namespace telv::localapi
