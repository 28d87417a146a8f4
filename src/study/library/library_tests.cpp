/*
 * Reads one stored test for display and scores finished attempts at it. The detail hands out a
 * version computed from the stored question text, and a finish request must send it back, so picks
 * are scored only against the questions they were made for. Finishing runs in an immediate
 * transaction: the request is checked, the live test loaded, version and question count compared,
 * then the points are added up and the attempt count and best result written back. The detail also
 * compares a fingerprint of title, type and normalized question text with the published hash.
 */
#include "study/library/library_tests.h"

#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/rows_put_merged.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "study/library/library_fields.h"
#include "study/library/library_listing.h"
#include "study/library/library_liveness.h"
#include "study/quiz/points_rule.h"
#include "study/settings/user_settings.h"
#include "syncformat/json_read.h"
#include "syncformat/utf16_order.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace telv::study {
namespace {

using store::StoreError;

constexpr std::size_t kPicksMax = 300;
// Ten picks suit the indexes 0 to 9. The length is checked before repeats are dropped, so eleven
// equal picks are refused.
constexpr std::size_t kPicksPerEntryMax = 10;
constexpr std::int64_t kPickIndexMax = 9;
constexpr std::int64_t kDefaultTestPassingPercent = 70;

// Missing or non-text questions read as an empty list here, while library_test_finish_job answers
// such a test with TestFinishChanged.
std::string questions_text(const Json& doc) {
  const Json* q = library_member(doc, "questionsJson");
  return q != nullptr && q->is_string() ? q->get<std::string>() : std::string("[]");
}

void append_string_literal(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for control
    // characters below and index kHex out of range. As unsigned it is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The shortest text that reads back to the same double, laid out as the JSON writer of the other
// clients lays it out: plain decimals for exponents from -5 to 16, else "1e21", "1.5e-7".
std::string shortest_float(double v) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars accepts a minus sign but no plus, so for "1.25e+01" the exponent would stay 0
  // without this.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // kk is where the decimal point falls in the digits. 12.5 arrives as 1.25e+01, so the digits are
  // 125, the exponent 1, kk 2 and k -1, and the second branch below yields 12.5.
  const int kk = exponent + 1;  // digits × 10^(kk - length)
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00012 has digits 12 and kk -3: three zeros follow the point, then 12.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += 'e' + std::to_string(kk - 1);
  }
  return out;
}

// Writes JSON without spaces, with sorted keys and whole floats without a fraction, so texts that
// differ only in these give one result: {"b":1.0,"a":[true]} becomes {"a":[true],"b":1}. It calls
// itself for each array element and object value.
void append_display(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::string: append_string_literal(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isfinite(d) && std::fabs(d) < 1e21 && d == std::trunc(d)) {
        out += std::to_string(common::f64_to_i64(d));
      } else if (std::isfinite(d)) {
        out += shortest_float(d);
      } else {
        out += "null";
      }
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        append_display(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      std::vector<const std::string*> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
      // Json keeps keys in insertion order, so they are sorted here; the pointers refer to keys
      // inside `v`, which must not change meanwhile.
      std::stable_sort(keys.begin(), keys.end(),
                       [](const std::string* a, const std::string* b) { return syncformat::cmp_utf16(*a, *b) < 0; });
      out.push_back('{');
      bool first = true;
      for (const std::string* k : keys) {
        if (!first) out.push_back(',');
        first = false;
        append_string_literal(out, *k);
        out.push_back(':');
        append_display(out, v.at(*k));
      }
      out.push_back('}');
      return;
    }
    default: out += "null"; return;
  }
}

// The picks of a finish request: per question nothing (unanswered) or its distinct indexes.
std::optional<std::vector<std::vector<std::int64_t>>> read_picks(const Json* picks) {
  // Any malformed part refuses the whole list. An empty array passes and is judged later against
  // the number of questions.
  if (picks == nullptr || !picks->is_array() || picks->size() > kPicksMax) return std::nullopt;
  std::vector<std::vector<std::int64_t>> out;
  out.reserve(picks->size());
  for (const Json& entry : *picks) {
    std::vector<std::int64_t> indexes;
    if (!entry.is_null()) {
      if (!entry.is_array() || entry.size() > kPicksPerEntryMax) return std::nullopt;
      for (const Json& i : entry) {
        const auto index = json_exact_i64(&i);
        if (!index || *index < 0 || *index > kPickIndexMax) return std::nullopt;
        // A repeated index is dropped, not refused: [2, 2, 0] becomes [2, 0].
        if (std::find(indexes.begin(), indexes.end(), *index) == indexes.end()) indexes.push_back(*index);
      }
    }
    out.push_back(std::move(indexes));
  }
  return out;
}

// Only a JSON true marks an option; 1 or "true" does not.
bool correct_option(const Json& option) {
  const Json* c = library_member(option, "is_correct");
  return c != nullptr && c->is_boolean() && c->get<bool>();
}

// `picks` must have one entry per question, as it is indexed unchecked; the finish job compares
// the sizes first. Points are added to `earned_total`, so the caller must start it at 0.
Json score_attempt(const std::vector<Json>& questions, const std::vector<std::vector<std::int64_t>>& picks,
                   std::int64_t& earned_total) {
  std::int64_t possible = 0;
  std::int64_t correct = 0;
  std::int64_t answered = 0;
  Json per_question = Json::array();
  for (std::size_t q = 0; q < questions.size(); ++q) {
    const Json& options = stored_question_options(questions[q]);
    const auto n = static_cast<std::int64_t>(options.size());
    std::vector<std::string> correct_ids;
    for (std::int64_t i = 0; i < n; ++i) {
      if (correct_option(options[static_cast<std::size_t>(i)])) correct_ids.push_back(std::to_string(i));
    }
    // A question without a marked option counts its first option as the answer.
    if (correct_ids.empty() && n >= 1) correct_ids.emplace_back("0");
    std::vector<std::string> picked;
    for (std::int64_t i : picks[q]) {
      // A pick past the last option is dropped, so a question with only such picks does not count
      // as answered.
      if (i < n) picked.push_back(std::to_string(i));
    }
    const AnswerPoints points = score_question_answer(stored_question_type(questions[q]), correct_ids, picked,
                                                      stored_question_select_count(questions[q]));
    Json entry = Json::object();
    entry["earned"] = points.earned;
    entry["possible"] = points.possible;
    entry["fullMarks"] = points.correct;
    per_question.push_back(std::move(entry));
    earned_total = common::sat_add(earned_total, points.earned);
    possible = common::sat_add(possible, points.possible);
    if (points.correct) ++correct;
    if (!picked.empty()) ++answered;
  }
  Json reply = Json::object();
  reply["kind"] = "ok";
  reply["earned"] = earned_total;
  reply["possible"] = possible;
  reply["correct"] = correct;
  reply["answered"] = answered;
  reply["perQuestion"] = std::move(per_question);
  return reply;
}

}  // namespace

std::string json_value_display_string(const Json& value) {
  std::string out;
  append_display(out, value);
  return out;
}

common::Result<std::optional<Json>, StoreError> library_test_detail(store::Connection& conn, const std::string& id) {
  const LibraryLiveness liveness = TELV_TRY(compute_library_liveness(conn));
  auto loaded = TELV_TRY(library_load_live_item(conn, "aiQuizzes", id, liveness));
  if (!loaded) return std::optional<Json>{};
  const Json& doc = *loaded;
  const LibraryFolderMap folders = library_folder_map(TELV_TRY(library_folder_tree(conn, liveness)));
  const std::string text = questions_text(doc);
  const std::vector<Json> items = library_parse_questions(text).value_or(std::vector<Json>{});
  Json images = Json::object();
  library_image_url("aiQuizzes", doc, images);

  const std::string title = json_map_str_or_empty(doc, "title");
  const std::string type = json_map_str_or_empty(doc, "testType") == "mock_exam" ? "mock_exam" : "quiz";
  auto parsed = syncformat::parse_json(text);
  // Normalized text keeps key order and spacing out of the fingerprint; text that is not JSON is
  // used as it stands.
  const std::string content = parsed ? json_value_display_string(*parsed) : text;
  // The separators mark where title, type and questions meet, so text moved from one part to the
  // next changes the input.
  const std::string fingerprint = library_content_fingerprint(title + '\x01' + type + '\x01' + content);

  std::string label_style = "letter";
  // The first question with a known style decides for the whole test; with none it stays "letter".
  for (const Json& q : items) {
    const std::string style = json_map_str_or_empty(q, "label_style");
    if (style == "letter" || style == "number") {
      label_style = style;
      break;
    }
  }
  const Json* listing = library_member(doc, "publishedListingId");
  const Json* hash = library_member(doc, "publishedContentHash");
  const bool published_current = listing != nullptr && !listing->is_null() && hash != nullptr && hash->is_string() &&
                                 hash->get_ref<const std::string&>() == fingerprint;

  Json detail = Json::object();
  detail["test"] = library_test_summary(id, doc, folders, text);
  detail["items"] = Json(items);
  detail["labelStyle"] = label_style;
  // Taken from the stored text itself, not its normalized form, by the same call the finish job
  // uses to compare.
  detail["version"] = library_questions_version(text);
  detail["images"] = std::move(images);
  detail["publishedCurrent"] = published_current;
  detail["fingerprint"] = fingerprint;
  return std::optional<Json>(std::move(detail));
}

common::Result<std::optional<Json>, StoreError> library_test_screen_job(store::Connection& conn,
                                                                        const std::string& id) {
  auto detail = TELV_TRY(library_test_detail(conn, id));
  const Json settings = TELV_TRY(read_user_settings(conn));
  if (!detail) return std::optional<Json>{};
  Json reply = Json::object();
  reply["detail"] = std::move(*detail);
  reply["passingPercent"] = common::json_get_whole_i64(settings, "passingPercent").value_or(kDefaultTestPassingPercent);
  return std::optional<Json>(std::move(reply));
}

common::Result<TestFinishOutcome, StoreError> library_test_finish_job(store::Connection& conn, const Json& body,
                                                                      const common::Clock& clock) {
  // The write lock is taken before the test is read, so two finishes at once cannot both read the
  // same attempt count and lose one.
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  // Read after the lock is held, so time spent waiting does not age the stamp.
  const std::int64_t now = clock.now_millis();
  // Refusals commit as well, with nothing written; a database error returns through TELV_TRY
  // without reaching the commit.
  auto finish = [&](TestFinishOutcome outcome) -> common::Result<TestFinishOutcome, StoreError> {
    TELV_TRY(tx.commit());
    return outcome;
  };

  if (!body.is_object()) return finish(TestFinishInvalidBody{});
  auto id = library_read_id(library_member(body, "id"));
  auto version = library_read_version(library_member(body, "version"));
  auto picks = read_picks(library_member(body, "picks"));
  if (!id || !version || !picks) return finish(TestFinishInvalidBody{});

  const LibraryLiveness liveness = TELV_TRY(compute_library_liveness(conn));
  auto loaded = TELV_TRY(library_load_live_item(conn, "aiQuizzes", *id, liveness));
  if (!loaded) return finish(TestFinishNotFound{});
  const Json& doc = *loaded;
  const Json* stored = library_member(doc, "questionsJson");
  if (stored == nullptr || !stored->is_string()) return finish(TestFinishChanged{});
  const auto& text = stored->get_ref<const std::string&>();
  if (library_questions_version(text) != *version) return finish(TestFinishChanged{});
  const std::vector<Json> questions = library_parse_questions(text).value_or(std::vector<Json>{});
  // score_attempt relies on this match. Questions that fail to parse count as none, so any picks
  // sent for them end here too.
  if (questions.size() != picks->size()) return finish(TestFinishChanged{});

  std::int64_t earned = 0;
  Json reply = score_attempt(questions, *picks, earned);
  // "bestCorrect" holds earned points, not the number of correct questions. With 7 stored and 5
  // earned it stays 7; with nothing stored it becomes 5.
  const auto stored_best = json_exact_i64(library_member(doc, "bestCorrect"));
  const std::int64_t best = stored_best ? std::max(*stored_best, earned) : earned;
  const std::int64_t attempts = common::sat_add(library_attempt_count(doc), 1);
  Json updated = library_updated_doc("aiQuizzes", doc, {{"attemptCount", attempts}, {"bestCorrect", best}}, now);
  // A failed write returns here, before the commit, so no reply reports an attempt that was not
  // stored.
  TELV_TRY(store::rows_put_merged(conn, "aiQuizzes", *id, std::move(updated)));
  reply["attemptCount"] = attempts;
  reply["bestCorrect"] = best;
  return finish(TestFinishScored{std::move(reply)});
}

}  // namespace telv::study
