#pragma once
// The whole state of one quiz attempt, kept as JSON text in `quiz_sessions.data`, with the
// exam, mode, scope and status repeated in columns so attempts are found without reading JSON.
// The record never leaves the device: finished attempts travel as history documents and
// unfinished ones as in-progress copies.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct QuizConfig {
  std::optional<std::vector<std::string>> topic_ids;
  std::optional<std::string> pool;
  std::optional<std::string> slice;
  std::optional<std::string> source;
  std::optional<std::string> from_session;
};

struct AnswerState {
  std::optional<std::vector<std::string>> p;  // picks; absent and empty both mean none
  bool r = false;                             // revealed
  std::optional<std::int64_t> a;              // answered at
  std::optional<std::int64_t> t;              // time taken, ms

  bool has_picks() const { return p && !p->empty(); }
};

struct StoredItem {
  std::int64_t e = 0;
  std::int64_t p = 0;
  bool f = false;
};

struct StoredScore {
  std::int64_t correct = 0;
  std::int64_t total = 0;
  std::int64_t earned = 0;
  std::int64_t possible = 0;
  std::int64_t answered = 0;
  std::int64_t duration_ms = 0;
  std::int64_t passing_percent = 0;
  std::vector<StoredItem> items;
};

struct Session {
  std::string id;
  std::string exam_id;
  std::string mode;
  std::string scope_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;
  std::string reveal;
  std::optional<std::int64_t> timer_seconds;
  QuizConfig config;
  std::int64_t content_version = 0;
  std::vector<std::string> question_ids;
  std::vector<std::vector<std::string>> option_order;
  std::vector<AnswerState> answers;
  std::vector<std::int64_t> flagged;
  std::int64_t current_index = 0;
  std::string status;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> deadline_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> local_date;
  std::optional<std::int64_t> ledger_epoch;
  std::optional<StoredScore> score;
  std::optional<std::int64_t> synced_at;
  std::optional<std::string> portable_id;
  std::optional<Json> portable;
  std::optional<std::int64_t> projected_at;
  bool moved_away = false;
};

// The record as compact JSON in its fixed key order. Fails only for text that is not UTF-8.
common::Result<std::string, std::string> session_json(const Session& session);

// The record stored in `text`: unknown keys are skipped; a repeated or missing required key, a
// value of the wrong type (12.0 where an integer belongs) or anything after the object fails with
// a message naming the fault.
common::Result<Session, std::string> parse_session_json(std::string_view text);

// Upserts the row; a row that exists keeps its exam, mode and scope columns.
common::Result<void, store::StoreError> save_quiz_session(store::Connection& conn, const Session& session,
                                                          std::int64_t updated_at);

// Nothing when no row has the id; a row that does not parse is a Json error with the parser's text.
common::Result<std::optional<Session>, store::StoreError> read_quiz_session(store::Connection& conn,
                                                                            std::string_view id);

}  // namespace telv::study
