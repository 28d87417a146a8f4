/*
 * Loads the session, withdraws its in-progress copy, then saves it with the new status, all on the
 * caller's connection.
 */
#include "study/quiz/abandon.h"

#include "study/quiz/in_progress.h"
#include "study/quiz/session_record.h"

namespace telv::study {

common::Result<bool, store::StoreError> abandon_quiz_session(store::Connection& conn, std::string_view session_id,
                                                             std::int64_t now) {
  auto read = read_quiz_session(conn, session_id);
  if (!read) return common::fail(std::move(read.error()));
  if (!*read || (*read)->status != "active") return false;
  Session& s = **read;
  // Needs the session as just read, since its projected_at decides whether this device still holds
  // the copy.
  if (auto w = withdraw_in_progress_session(conn, s, now); !w) return common::fail(std::move(w.error()));
  s.status = "abandoned";
  if (auto w = save_quiz_session(conn, s, now); !w) return common::fail(std::move(w.error()));
  return true;
}

}  // namespace telv::study
