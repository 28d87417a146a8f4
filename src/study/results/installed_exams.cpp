/*
 * Lists the exams that are active and have an imported bundle, and answers the membership
 * questions asked about them. Each row is joined with its bundle's version and checked against the
 * duel list, which is read once from the device settings before the query runs. content_find_exam
 * searches that same list, so an exam passes the same conditions there; the topic and subject
 * checks go straight to the content tables and do not ask whether the exam is installed. The JSON
 * helpers share one record form.
 */
#include "study/results/installed_exams.h"

#include "store/connection.h"
#include "store/store_functions.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace telv::study {
namespace {

// The duel list: the setting split at every ",", empty pieces dropped, nothing trimmed.
std::vector<std::string> duel_exam_ids(const std::optional<std::string>& setting) {
  std::vector<std::string> ids;
  if (!setting) return ids;
  std::size_t start = 0;
  // Equality is let in for a text that ends in a comma: the search from the end finds nothing, the
  // piece is empty and the loop stops. "a,,b," gives "a" and "b". A space after a comma stays part
  // of the id, so " b" does not match an exam "b".
  while (start <= setting->size()) {
    const std::size_t comma = setting->find(',', start);
    const std::size_t end = comma == std::string::npos ? setting->size() : comma;
    if (end > start) ids.push_back(setting->substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// Trims by Unicode whitespace, so a name made only of such characters counts as blank too.
bool blank(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  return u.trim().isEmpty();
}

}  // namespace

// The root locale keeps the result the same whatever the device language; under Turkish rules "i"
// would become a dotted capital.
std::string unicode_upper(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Uses the root locale like unicode_upper, so sort keys made from it do not depend on the device.
std::string unicode_lower(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Any failure, be it the setting, the statement, a step or a column, returns at once and drops the
// exams gathered so far.
common::Result<std::vector<InstalledExam>, store::StoreError> content_list_exams(store::Connection& conn) {
  auto setting = store::device_setting_get(conn, "duelExams");
  if (!setting) return common::fail(std::move(setting.error()));
  const std::vector<std::string> duels = duel_exam_ids(*setting);

  auto stmt = conn.prepare_cached(
      "SELECT e.id, e.code, e.name, e.short_name, e.label_style, e.display_order, b.version, b.major, b.minor "
      "FROM exams e JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0 "
      "WHERE e.is_active = 1 ORDER BY e.display_order ASC, e.code ASC");
  if (!stmt) return common::fail(std::move(stmt.error()));
  std::vector<InstalledExam> exams;
  for (;;) {
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    // False from a successful step means the rows are used up, which ends the loop normally.
    if (!*row) break;
    InstalledExam e;
    auto id = stmt->column_text(0);
    auto code = stmt->column_text(1);
    auto name = stmt->column_text(2);
    auto short_name = stmt->column_optional_text(3);
    auto label = stmt->column_optional_text(4);
    auto order = stmt->column_int64(5);
    auto version = stmt->column_int64(6);
    auto major = stmt->column_int64(7);
    auto minor = stmt->column_int64(8);
    // Gathers the nine column results as pointers, null where the read succeeded, and returns the
    // first error in column order. This has to come before the values are taken out below, since a
    // failed result holds none.
    for (const auto* err : {id ? nullptr : &id.error(), code ? nullptr : &code.error(), name ? nullptr : &name.error(),
                            short_name ? nullptr : &short_name.error(), label ? nullptr : &label.error(),
                            order ? nullptr : &order.error(), version ? nullptr : &version.error(),
                            major ? nullptr : &major.error(), minor ? nullptr : &minor.error()}) {
      if (err != nullptr) return common::fail(*err);
    }
    e.id = std::move(*id);
    e.code = std::move(*code);
    e.name = std::move(*name);
    // The fallback reads e.code and not the column result, whose text was moved away two lines
    // earlier; e.code must therefore be set first. A code "abc" without a usable short name gives
    // "ABC".
    e.short_name = (*short_name && !blank(**short_name)) ? std::move(**short_name) : unicode_upper(e.code);
    // A missing or unknown style becomes "letter", so readers have just two values to handle.
    e.label_style = (*label && **label == "number") ? "number" : "letter";
    e.display_order = *order;
    e.version = *version;
    e.major = *major;
    e.minor = *minor;
    // The duel setting is matched against the exam's id, not its code.
    e.pvp_enabled = std::find(duels.begin(), duels.end(), e.id) != duels.end();
    exams.push_back(std::move(e));
  }
  return exams;
}

// Builds the whole list and moves the match out of it, so an unreadable row of another exam makes
// this lookup fail as well.
common::Result<std::optional<InstalledExam>, store::StoreError> content_find_exam(store::Connection& conn,
                                                                                  std::string_view exam_id) {
  auto exams = TELV_TRY(content_list_exams(conn));
  for (auto& e : exams) {
    if (e.id == exam_id) return std::optional<InstalledExam>(std::move(e));
  }
  return std::optional<InstalledExam>{};
}

common::Result<std::optional<std::string>, store::StoreError> content_topic_subject(store::Connection& conn,
                                                                                    std::string_view exam_id,
                                                                                    std::string_view topic_id) {
  // The join ties the topic to the exam through its subject; a topic of another exam gives no row
  // and hence nothing.
  auto stmt = TELV_TRY(conn.prepare_cached(
      "SELECT t.subject_id FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE t.id = ?1 AND s.exam_id = ?2"));
  stmt.bind(1, topic_id).bind(2, exam_id);
  if (!TELV_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(TELV_TRY(stmt.column_text(0)));
}

common::Result<bool, store::StoreError> content_subject_in_exam(store::Connection& conn, std::string_view exam_id,
                                                                std::string_view subject_id) {
  auto stmt = TELV_TRY(conn.prepare_cached("SELECT 1 FROM subjects WHERE id = ?1 AND exam_id = ?2 LIMIT 1"));
  stmt.bind(1, subject_id).bind(2, exam_id);
  // Whether a row came back is itself the answer, and an error passes through unchanged.
  return stmt.step();
}

Json exam_record_json(const InstalledExam& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["code"] = e.code;
  o["name"] = e.name;
  o["shortName"] = e.short_name;
  o["labelStyle"] = e.label_style;
  o["pvpEnabled"] = e.pvp_enabled;
  o["version"] = e.version;
  o["major"] = e.major;
  o["minor"] = e.minor;
  o["displayOrder"] = e.display_order;
  return o;
}

void serialize_exam_entry(Json& object, const std::optional<InstalledExam>& exam) {
  object["exam"] = exam ? exam_record_json(*exam) : Json(nullptr);
}

Json exam_records_json_array(const std::vector<InstalledExam>& exams) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json a = Json::array();
  for (const auto& e : exams) a.push_back(exam_record_json(e));
  return a;
}

}  // namespace telv::study
