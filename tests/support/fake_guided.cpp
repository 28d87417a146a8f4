/*
 * Runs quizzes on the sample exam from memory and scores them here. The constructor loads the
 * exam's manifest and pictures once; after that only the map of quizzes changes. A request to
 * handle starts a quiz or finds one by id, changes it, and is answered with JSON that view or item
 * builds. Both take the question from sample_question, and both the key of one question and the
 * final result are scored by full_marks, so they agree. Answers are taken until the quiz is
 * finished, and its result stays fixed from then on.
 */
#include "support/fake_guided.h"

#include "common/uuid.h"
#include "support/sample_exam.h"

#include <algorithm>
#include <random>

namespace telv::testing {
namespace {

using nlohmann::json;

// The sample questions a guided quiz asks: the first five, which carry a stem picture and
// option pictures among them.
constexpr std::size_t kQuizQuestions = 5;

// The generator is seeded once per thread and later calls continue its sequence. Its range is a
// multiple of 16, so the remainder favours no digit.
std::string random_hex(std::size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(n, '0');
  for (char& c : s) c = digits[rng() % 16];
  return s;
}

// The result points into the list and is valid only while that array stays unchanged; null means
// no entry has the id. An entry without an id compares as an empty string.
const json* find_by_id(const json& list, const std::string& id) {
  for (const json& e : list) {
    if (e.value("id", "") == id) return &e;
  }
  return nullptr;
}

}  // namespace

// The manifest is parsed from its own dumped text, so it holds what a reader of that JSON would
// see. The quiz questions are kept as indices into it, fewer than five if the exam has fewer.
FakeGuided::FakeGuided() : manifest_(json::parse(demo_manifest(2).dump())), token_("ca-" + random_hex(24)) {
  const json& questions = manifest_["questions"];
  for (std::size_t i = 0; i < questions.size() && questions_.size() < kQuizQuestions; ++i) questions_.push_back(i);
  for (const ZipEntry& e : demo_bundle_entries(2)) {
    // A search limited to position 0 is a prefix test. Cutting the seven characters of "images/"
    // turns "images/stem/q2.png" into "stem/q2.png", the key that asset looks up.
    if (e.name.rfind("images/", 0) == 0) pictures_[e.name.substr(7)] = e.data;
  }
}

// The counterpart of asset: the part between the prefix and the query is the object path it
// expects, and the token is the one made for this instance.
std::string FakeGuided::signed_link(const std::string& origin, const std::string& stored_path) const {
  return origin + std::string(fake_content_asset_prefix) + std::string(demo_exam_code) + "/" + stored_path +
         "?token=" + token_;
}

// A wrong token, another exam's folder and an unknown picture all give the same empty answer, so a
// caller can't tell them apart.
std::optional<std::string> FakeGuided::asset(const std::string& object_path, const std::string& token) const {
  const std::string exam = std::string(demo_exam_code) + "/";
  if (token != token_ || object_path.rfind(exam, 0) != 0) return std::nullopt;
  const auto it = pictures_.find(object_path.substr(exam.size()));
  if (it == pictures_.end()) return std::nullopt;
  return it->second;
}

// The picks must be exactly the correct options, in any order, with no partial credit. If a and c
// are correct, the picks c, a earn the mark, while a alone, a, b, c or a, a, c do not. No picks
// never earn it.
bool FakeGuided::full_marks(const Quiz& q, std::size_t index) const {
  const json& question = manifest_["questions"][q.questions[index]];
  std::vector<std::string> correct;
  for (const json& o : manifest_["question_options"]) {
    if (o["question_id"] == question["id"] && o.value("is_correct", false)) correct.push_back(o["id"]);
  }
  std::vector<std::string> picks = q.picks[index];
  std::sort(correct.begin(), correct.end());
  std::sort(picks.begin(), picks.end());
  return !picks.empty() && picks == correct;
}

json FakeGuided::sample_question(std::size_t n, const std::string& origin) const {
  const json& questions = manifest_["questions"];
  // Any n works as long as the manifest has a question: with 10 questions, n = 12 gives the one at
  // index 2. The quiz passes indices already in range, which the remainder leaves alone.
  const json& question = questions[n % questions.size()];
  json options = json::array();
  json correct = json::array();
  for (const json& o : manifest_["question_options"]) {
    if (o["question_id"] != question["id"]) continue;
    json images = json::array();
    if (o.contains("image_path")) images.push_back(signed_link(origin, o["image_path"]));
    options.push_back({{"id", o["id"]}, {"text", o["text"]}, {"images", images}});
    if (o.value("is_correct", false)) correct.push_back(o["id"]);
  }
  json stem_images = json::array();
  for (const json& p : question.value("stem_image_paths", json::array())) stem_images.push_back(signed_link(origin, p));
  const json* topic = find_by_id(manifest_["topics"], question.value("topic_id", ""));
  // The subject is reached through the topic, so a question whose topic isn't found has neither.
  // The topic is then null but the subject an empty string.
  const json* subject = topic ? find_by_id(manifest_["subjects"], topic->value("subject_id", "")) : nullptr;
  return {{"id", question["id"]},
          {"type", question["question_type"]},
          {"selectCount", question.value("select_count", json(nullptr))},
          {"stem", question["stem"]},
          {"stemImages", stem_images},
          {"options", options},
          {"correctIds", correct},
          {"explanation", question["explanation"]},
          {"topic", topic ? (*topic)["name"] : json(nullptr)},
          {"subject", subject ? (*subject)["name"] : json("")}};
}

json FakeGuided::item(const Quiz& q, std::size_t index, const std::string& origin) const {
  const json question = sample_question(q.questions[index], origin);
  // The sample question carries its correct options and explanation, so they are copied only into
  // the key, which stays null until the question is revealed. Adding them to the outer object
  // would give the answer away early.
  json key = nullptr;
  if (q.revealed[index]) {
    const bool full = full_marks(q, index);
    key = {{"correctIds", question["correctIds"]}, {"explanation", question["explanation"]},
           {"explanationImages", json::array()},   {"earned", full ? 1 : 0},
           {"possible", 1},                        {"fullMarks", full},
           {"handoutId", nullptr}};
  }
  return {{"id", question["id"]},
          {"index", index},
          {"type", question["type"]},
          {"selectCount", question["selectCount"]},
          {"stem", question["stem"]},
          {"stemImages", question["stemImages"]},
          {"options", question["options"]},
          {"topic", question["topic"]},
          {"subtopic", nullptr},
          {"picks", q.picks[index]},
          {"revealed", q.revealed[index]},
          {"key", key}};
}

// Counts the stored picks whether or not they were submitted, so a question answered but never
// revealed still scores. The pass mark is compared in whole numbers: of 5 questions, 4 give 400 >=
// 350 and pass, 3 give 300 and fail. The duration is 0 while there is no finish time.
json FakeGuided::result(const Quiz& q) const {
  std::int64_t correct = 0;
  std::int64_t answered = 0;
  for (std::size_t i = 0; i < q.questions.size(); ++i) {
    if (!q.picks[i].empty()) ++answered;
    if (full_marks(q, i)) ++correct;
  }
  const auto total = static_cast<std::int64_t>(q.questions.size());
  return {{"correct", correct},   {"total", total},
          {"earned", correct},    {"possible", total},
          {"answered", answered}, {"durationMs", q.finished_at.value_or(q.started_at) - q.started_at},
          {"passed", correct * 100 >= total * 70},
          {"passingPercent", 70}, {"byTopic", json::array()}};
}

json FakeGuided::result_of(const std::string& quiz_id) const {
  const auto it = quizzes_.find(quiz_id);
  // An unfinished quiz is treated like an unknown one, so no provisional score gets out.
  if (it == quizzes_.end() || !it->second.finished_at) return nullptr;
  return result(it->second);
}

json FakeGuided::view(const Quiz& q, const std::string& origin) const {
  const json& exam = manifest_["exam"];
  json items = json::array();
  for (std::size_t i = 0; i < q.questions.size(); ++i) items.push_back(item(q, i, origin));
  return {{"id", q.id},
          {"mode", "guided"},
          {"guided", {{"phase", "pre"}, {"conversationId", q.conversation_id}, {"toolCallId", q.tool_call_id}}},
          {"source", nullptr},
          {"fromSession", nullptr},
          {"reveal", "each"},
          {"status", q.finished_at ? "finished" : "active"},
          {"moved", false},
          {"exam",
           {{"id", exam["id"]}, {"code", exam["code"]}, {"name", exam["name"]}, {"shortName", exam["short_name"]},
            {"labelStyle", exam["label_style"]}, {"version", 2}}},
          {"subject", nullptr},
          {"topic", nullptr},
          {"contentVersion", 2},
          {"startedAt", q.started_at},
          {"finishedAt", q.finished_at ? json(*q.finished_at) : json(nullptr)},
          {"timerSeconds", nullptr},
          {"remainingMs", nullptr},
          {"currentIndex", q.current},
          {"flagged", q.flagged},
          {"bookmarked", json::array()},
          {"items", items},
          {"result", q.finished_at ? result(q) : json(nullptr)},
          {"access", {{"plan", "premium"}, {"guidedQuizzesLeft", 9}}}};
}

std::optional<FakeJsonAnswer> FakeGuided::handle(const Call& c) {
  const bool tutor_quiz = c.method == "POST" && c.path == "/v1/web-tutor-quiz";
  if (!tutor_quiz && c.path.rfind("/v1/web-quiz", 0) != 0) return std::nullopt;
  // Parsing without exceptions turns bad or empty text into a discarded value that is not an
  // object. The checks below then see missing members instead of a throw, which also lets a GET
  // come with no body.
  const json body = json::parse(c.body, nullptr, false);
  if (tutor_quiz) {
    if (!body.is_object() || !body.contains("toolCallId") || !body["toolCallId"].is_string()) {
      return FakeJsonAnswer{400, {{"error", "invalid_body"}}};
    }
    const std::string call_id = body["toolCallId"];
    // A repeated request for the same user and tool call returns the quiz already made, with its
    // progress, instead of a second one. The id must match together with the user, so two users
    // may share a tool call id.
    for (const auto& [id, q] : quizzes_) {
      if (q.user == c.user && q.tool_call_id == call_id) {
        return FakeJsonAnswer{200, {{"status", q.finished_at ? "finished" : "ok"}, {"quizId", id}}};
      }
    }
    Quiz q;
    q.id = common::uuid_v4();
    q.user = c.user;
    q.conversation_id = body.contains("conversationId") && body["conversationId"].is_string() ? body["conversationId"] : "";
    q.tool_call_id = call_id;
    q.questions = questions_;
    // Picks and revealed run parallel to the questions and are sized here once; the index check
    // for an answer relies on the three having the same length.
    q.picks.assign(q.questions.size(), {});
    q.revealed.assign(q.questions.size(), false);
    q.started_at = c.now_ms;
    quizzes_[q.id] = q;
    return FakeJsonAnswer{200, {{"status", "ok"}, {"quizId", q.id}}};
  }
  const auto text = [&body](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
  };
  const std::string id = c.method == "GET" ? c.query_id : text("id");
  auto it = quizzes_.find(id);
  // A quiz of another user is answered like one that doesn't exist. For a POST, getting past this
  // line also means the body is an object, since the id was read from it.
  if (it == quizzes_.end() || it->second.user != c.user) return FakeJsonAnswer{404, {{"error", "not_found"}}};
  Quiz& q = it->second;
  if (c.method == "GET" && c.path == "/v1/web-quiz") return FakeJsonAnswer{200, view(q, c.origin)};
  if (c.method != "POST") return FakeJsonAnswer{404, {{"error", "not_found"}}};
  if (c.path == "/v1/web-quiz-abandon") {
    // Erasing ends the life of both q and the iterator, so nothing after this may use them.
    quizzes_.erase(it);
    return FakeJsonAnswer{200, {{"ok", true}}};
  }
  if (c.path == "/v1/web-quiz-finish") {
    // Only the first finish sets the time and writes the row; a repeat just returns the same
    // finished quiz.
    if (!q.finished_at) {
      // Must be set before result is called, which takes the duration from it.
      q.finished_at = c.now_ms;
      const json r = result(q);
      // The row's times are cut to whole seconds, so 5400 ms becomes 5000. The duration keeps its
      // milliseconds and can therefore differ from the gap between the row's two times.
      const std::int64_t ended = *q.finished_at / 1000 * 1000;
      c.put_row("sessions", q.id,
                {{"id", q.id},
                 {"mode", "guided"},
                 {"examId", manifest_["exam"]["id"]},
                 {"subjectId", nullptr},
                 {"topicId", nullptr},
                 {"subtopicId", nullptr},
                 {"targetQuestionCount", q.questions.size()},
                 {"timerSeconds", nullptr},
                 {"startedAt", q.started_at / 1000 * 1000},
                 {"endedAt", ended},
                 {"finished", true},
                 {"scoreCorrect", r["correct"]},
                 {"scoreTotal", r["total"]},
                 {"pointsEarned", r["earned"]},
                 {"pointsPossible", r["possible"]},
                 {"durationMs", r["durationMs"]},
                 {"starred", false},
                 {"guidedPhase", "pre"},
                 {"updatedAt", ended}});
    }
    return FakeJsonAnswer{200, view(q, c.origin)};
  }
  if (c.path != "/v1/web-quiz-answer") return FakeJsonAnswer{404, {{"error", "not_found"}}};
  if (q.finished_at) return FakeJsonAnswer{409, {{"error", "locked"}, {"reason", "finished"}}};
  const json index = body.contains("index") ? body["index"] : json(nullptr);
  // The parser stores negative numbers as signed and fractions as floating point, so this test
  // turns both away before the conversion to an unsigned size.
  if (!index.is_number_unsigned() || index.get<std::size_t>() >= q.questions.size()) {
    return FakeJsonAnswer{400, {{"error", "invalid_field"}, {"reason", "index"}}};
  }
  const auto i = index.get<std::size_t>();
  // Picks freeze once the question is revealed, since the key is known by then; later ones are
  // ignored without an error. A new list replaces the old one whole, so an empty array clears the
  // answer.
  if (body.contains("picks") && body["picks"].is_array() && !q.revealed[i]) {
    q.picks[i].clear();
    for (const json& p : body["picks"]) {
      if (p.is_string()) q.picks[i].push_back(p);
    }
  }
  if (body.contains("flagged") && body["flagged"].is_boolean()) {
    // The flagged list holds each index at most once, in the order flagged, so repeating a flag or
    // removing an absent one changes nothing.
    const auto at = std::find(q.flagged.begin(), q.flagged.end(), static_cast<std::int64_t>(i));
    if (body["flagged"].get<bool>() && at == q.flagged.end()) q.flagged.push_back(static_cast<std::int64_t>(i));
    if (!body["flagged"].get<bool>() && at != q.flagged.end()) q.flagged.erase(at);
  }
  if (body.contains("current") && body["current"].is_number_unsigned()) {
    // A position past the end is held at the last question: with five questions, 9 becomes 4.
    q.current = std::min<std::int64_t>(body["current"].get<std::int64_t>(), static_cast<std::int64_t>(q.questions.size()) - 1);
  }
  // Comes after the picks are stored, so one request can both answer and submit. Nothing sets a
  // question back to unrevealed.
  if (body.contains("submit") && body["submit"] == true) q.revealed[i] = true;
  return FakeJsonAnswer{200, {{"item", item(q, i, c.origin)}}};
}

}  // namespace telv::testing
