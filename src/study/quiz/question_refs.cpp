/*
 * Turns three JSON shapes of a question reference into one checked QuestionRef, and a reference
 * back into JSON or a path. Each reader finds the form by its text in kForms, takes a position
 * from 0 to 299 and ends in make_ref, which holds the id to that form's length limit. The readers
 * differ in their key names and in whether the position is decimal text or a JSON integer. A
 * failed check gives nothing, without saying which one it was.
 */
#include "study/quiz/question_refs.h"

#include "common/slug.h"

#include <array>
#include <string_view>

namespace telv::study {
namespace {

using Json = nlohmann::ordered_json;

struct FormInfo {
  QuestionRef::Form form;
  std::string_view name;      // "from" / "source" text
  std::string_view tutor_key;  // the tutor body's id key
  // Counted in bytes, since ref_id compares it with the string's size.
  std::size_t max_id;
};

constexpr std::array<FormInfo, 3> kForms{{
    {QuestionRef::Form::quiz, "quiz", "quizId", 100},
    {QuestionRef::Form::session, "session", "sessionId", 160},
    {QuestionRef::Form::mistake, "mistake", "questionId", 64},
}};

// The match is exact, so "Quiz" finds nothing. The result points into the constant table and stays
// valid.
const FormInfo* form_named(const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& f : kForms) {
    if (f.name == text) return &f;
  }
  return nullptr;
}

const FormInfo& form_info(QuestionRef::Form form) {
  for (const auto& f : kForms) {
    if (f.form == form) return f;
  }
  return kForms[0];
}

// The result points into body, so it must not outlive it. A key set to null still gives a pointer;
// the type checks of the callers refuse it.
const Json* ref_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> ref_id(const Json* value, std::size_t max_bytes) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || text.size() > max_bytes || !common::is_slug(text)) return std::nullopt;
  return text;
}

// Decimal digits with at most one leading "+"; the value must be a position we ask about.
std::optional<std::int64_t> decimal_index(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Any value past the largest index is refused, so stopping there cannot overflow.
    n = n * 10 + (c - '0');
    // "299" runs through 2, 29 and 299 and passes; "300" is refused at its third digit. Leading
    // zeros add nothing, so "007" is 7.
    if (n > kMaxQuestionRefIndex) return std::nullopt;
  }
  return n;
}

std::optional<QuestionRef> make_ref(const FormInfo& form, std::int64_t index, const Json* id_value) {
  auto id = ref_id(id_value, form.max_id);
  if (!id) return std::nullopt;
  // A mistake is named by its question id alone. Fixing its index at 0 makes two references to the
  // same question compare equal whatever position came in.
  return QuestionRef{form.form, form.form == QuestionRef::Form::mistake ? 0 : index, std::move(*id)};
}

}  // namespace

std::optional<QuestionRef> read_ask_question_request(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  // Required for a mistake too, although make_ref then replaces it with 0.
  auto index = decimal_index(ref_member(body, "i"));
  if (!index) return std::nullopt;
  const Json* from = ref_member(body, "from");
  const FormInfo* form = from != nullptr ? form_named(*from) : nullptr;
  if (form == nullptr) return std::nullopt;
  return make_ref(*form, *index, ref_member(body, "src"));
}

std::optional<QuestionRef> read_tutor_ask_request(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json* index = ref_member(body, "index");
  // Only an integer as written: 5.0 and 5e0 are floats, a negative one is refused by range.
  if (index == nullptr || !(index->is_number_integer())) return std::nullopt;
  std::int64_t n = 0;
  // Compared while still unsigned, so a value beyond the signed range is refused before it is
  // converted.
  if (index->is_number_unsigned()) {
    const auto u = index->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxQuestionRefIndex)) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else {
    n = index->get<std::int64_t>();
    if (n < 0 || n > kMaxQuestionRefIndex) return std::nullopt;
  }
  const Json* source = ref_member(body, "source");
  const FormInfo* form = source != nullptr ? form_named(*source) : nullptr;
  if (form == nullptr) return std::nullopt;
  // The id key depends on the form: with source "session" only "sessionId" is read, and a "quizId"
  // beside it is ignored.
  return make_ref(*form, n, ref_member(body, std::string(form->tutor_key).c_str()));
}

std::string ask_question_back_path(const QuestionRef& ref) {
  switch (ref.form) {
    case QuestionRef::Form::quiz: return "/quiz/" + ref.id;
    case QuestionRef::Form::session: return "/quiz/session/" + ref.id;
    case QuestionRef::Form::mistake: return "/review/mistakes?q=" + ref.id;
  }
  return {};
}

Json question_ref_json(const QuestionRef& ref) {
  return Json{{"from", std::string(form_info(ref.form).name)}, {"index", ref.index}, {"id", ref.id}};
}

std::optional<QuestionRef> question_ref_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* from = ref_member(value, "from");
  const FormInfo* form = from != nullptr ? form_named(*from) : nullptr;
  const Json* index = ref_member(value, "index");
  if (form == nullptr || index == nullptr || !index->is_number_integer()) return std::nullopt;
  // An unsigned value too large for the signed type turns negative here (18446744073709551615
  // becomes -1), so the range test below refuses it as well.
  const auto n = index->get<std::int64_t>();
  if (n < 0 || n > kMaxQuestionRefIndex) return std::nullopt;
  return make_ref(*form, n, ref_member(value, "id"));
}

}  // namespace telv::study
