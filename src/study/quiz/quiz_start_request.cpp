/*
 * Turns the JSON body of a quiz start into a QuizStartRequest, or refuses it with the name of one
 * key. Each member is first checked alone, then the combinations of mode, source and ids are
 * checked, and last the fields that the mode does not use are cleared or overwritten. The first
 * failing check decides which key is reported, so moving a check can change the answer to a body
 * with several errors. A separate helper hashes a session id into a scope id of fixed length.
 */
#include "study/quiz/quiz_start.h"

#include "common/bytes.h"
#include "common/crypto.h"
#include "study/common/values.h"

#include <algorithm>
#include <array>

namespace telv::study {
namespace {

// A key outside this list refuses the whole request as "body", so a new member must be added here
// as well as read below. The array size must match the list: a larger size would add empty
// entries, and an empty key would then pass.
constexpr std::array<std::string_view, 14> kStartKeys{"mode",    "examId",  "subjectId", "topicId",     "topicIds",
                                                      "length",  "pool",    "reveal",    "slice",       "replace",
                                                      "durationMin", "source", "questionId", "fromSession"};
constexpr std::size_t kMaxTopicIds = 200;
constexpr std::size_t kMaxFromSession = 160;
constexpr std::int64_t kDefaultMockMinutes = 60;


std::unexpected<std::string> refuse(const char* key) { return common::fail(std::string(key)); }

// One of the listed texts, or nothing.
std::optional<std::string> one_of(const Json& v, std::initializer_list<std::string_view> allowed) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  for (auto a : allowed) {
    if (s == a) return s;
  }
  return std::nullopt;
}

std::optional<std::string> identifier(const Json& v) {
  if (!v.is_string() || !is_valid_id(v.get_ref<const std::string&>())) return std::nullopt;
  return v.get<std::string>();
}

// A JSON integer as written (no fraction, no exponent) within [low, high].
std::optional<std::int64_t> whole_in(const Json& v, std::int64_t low, std::int64_t high) {
  auto n = json_exact_i64(&v);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

// Tests one character at a time, so is_valid_id decides which characters may appear while the
// length is bounded by kMaxFromSession alone.
bool is_session_ref(const std::string& s) {
  return s.size() <= kMaxFromSession &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_valid_id(std::string_view(&c, 1)); });
}

}  // namespace

common::Result<QuizStartRequest, std::string> read_quiz_start_request(const Json& body) {
  if (!body.is_object()) return refuse("body");
  for (const auto& [k, _] : body.items()) {
    if (std::find(kStartKeys.begin(), kStartKeys.end(), k) == kStartKeys.end()) return refuse("body");
  }
  // An explicit null counts as left out. The pointer leads into `body`, so nothing is copied until
  // a value is accepted.
  auto member = [&](const char* key) -> const Json* {
    auto it = body.find(key);
    return it == body.end() || it->is_null() ? nullptr : &*it;
  };
  QuizStartRequest r;
  const Json* v = member("mode");
  auto mode = v ? one_of(*v, {"practice", "random", "mock", "mistakes"}) : std::nullopt;
  if (!mode) return refuse("mode");
  r.mode = *mode;
  const bool mock = r.mode == "mock";
  v = member("examId");
  auto exam = v ? identifier(*v) : std::nullopt;
  if (!exam) return refuse("examId");
  r.exam_id = *exam;
  if ((v = member("subjectId"))) {
    if (!(r.subject_id = identifier(*v))) return refuse("subjectId");
  }
  if ((v = member("topicId"))) {
    if (!(r.topic_id = identifier(*v))) return refuse("topicId");
  }
  if ((v = member("topicIds"))) {
    // The limit applies before duplicates are removed: 201 copies of one id are refused, although
    // they would shrink to a single topic.
    if (!v->is_array() || v->size() > kMaxTopicIds) return refuse("topicIds");
    for (const auto& t : *v) {
      auto id = identifier(t);
      if (!id) return refuse("topicIds");
      r.topic_ids.push_back(*id);
    }
    r.topic_ids = strings_deduplicated(r.topic_ids);
  }
  v = member("length");
  // The upper bound depends on the mode, so the mode has to be read first. A length of 220 is
  // accepted for a mock and refused for the other modes.
  auto length = v ? whole_in(*v, 1, mock ? 250 : 200) : std::nullopt;
  if (!length) return refuse("length");
  r.length = *length;
  if ((v = member("pool"))) {
    auto pool = one_of(*v, {"all", "wrong"});
    if (!pool) return refuse("pool");
    r.pool = *pool;
  }
  if ((v = member("reveal"))) {
    auto reveal = one_of(*v, {"each", "end"});
    if (!reveal) return refuse("reveal");
    r.reveal = *reveal;
  }
  if ((v = member("slice"))) {
    auto slice = one_of(*v, {"freshest", "longestUntouched"});
    if (!slice) return refuse("slice");
    r.slice = *slice;
  }
  if ((v = member("replace"))) {
    if (!v->is_boolean()) return refuse("replace");
    r.replace = v->get<bool>();
  }
  std::int64_t minutes = kDefaultMockMinutes;
  if ((v = member("durationMin"))) {
    // Outside a mock, sending a duration is refused whatever its value, rather than ignored.
    auto d = mock ? whole_in(*v, 5, 360) : std::nullopt;
    if (!d) return refuse("durationMin");
    minutes = *d;
  }
  if ((v = member("source"))) {
    auto source = one_of(*v, {"topic", "bookmarks"});
    if (!source) return refuse("source");
    r.source = *source;
  }
  if ((v = member("questionId"))) {
    if (!(r.question_id = identifier(*v))) return refuse("questionId");
  }
  if ((v = member("fromSession"))) {
    if (!v->is_string() || !is_session_ref(v->get_ref<const std::string&>())) return refuse("fromSession");
    r.from_session = v->get<std::string>();
  }

  if (r.source == "bookmarks" && (r.mode != "practice" || r.topic_id)) return refuse("source");
  // A single question can be asked for only as a "mistakes" quiz of length 1 without a topic list.
  if (r.question_id && (r.mode != "mistakes" || r.length != 1 || !r.topic_ids.empty())) return refuse("questionId");
  if (r.from_session && (r.mode != "mistakes" || r.subject_id || r.question_id || !r.topic_ids.empty())) {
    return refuse("fromSession");
  }
  if (!r.from_session) {
    // Needs that depend on the mode: "random" and "mock" draw from a subject, "practice" from a
    // topic unless its source is the bookmarks, and "mistakes" needs neither.
    if ((r.mode == "random" || mock) && !r.subject_id) return refuse("subjectId");
    if (r.mode == "practice" && r.source == "topic" && !r.topic_id) return refuse("topicId");
  }
  if (r.mode != "practice" && r.pool != "all") return refuse("pool");

  // Practice works with the single topic and the other modes with the list. The unused one is
  // dropped silently here, so a topicId sent with "random" causes no refusal.
  if (r.mode == "practice") {
    r.topic_ids.clear();
  } else {
    r.topic_id.reset();
  }
  // A mock overrides any reveal that was sent. Without a duration the timer is 60 * 60 = 3600
  // seconds.
  if (mock) {
    r.reveal = "end";
    r.timer_seconds = minutes * 60;
  }
  return r;
}

// Keeps the first 20 bytes of the SHA-256 digest as 40 lowercase hex digits, so the result has 42
// characters whatever the length of the session id. A byte 0xAF becomes "af", high half first.
// Equal session ids give equal scope ids.
std::string session_scope_id(std::string_view session_id) {
  const auto digest = common::sha256(common::ByteView(reinterpret_cast<const std::uint8_t*>(session_id.data()),
                                                      session_id.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "r:";
  for (std::size_t i = 0; i < 20; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace telv::study
