/*
 * Adds or removes a question's bookmark by writing its whole document, with removal recorded as a
 * deletedAt stamp. The job opens an immediate transaction, and toggle checks the question and its
 * exam, reads the stored document for its earlier stamps and writes the new one through the merge.
 * The read and the write share that transaction, so the stamps are derived from the row being
 * replaced.
 */
#include "study/quiz/bookmarks.h"

#include "common/saturating.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/synced_time.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_history.h"
#include "study/results/installed_exams.h"

#include <algorithm>

namespace telv::study {
namespace {

// An integer member within int64; anything else (a fraction, a larger integer) is nothing.
std::optional<std::int64_t> stored_i64(const Json* doc, const char* key) {
  if (doc == nullptr || !doc->is_object()) return std::nullopt;
  const auto it = doc->find(key);
  if (it == doc->end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // Compared while still unsigned, because a larger value would turn negative in the cast.
    if (u > static_cast<std::uint64_t>(common::i64_max)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

common::Result<bool, store::StoreError> toggle(store::Connection& conn, std::string_view question_id, bool on,
                                               std::int64_t now) {
  auto questions = load_question_details(conn, {std::string(question_id)});
  if (!questions) return common::fail(std::move(questions.error()));
  const auto q = questions->find(std::string(question_id));
  // These checks hold for removal as well as for adding, and both refusals come before anything is
  // written.
  if (q == questions->end() || !q->second.is_active) return false;
  auto exams = content_list_exams(conn);
  if (!exams) return common::fail(std::move(exams.error()));
  const bool installed = std::any_of(exams->begin(), exams->end(),
                                     [&](const InstalledExam& e) { return e.id == q->second.exam_id; });
  if (!installed) return false;

  auto stored = store::rows_get(conn, "bookmarks", question_id);
  if (!stored) return common::fail(std::move(stored.error()));
  const Json* doc = *stored && (*stored)->data.is_object() ? &(*stored)->data : nullptr;
  std::optional<std::int64_t> previous;
  // A missing or unreadable updatedAt leaves previous empty, and the stamp is then derived from 0.
  if (doc != nullptr) {
    if (const auto at = doc->find("updatedAt"); at != doc->end()) previous = synced_time_ms(&*at);
  }
  const std::int64_t updated = edit_stamp_after(previous.value_or(0), now);
  std::int64_t created = updated;
  if (on && doc != nullptr) {
    const auto del = doc->find("deletedAt");
    // The old creation time survives only when a live bookmark is set again: a stored createdAt of
    // 12,345 is kept as 12,000. Removing a bookmark, or adding one back after removal, uses the
    // new stamp for createdAt too.
    if (del == doc->end() || del->is_null()) {
      if (const auto c = stored_i64(doc, "createdAt")) created = floor_to_second(*c);
    }
  }
  Json out = Json::object();
  out["questionId"] = question_id;
  out["createdAt"] = created;
  out["updatedAt"] = updated;
  out["deletedAt"] = on ? Json(nullptr) : Json(updated);
  if (auto w = store::rows_put_merged(conn, "bookmarks", question_id, std::move(out)); !w) {
    return common::fail(std::move(w.error()));
  }
  return true;
}

}  // namespace

common::Result<bool, store::StoreError> bookmark_toggle_job(store::Connection& conn, std::string_view question_id,
                                                            bool on, const common::Clock& clock) {
  auto guard = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!guard) return common::fail(std::move(guard.error()));
  // The clock is read once the transaction is open, after any wait for it. A false result is
  // committed as well, with nothing written, while an error returns before the commit.
  auto written = toggle(conn, question_id, on, clock.now_millis());
  if (!written) return written;
  if (auto c = guard->commit(); !c) return common::fail(std::move(c.error()));
  return written;
}

}  // namespace telv::study
