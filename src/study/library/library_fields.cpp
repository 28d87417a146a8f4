/*
 * Checks and converts the fields of library items between request JSON and stored documents.
 * Incoming questions pass two stages: parsing refuses a wrong shape without a message, and
 * validation then returns a text for the user when the content breaks a rule. Accepted questions
 * are written in the stored form. Other helpers normalise titles and subjects, make card ids and
 * content versions, and stamp edits and deletions. Loading an item treats dead, absent and
 * unreadable documents alike, as no item.
 */
#include "study/library/library_fields.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/json_numbers.h"
#include "common/saturating.h"
#include "common/slug.h"
#include "common/uuid.h"
#include "store/store_functions.h"
#include "study/common/synced_time.h"
#include "study/common/unicode_text.h"
#include "study/common/values.h"
#include "syncformat/blob_refs.h"
#include "syncformat/utf16_order.h"

#include <fmt/format.h>

#include <algorithm>

namespace telv::study {
namespace {

// The two id limits count bytes, while the subject, stem, explanation and option limits count
// UTF-16 units.
constexpr std::size_t kIdMax = 100;
// Leaves room for ids made by library_new_card_id: a 100-byte deck id plus "-c", up to 20
// characters of order, a hyphen and up to 14 random digits comes to 137.
constexpr std::size_t kCardIdMax = 200;
constexpr std::size_t kSubjectMax = 120;
constexpr std::size_t kStemMax = 8000;
constexpr std::size_t kExplanationMax = 12000;
constexpr std::size_t kOptionTextMax = 2000;
constexpr std::size_t kOptionsMax = 10;
constexpr std::size_t kOptionsMin = 2;

std::optional<std::string> slug_text(const Json* value, std::size_t max) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  // The empty text is refused here, so an id field holding "" is invalid and not the same as no
  // id.
  if (s.empty() || s.size() > max || !common::is_slug(s)) return std::nullopt;
  return s;
}

bool is_blank(std::string_view s) { return trim_unicode_white_space(s).empty(); }

// A test picture: none for missing, null or ""; a file name filed under the test, else invalid.
FieldRead<std::string> read_picture(const Json* value, std::string_view test_id) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return common::fail(InvalidField{});
  const auto& s = value->get_ref<const std::string&>();
  if (s.empty()) return std::optional<std::string>{};
  // The name must be the test id, a slash and something accepted as a file name. For test "t1",
  // "t10/a.png" fails because the character after the prefix is "0". The length test comes first
  // so that the index after the prefix is within the text.
  if (!syncformat::is_externalisable_file_name(s) || s.size() <= test_id.size() ||
      s.compare(0, test_id.size(), test_id) != 0 || s[test_id.size()] != '/') {
    return common::fail(InvalidField{});
  }
  return std::optional<std::string>(s);
}

// Checks the shape only. An option with neither text nor picture passes here and is refused later
// by library_validate_question, with a message.
std::optional<TestOptionInput> parse_option(const Json& o, std::string_view test_id) {
  if (!o.is_object()) return std::nullopt;
  auto text = library_read_text(library_member(o, "text"), kOptionTextMax);
  const Json* correct = library_member(o, "isCorrect");
  auto image = read_picture(library_member(o, "image"), test_id);
  // "isCorrect" has no default: an absent value or a number such as 1 makes the option invalid.
  if (!text || correct == nullptr || !correct->is_boolean() || !image) return std::nullopt;
  return TestOptionInput{std::move(*text), correct->get<bool>(), std::move(*image)};
}

// One bad field or option rejects the whole question. `test_id` is needed because the pictures
// must be filed under that test.
std::optional<TestQuestionInput> parse_question(const Json& q, std::string_view test_id) {
  if (!q.is_object()) return std::nullopt;
  TestQuestionInput out;
  const Json* type = library_member(q, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  out.type = type->get<std::string>();
  if (out.type != "single" && out.type != "sata" && out.type != "select_n") return std::nullopt;
  const Json* options = library_member(q, "options");
  // Only the upper limit is enforced here; too few options is left to validation, which can tell
  // the user.
  if (options == nullptr || !options->is_array() || options->size() > kOptionsMax) return std::nullopt;
  const Json* stem = library_member(q, "stem");
  // Tested separately because library_read_text would take an absent or null stem as empty text.
  // The explanation may be absent.
  if (stem == nullptr || !stem->is_string()) return std::nullopt;
  auto stem_text = library_read_text(stem, kStemMax);
  auto explanation = library_read_text(library_member(q, "explanation"), kExplanationMax);
  auto stem_image = read_picture(library_member(q, "stemImage"), test_id);
  auto explanation_image = read_picture(library_member(q, "explanationImage"), test_id);
  if (!stem_text || !explanation || !stem_image || !explanation_image) return std::nullopt;
  out.stem = std::move(*stem_text);
  out.explanation = std::move(*explanation);
  out.stem_image = std::move(*stem_image);
  out.explanation_image = std::move(*explanation_image);
  for (const Json& o : *options) {
    auto option = parse_option(o, test_id);
    if (!option) return std::nullopt;
    out.options.push_back(std::move(*option));
  }
  // For the other types "selectN" is ignored. An absent or non-integer value leaves the optional
  // empty, which validation later reads as 0 and refuses.
  if (out.type == "select_n") out.select_n = json_exact_i64(library_member(q, "selectN"));
  return out;
}

// Example: 71 gives "z" for the remainder 35, then "1" in front, so "1z". There is no padding; the
// largest 32-bit value takes seven digits.
std::string base36(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The test stands at the end so that 0 gives "0" instead of an empty text.
  do {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

}  // namespace

// The result points into `object` and is valid only while that value lives unchanged. A null
// pointer stands for an absent member, while a member holding JSON null gives a valid pointer.
const Json* library_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A kind other than the two named gets the set of dead tests, so a new kind needs its own branch.
// The reference belongs to `liveness` and must not outlive it.
const std::set<std::string>& library_dead_ids(const LibraryLiveness& liveness, std::string_view kind) {
  return kind == "libraryFolders"   ? liveness.dead_folders
         : kind == "flashcardDecks" ? liveness.dead_decks
                                    : liveness.dead_tests;
}

std::string json_map_str_or_empty(const Json& object, std::string_view key) {
  const Json* v = library_member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::int64_t> json_map_opt_i64(const Json& object, std::string_view key) {
  return common::json_finite_number_as_i64(library_member(object, key));
}

Json json_map_opt_string(const Json& object, std::string_view key) {
  const Json* v = library_member(object, key);
  return v != nullptr && v->is_string() ? *v : Json(nullptr);
}

std::int64_t library_floor_second(std::int64_t ms) {
  // The division rounds down, also below zero: 1999 becomes 1000 and -1 becomes -1000. The
  // saturating product matters close to the int64 minimum, where the rounded-down second lies
  // outside the range.
  return common::sat_mul(common::floor_div(ms, 1000), 1000);
}

std::optional<std::string> library_read_id(const Json* value) { return slug_text(value, kIdMax); }

// Three outcomes: absent or null is success with no id, a valid slug is success with the id, and
// everything else is an error.
FieldRead<std::string> library_read_opt_id(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  auto id = library_read_id(value);
  if (!id) return common::fail(InvalidField{});
  return id;
}

std::optional<std::string> library_read_card_id(const Json* value) { return slug_text(value, kCardIdMax); }

// Trims the title and turns every inner run of white space into one plain space: "  a \t b "
// becomes "a b".
common::Result<std::string, InvalidField> library_normalize_title(const Json* value, std::size_t max) {
  if (value == nullptr || !value->is_string()) return common::fail(InvalidField{});
  const auto& s = value->get_ref<const std::string&>();
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = utf8_decode_at(s, i, len);
    if (is_unicode_white_space(c)) {
      // A space is only remembered here and written before the next visible character, so trailing
      // white space disappears. While nothing has been written, it is not even remembered, which
      // drops the leading part.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s, i, len);
    }
    // The decoder reports the length of the character it read, and the loop relies on that length
    // to move on.
    i += len;
  }
  // Measured after the clean-up, so surplus spaces do not count against the limit and a title of
  // white space alone is refused as empty.
  const std::size_t units = syncformat::utf16_length(out);
  if (units < 1 || units > max) return common::fail(InvalidField{});
  return out;
}

common::Result<std::string, InvalidField> library_read_text(const Json* value, std::size_t max) {
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return common::fail(InvalidField{});
  const auto& s = value->get_ref<const std::string&>();
  // Counts UTF-16 units: a character outside the basic plane counts as two, though it takes four
  // bytes in UTF-8. The text itself is returned unchanged.
  if (syncformat::utf16_length(s) > max) return common::fail(InvalidField{});
  return s;
}

std::optional<std::string> library_read_version(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  // 32 hex digits is the length that library_questions_version produces. Upper case is accepted
  // too and returned as given, whereas the produced versions are lower case.
  if (s.size() != 32) return std::nullopt;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return s;
}

// Blank names and any casing of "general" lead to the one name "General"; other names are only
// trimmed.
std::string library_subject_display_name(std::string_view name) {
  std::string trimmed = trim_unicode_white_space(name);
  std::string lower = trimmed;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (trimmed.empty() || lower == "general") return "General";
  return trimmed;
}

common::Result<LibrarySubject, InvalidField> library_read_subject(const Json& body) {
  const Json* name = library_member(body, "subjectName");
  if (name == nullptr || !name->is_string()) return common::fail(InvalidField{});
  LibrarySubject out;
  out.name = library_subject_display_name(name->get_ref<const std::string&>());
  if (syncformat::utf16_length(out.name) > kSubjectMax) return common::fail(InvalidField{});
  const Json* id = library_member(body, "subjectId");
  if (id != nullptr && !id->is_null()) {
    if (!id->is_string() || !common::is_uuid_text(id->get_ref<const std::string&>())) {
      return common::fail(InvalidField{});
    }
    out.id = id->get<std::string>();
  }
  // The general subject carries no id. This comes after the id check, so a malformed id is refused
  // even together with "General".
  if (out.name == "General") out.id.reset();
  return out;
}

// All or nothing: one invalid question discards the whole list. An empty array is valid and gives
// an empty list.
std::optional<std::vector<TestQuestionInput>> library_parse_test_questions(const Json& items,
                                                                           std::string_view test_id) {
  if (!items.is_array()) return std::nullopt;
  std::vector<TestQuestionInput> out;
  out.reserve(items.size());
  for (const Json& q : items) {
    auto question = parse_question(q, test_id);
    if (!question) return std::nullopt;
    out.push_back(std::move(*question));
  }
  return out;
}

// Returns the message for the first broken rule, or nothing when the question may be stored. It
// does not test the upper option limit, which parsing has already enforced.
std::optional<std::string> library_validate_question(const TestQuestionInput& q) {
  // A picture can stand in for the text, for the stem here and for the options below.
  if (is_blank(q.stem) && !q.stem_image) return "Write the question stem.";
  if (q.options.size() < kOptionsMin) return fmt::format("Use {}\u2013{} options.", kOptionsMin, kOptionsMax);
  for (const auto& o : q.options) {
    if (is_blank(o.text) && !o.image) return "Every option needs text or an image.";
  }
  const auto correct =
      static_cast<std::int64_t>(std::count_if(q.options.begin(), q.options.end(), [](const auto& o) { return o.is_correct; }));
  if (q.type == "sata" && correct < 1) return "Mark at least one correct option.";
  if (q.type == "single" && correct != 1) return "Mark exactly one correct option.";
  if (q.type == "select_n") {
    const std::int64_t n = q.select_n.value_or(0);
    // At least one option has to be wrong, so four options allow N from 1 to 3. The minimum of two
    // options checked above keeps this upper bound at 1 or more.
    const auto m = static_cast<std::int64_t>(q.options.size()) - 1;
    if (n < 1 || n > m) return fmt::format("N must be between 1 and {}.", m);
    if (correct != n) return fmt::format("Mark exactly {} correct option{}.", n, n == 1 ? "" : "s");
  }
  return std::nullopt;
}

// Gives an array with one stored object per question, despite the singular name. All questions get
// the same label style.
Json library_stored_question(const std::vector<TestQuestionInput>& questions, std::string_view label_style) {
  Json out = Json::array();
  for (const auto& q : questions) {
    Json r = Json::object();
    r["stem"] = q.stem;
    r["explanation"] = q.explanation;
    Json options = Json::array();
    for (const auto& o : q.options) {
      Json option = {{"text", o.text}, {"is_correct", o.is_correct}};
      if (o.image) option["image"] = *o.image;
      options.push_back(std::move(option));
    }
    r["options"] = std::move(options);
    // "single" is not written, so a stored question without a "type" member is a single-choice
    // one. Pictures are likewise written only when present.
    if (q.type != "single") r["type"] = q.type;
    if (q.type == "select_n" && q.select_n) r["select_n"] = *q.select_n;
    r["label_style"] = label_style;
    if (q.stem_image) r["stemImage"] = *q.stem_image;
    if (q.explanation_image) r["explanationImage"] = *q.explanation_image;
    out.push_back(std::move(r));
  }
  return out;
}

std::string library_new_card_id(std::string_view deck_id, std::int64_t sort_order, common::RandomSource& random) {
  // Keeps the low 32 bits of each draw. Separate statements fix which draw comes first, so a given
  // random source yields the same id again.
  const auto b1 = static_cast<std::uint32_t>(random.next_u64());
  const auto b2 = static_cast<std::uint32_t>(random.next_u64());
  return fmt::format("{}-c{}-{}{}", deck_id, sort_order, base36(b1), base36(b2));
}

// Keeps the whole document and marks it as deleted; both times get the same stamp.
Json library_tombstone(const Json& document, std::int64_t stamp) {
  Json out = document;
  out["deletedAt"] = stamp;
  out["updatedAt"] = stamp;
  return out;
}

// The new stamp depends on the stored "updatedAt" as well as on the clock, so callers should pass
// the document as stored, before changing it.
std::int64_t library_next_stamp(const Json& stored, std::int64_t now) {
  return edit_stamp_after(synced_time_ms(library_member(stored, "updatedAt")), now);
}

Json library_updated_doc(std::string_view kind, const Json& stored, const LibraryFields& fields, std::int64_t now) {
  Json out = stored;
  // Editing clears the deletion mark, except on flashcards, whose "deletedAt" stays as stored
  // unless `fields` sets it.
  if (kind != "flashcards") out["deletedAt"] = nullptr;
  for (const auto& [key, value] : fields) out[key] = value;
  // Written last and computed from `stored`, so an "updatedAt" among the fields can neither
  // survive nor influence the stamp.
  out["updatedAt"] = library_next_stamp(stored, now);
  return out;
}

// An empty optional means there is no live item to work on; an error is kept for a store that
// failed.
common::Result<std::optional<Json>, store::StoreError> library_load_live_item(store::Connection& conn,
                                                                              std::string_view kind,
                                                                              const std::string& id,
                                                                              const LibraryLiveness& liveness) {
  const std::set<std::string>& dead = library_dead_ids(liveness, kind);
  // Decided from the liveness sets before the store is read, so a dead id costs no query.
  if (dead.contains(id)) return std::optional<Json>{};
  auto row = store::rows_get(conn, kind, id);
  if (!row) {
    // A stored document that does not parse is no document.
    if (row.error().kind == store::StoreError::Kind::Json) return std::optional<Json>{};
    return common::fail(std::move(row.error()));
  }
  if (!*row || !(*row)->data.is_object()) return std::optional<Json>{};
  return std::optional<Json>(std::move((*row)->data));
}

// Uses the first 16 of the digest's 32 bytes, written as 32 hex digits. The hash covers the exact
// text, so a different key order or spacing gives another version even when the questions mean the
// same.
std::string library_questions_version(std::string_view questions_json) {
  const auto digest = common::sha256(common::as_bytes(questions_json));
  return common::hex_lower(common::ByteView(digest.data(), 16));
}

std::int64_t library_attempt_count(const Json& document) {
  // An absent count or one that is not an exact integer reads as 0.
  return json_exact_i64(library_member(document, "attemptCount")).value_or(0);
}

}  // namespace telv::study
