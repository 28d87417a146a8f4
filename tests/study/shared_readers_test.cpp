/*
 * Checks the small readers that turn stored exam, settings and answer data into values for other
 * study code. The database tests put rows into the fixture's own account database, call a reader
 * and compare the result, and later steps in a test build on the rows left by earlier ones. The
 * readers treat bad data differently: a wrongly typed column makes the exam list fail, while
 * settings, the version map and question ids fall back to empty values or skip the entry.
 */
#include "study/results/installed_exams.h"
#include "study/results/question_id.h"
#include "study/settings/user_settings.h"

#include "content_fixture.h"

using namespace telv::study;
using namespace telv::study::testing;
using Json = nlohmann::ordered_json;

namespace {
// Gives the database tests a suite name of their own. The test without a database uses
// SharedReadersPure, because gtest does not allow TEST and TEST_F in one suite.
class SharedReaders : public StudyDb {};
}  // namespace

TEST_F(SharedReaders, InstalledExamsListRules) {
  // Three of the six exams should be listed: "zero" has bundle version 0, "off" is inactive and
  // "none" has no bundle. The rest carry the odd spellings checked below, such as a blank short
  // name, which gives way to the upper-cased code, and 'Number', which is not accepted as
  // 'number'.
  exec(R"sql(
INSERT INTO exams(id, code, name, display_order, is_active, short_name, label_style) VALUES
  ('a', 'rn', 'Nurse', 2, 1, '  ', 'Number'),
  ('b', 'lpn', 'Practical', 2, 1, ' L P ', 'number'),
  ('c', 'zero', 'Zero', 0, 1, NULL, NULL),
  ('d', 'off', 'Inactive', 0, 0, NULL, NULL),
  ('e', 'none', 'No bundle', 0, 1, NULL, NULL),
  ('f', 'stra'||char(223)||'e', 'Street', 9, 1, '', NULL);
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 4, 1, 2), ('lpn', 2, 0, 1), ('zero', 0, 0, 0),
  ('off', 5, 0, 0), ('strasse', 1, 0, 0);
INSERT INTO device_settings(key, value) VALUES ('duelExams', 'a, b');
)sql");
  // The ß code has no bundle under its own code yet.
  exec("UPDATE bundles_imported SET exam_code = 'stra'||char(223)||'e' WHERE exam_code = 'strasse'");
  auto exams = content_list_exams(db_);
  ASSERT_TRUE(exams.has_value());
  ASSERT_EQ(exams->size(), 3u);
  EXPECT_EQ((*exams)[0].code, "lpn");  // equal display order: by code
  EXPECT_EQ((*exams)[1].code, "rn");
  EXPECT_EQ((*exams)[0].short_name, " L P ");
  EXPECT_EQ((*exams)[1].short_name, "RN");
  EXPECT_EQ((*exams)[2].short_name, "STRASSE");  // the full upper-case mapping
  EXPECT_EQ((*exams)[0].label_style, "number");
  EXPECT_EQ((*exams)[1].label_style, "letter");
  EXPECT_TRUE((*exams)[1].pvp_enabled);   // "a"
  EXPECT_FALSE((*exams)[0].pvp_enabled);  // " b" is not "b"
  EXPECT_EQ(exam_record_json((*exams)[1]).dump(),
            R"({"id":"a","code":"rn","name":"Nurse","shortName":"RN","labelStyle":"letter","pvpEnabled":true,)"
            R"("version":4,"major":1,"minor":2,"displayOrder":2})");
  EXPECT_EQ(exam_records_json_array(*exams).size(), 3u);

  // A column of the wrong storage class fails the whole list.
  exec("UPDATE bundles_imported SET major = 'x' WHERE exam_code = 'rn'");
  EXPECT_FALSE(content_list_exams(db_).has_value());
}

TEST_F(SharedReaders, UserSettingsAndVersionMap) {
  EXPECT_EQ(read_user_settings(db_).value(), Json::object());
  ASSERT_TRUE(telv::store::rows_put(db_, "userSettings", "1", Json::parse(R"({"row":[1]})")).has_value());
  // An array under "row" reads the same as having no settings at all.
  EXPECT_EQ(read_user_settings(db_).value(), Json::object());
  ASSERT_TRUE(telv::store::rows_put(db_, "userSettings", "1", Json::parse(R"({"row":{"theme":"dark"}})")).has_value());
  EXPECT_EQ(read_user_settings(db_).value().dump(), R"({"theme":"dark"})");

  // Just "a" survives, with its second stamp. The others have a fractional type, a text stamp, a
  // numeric name, a value one above the signed 64-bit maximum, or are no object.
  const Json versions = Json::parse(R"([{"fieldName":"a","updatedAt":1000},{"fieldName":"b","updatedAt":2000.0},
    {"fieldName":"c","updatedAt":"3000"},{"fieldName":"a","updatedAt":4000},{"fieldName":5,"updatedAt":1},
    {"fieldName":"d","updatedAt":9223372036854775808},"x"])");
  EXPECT_EQ(settings_field_updated_map(versions), (std::map<std::string, std::int64_t>{{"a", 4000}}));
  EXPECT_TRUE(settings_field_updated_map(Json::object()).empty());
}

// A number is not converted to text, and input that is not an object yields an empty id instead of
// an exception.
TEST(SharedReadersPure, QuestionIdOf) {
  EXPECT_EQ(question_id_of(Json::parse(R"({"questionId":"q1"})")), "q1");
  EXPECT_EQ(question_id_of(Json::parse(R"({"questionId":12})")), "");
  EXPECT_EQ(question_id_of(Json::parse(R"({"questionId":null})")), "");
  EXPECT_EQ(question_id_of(Json::parse(R"([1])")), "");
}
