#pragma once
// Continuing here a quiz that another device of the account offered ("inProgressSession"): its
// portable payload read defensively (it was written by another client), imported as a new local
// active session, and the copy claimed for this device so the other one learns it lost it. Also
// the study screen's list of the quizzes other devices offer.
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

struct PortableAnswer {
  std::vector<std::string> picks;
  std::optional<std::int64_t> time_taken;
  std::optional<std::int64_t> answered_at;
  std::vector<std::string> struck;
  std::optional<std::string> annotations;
  std::optional<std::string> scratch;
};

struct PortableQuestion {
  std::string id;
  std::vector<std::string> options;
};

struct PortablePayload {
  std::vector<PortableQuestion> questions;
  std::vector<PortableAnswer> answers;
  std::optional<std::int64_t> started_at;
  std::int64_t current_index = 0;
  std::optional<std::int64_t> remaining_seconds;
  std::optional<std::int64_t> timer_seconds;
  std::string timer_mode;
  bool instant_feedback = true;
  std::optional<std::string> subtopic_id;
  std::string kicker, title, subtitle;
  std::vector<std::string> flagged;
};

PortableAnswer read_portable_answer(const Json& value);
// `value` is the copy's "payloadJson": a text holding a JSON object. Nothing when refused.
std::optional<PortablePayload> parse_portable_payload(const Json& value);

// The portable-session id alphabet: 1 to 160 letters, digits, "_", ".", ":" and "-".
bool is_portable_session_id(std::string_view id);

struct Resumed {
  std::string id;
};
struct ResumeInTheWay {
  std::string id;
};
struct ResumeNotFound {};
struct ResumeEmpty {};
struct ResumeTooLarge {};
using ResumeOutcome = std::variant<Resumed, ResumeInTheWay, ResumeNotFound, ResumeEmpty, ResumeTooLarge>;

// Runs inside the caller's write transaction; every refusal before the import writes nothing.
common::Result<ResumeOutcome, store::StoreError> resume_portable_session(store::Connection& conn, std::string_view id,
                                                                         bool replace, std::int64_t now,
                                                                         common::RandomSource& random);

// "BEGIN IMMEDIATE", the resume, "COMMIT"; a store error rolls everything back.
common::Result<ResumeOutcome, store::StoreError> quiz_resume_job(store::Connection& conn, std::string_view id,
                                                                 bool replace, std::int64_t now,
                                                                 common::RandomSource& random);

// The exam's quizzes offered by the account's other devices, newest first, at most 10, as the
// study screen shows them.
common::Result<Json, store::StoreError> list_portable_sessions(store::Connection& conn, std::string_view exam_id);

}  // namespace telv::study
