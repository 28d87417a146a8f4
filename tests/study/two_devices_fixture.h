#pragma once
// Two devices of one account: two account databases with the same installed exam (identifiers in
// UUID form, as the bundles carry them) and different ledger lanes. Sync is played by copying an
// "inProgressSession" document from one database to the other through `rows_put_merged`.
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study_fixture.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace telv::study::testing {

using Json = nlohmann::ordered_json;

inline constexpr const char* kSubjectA = "5a000000-0000-4000-8000-000000000001";
inline constexpr const char* kSubjectB = "5b000000-0000-4000-8000-000000000002";
inline constexpr const char* kTopicA1 = "7a000000-0000-4000-8000-000000000011";
inline constexpr const char* kTopicA2 = "7a000000-0000-4000-8000-000000000012";
inline constexpr const char* kTopicB1 = "7b000000-0000-4000-8000-000000000021";

// Question n's id; its options are "<id>-a" (correct) to "<id>-d".
inline std::string question_uuid(int n) { return fmt::format("9a000000-0000-4000-8000-{:012}", n); }
inline std::vector<std::string> options_of(int n) {
  const std::string q = question_uuid(n);
  return {q + "-a", q + "-b", q + "-c", q + "-d"};
}

// Exam "e1" (code "rn", version 3): subject A with topics A1 (questions 1 to 6) and A2 (7 to 9),
// subject B with topic B1 (question 10). Every question is "single" with four active options.
inline void install_uuid_exam(store::Connection& db) {
  ASSERT_TRUE(db.exec(fmt::format(R"sql(
INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'rn', 'Registered Nurse', 1, 1);
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 2);
INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('{0}', 'e1', 'Fundamentals', 1), ('{1}', 'e1', 'Care', 2);
INSERT INTO topics(id, subject_id, name, display_order) VALUES ('{2}', '{0}', 'Safety', 1), ('{3}', '{0}', 'Dosage', 2),
  ('{4}', '{1}', 'Wounds', 1);
)sql",
                                  kSubjectA, kSubjectB, kTopicA1, kTopicA2, kTopicB1))
                  .has_value());
  for (int n = 1; n <= 10; ++n) {
    const std::string topic = n <= 6 ? kTopicA1 : n <= 9 ? kTopicA2 : kTopicB1;
    const std::string q = question_uuid(n);
    ASSERT_TRUE(db.exec(fmt::format("INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('{0}', '{1}', "
                                    "'Stem {2}', 'Why'); INSERT INTO question_options(id, question_id, option_text, "
                                    "is_correct, display_order) VALUES ('{0}-a', '{0}', 'A', 1, 1), ('{0}-b', '{0}', "
                                    "'B', 0, 2), ('{0}-c', '{0}', 'C', 0, 3), ('{0}-d', '{0}', 'D', 0, 4);",
                                    q, topic, n))
                    .has_value());
  }
}

struct Device {
  explicit Device(const std::string& lane) {
    install_uuid_exam(db);
    EXPECT_TRUE(store::device_setting_set(db, "ledgerLane", lane).has_value());
  }
  TempDir dir;
  store::Connection db = open_study_db(dir.path() / "telv.db");

  Json copy(const std::string& id) {
    auto row = store::rows_get(db, "inProgressSession", id);
    EXPECT_TRUE(row.has_value() && row->has_value()) << id;
    return row && *row ? (*row)->data : Json(nullptr);
  }
  std::int64_t count(const std::string& sql) { return store::query_int64(db, sql).value_or(-1); }
};

// What sync does with one in-progress copy: the other device's document merged in as it is.
inline void sync_copy(Device& from, Device& to, const std::string& id) {
  ASSERT_TRUE(store::rows_put_merged(to.db, "inProgressSession", id, from.copy(id)).has_value());
}

}  // namespace telv::study::testing
