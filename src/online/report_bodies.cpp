/*
 * Checks the JSON of a report and builds a new object from it, so a member reaches the result only
 * when it is picked by name. Both builders work alike: a missing or malformed required member ends
 * in nullopt, while an optional one that cannot be used is left out and the report still goes on.
 * The small readers at the top give both builders the same rules for absent members, wrong kinds
 * and lengths.
 */
#include "online/report_bodies.h"

#include "content/bundle_manifest.h"
#include "study/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace telv::online {
namespace {

using Json = nlohmann::ordered_json;

// The limits use different units and have different effects. The three Chars limits count code
// points and cut the text; kAnchorBytes counts bytes of serialized JSON, and an anchor above it is
// dropped whole; kSelectedOptions ends the list.
constexpr std::size_t kCommentChars = 1000;
constexpr std::size_t kPageLabelChars = 120;
constexpr std::size_t kQuoteChars = 500;
constexpr std::size_t kAnchorBytes = 2000;
constexpr std::size_t kSelectedOptions = 10;

// The size is written out, so it must change together with the list: a larger size without a new
// text would add an empty entry, and an empty reason would then be accepted.
constexpr std::array<std::string_view, 7> kQuestionReasons{
    "wrong_answer_key", "multiple_or_no_answer", "typo_or_formatting", "confusing_wording",
    "explanation_problem", "image_problem", "other"};
constexpr std::array<std::string_view, 7> kHandoutReasons{
    "typo_or_wording", "factual_error", "math_or_formula", "figure_problem", "formatting_layout", "confusing", "other"};

// The pointer leads into `body` and is valid only while that object lives unchanged. A member that
// is present with the value null gives a non-null pointer, so callers still test the kind.
const Json* report_member(const Json& body, std::string_view key) {
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

const std::string* report_text_member(const Json& body, std::string_view key) {
  const Json* v = report_member(body, key);
  // get_ref throws when the kind does not match, so is_string has to come first. The text is not
  // copied.
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON integer that fits int64, the same rule a bundle's manifest follows.
std::optional<std::int64_t> integer_member(const Json& body, std::string_view key) {
  return content::bundle_integer(body, key);
}

// Trimmed and cut to `chars` code points; empty when absent or not text.
std::string trimmed_cut(const Json& body, std::string_view key, std::size_t chars) {
  const std::string* text = report_text_member(body, key);
  if (text == nullptr) return {};
  // Trimming comes before cutting so that leading spaces do not use up the limit: "  abcd" cut to
  // 3 gives "abc", not "  a".
  return study::first_code_points(study::trim_unicode_white_space(*text), chars);
}

// Trimmed text of 1 to `max_chars` characters, each a lower-case ASCII letter or a digit.
std::optional<std::string> token_member(const Json& body, std::string_view key, std::size_t max_chars) {
  const std::string* text = report_text_member(body, key);
  if (text == nullptr) return std::nullopt;
  std::string t = study::trim_unicode_white_space(*text);
  // An overlong token is refused, not cut as free text is, since a shortened hash would no longer
  // match anything. size() counts bytes, which equals characters for every value that passes the
  // ASCII test below.
  if (t.empty() || t.size() > max_chars) return std::nullopt;
  const bool plain = std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  if (!plain) return std::nullopt;
  return t;
}

bool one_of(std::string_view value, const auto& list) {
  // The comparison is exact: "Other" or "other " is not a known reason.
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool is_question_report_reason(std::string_view reason) { return one_of(reason, kQuestionReasons); }
bool is_handout_report_reason(std::string_view reason) { return one_of(reason, kHandoutReasons); }

std::optional<Json> question_report_body(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const std::string* reason = report_text_member(body, "reason");
  const std::string* question = report_text_member(body, "questionId");
  const std::string* exam = report_text_member(body, "examId");
  const auto version = integer_member(body, "contentVersion");
  if (reason == nullptr || !is_question_report_reason(*reason)) return std::nullopt;
  // The limit is 1 to 64 bytes, not code points, and these ids are taken as sent, without
  // trimming.
  const auto sized = [](const std::string* t) { return t != nullptr && !t->empty() && t->size() <= 64; };
  if (!sized(question) || !sized(exam) || !version) return std::nullopt;

  // ordered_json keeps insertion order, so the order of this list and of the assignments after it
  // is the order of the keys that go out.
  Json out{{"question_id", *question}, {"exam_id", *exam}, {"content_version", *version}, {"reason", *reason}};
  if (std::string comment = trimmed_cut(body, "comment", kCommentChars); !comment.empty()) out["comment"] = comment;
  if (const std::string* topic = report_text_member(body, "topicId")) out["topic_id"] = *topic;
  Json picked = Json::array();
  if (const Json* ids = report_member(body, "selectedOptionIds"); ids != nullptr && ids->is_array()) {
    // The first ten texts count; elements of other kinds are skipped, not counted.
    for (const Json& id : *ids) {
      if (picked.size() == kSelectedOptions) break;
      if (id.is_string()) picked.push_back(id);
    }
  }
  if (!picked.empty()) {
    // The first pick must be copied out before the array is moved from. Picks "b" and "d" give
    // selected_option_id "b" and selected_option_ids ["b", "d"].
    out["selected_option_id"] = picked.front();
    out["selected_option_ids"] = std::move(picked);
  }
  // The key is left out unless a real boolean came, so an unknown result stays distinct from
  // false.
  if (const Json* was = report_member(body, "wasCorrect"); was != nullptr && was->is_boolean()) out["was_correct"] = *was;
  return out;
}

std::optional<Json> handout_report_body(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const std::string* reason = report_text_member(body, "reason");
  if (reason == nullptr || !is_handout_report_reason(*reason)) return std::nullopt;
  const std::string* handout_text = report_text_member(body, "handoutId");
  if (handout_text == nullptr) return std::nullopt;
  // The length is judged after trimming, and the trimmed id is the one sent on.
  const std::string handout = study::trim_unicode_white_space(*handout_text);
  if (handout.empty() || handout.size() > 64) return std::nullopt;
  const auto block = token_member(body, "blockId", 16);
  const auto block_hash = token_member(body, "blockHash", 32);
  const auto doc_hash = token_member(body, "docHash", 32);
  const auto version = integer_member(body, "contentVersion");
  const std::string* target = report_text_member(body, "target");
  if (!block || !block_hash || !doc_hash || !version || *version < 0) return std::nullopt;
  if (target == nullptr || (*target != "page" && *target != "text")) return std::nullopt;
  const bool on_text = *target == "text";
  std::string quote;
  if (on_text) {
    // An absent quote, one that is not text and one of only white space all come back empty, so
    // this one test refuses all three. A report on a whole page ignores any quote.
    quote = trimmed_cut(body, "quote", kQuoteChars);
    if (quote.empty()) return std::nullopt;
  }
  // Unlike wasCorrect above, this member is always sent: a missing or non-boolean value goes out
  // as false.
  const Json* online = report_member(body, "online");

  Json out{{"handout_id", handout},
           {"block_id", *block},
           {"block_hash", *block_hash},
           {"doc_hash", *doc_hash},
           {"content_version", *version},
           {"online", online != nullptr && online->is_boolean() && online->get<bool>()},
           {"target", *target},
           {"reason", *reason}};
  if (std::string comment = trimmed_cut(body, "comment", kCommentChars); !comment.empty()) out["comment"] = comment;
  if (std::string label = trimmed_cut(body, "pageLabel", kPageLabelChars); !label.empty()) out["page_label"] = label;
  if (on_text) {
    out["quote"] = quote;
    // A large or foreign anchor is dropped rather than refusing the report it came with.
    if (const Json* anchor = report_member(body, "anchor"); anchor != nullptr && anchor->is_object()) {
      // The size is that of the compact dump, so spacing in the incoming JSON does not count. An
      // anchor of exactly 2000 bytes is kept.
      if (anchor->dump().size() <= kAnchorBytes) out["anchor"] = *anchor;
    }
  }
  return out;
}

}  // namespace telv::online
