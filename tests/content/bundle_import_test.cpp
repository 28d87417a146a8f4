/*
 * Feeds manifests to import_bundle_manifest on a fresh SQLite database and compares the resulting
 * rows as text. Tests go through the fixture's import, which commits a success and lets a failure
 * roll back, and error_of adds the check that a failure left the content as it was. Importing
 * twice into one database shows the update rules: rows that a later manifest drops turn inactive
 * instead of being deleted, and changed_keys names the questions whose valid answer key differs
 * from the stored one.
 */
#include "content/bundle_import.h"
#include "content_fixture.h"
#include "store/transaction_guard.h"
#include "support/sample_exam.h"

#include <gtest/gtest.h>

#include <tuple>

namespace telv::content::test {
namespace {

using syncformat::Json;
using testing::demo_ids;
using testing::demo_manifest;

class BundleImport : public ::testing::Test {
 protected:
  // Imports inside a transaction, as the install does, rolling back on failure.
  common::Result<ImportOutcome, ImportError> import(const Json& manifest, std::int64_t version,
                                                    const ImageMap& images = {}) {
    fractions_.clear();
    auto guard = store::TransactionGuard::begin(conn_, store::TransactionGuard::Mode::Immediate);
    EXPECT_TRUE(guard.has_value());
    const ImportContext ctx{manifest, images, images.size(), false};
    auto out = import_bundle_manifest(conn_, "demo", version, ctx, [this](InstallPhase phase, float f) {
      EXPECT_EQ(phase, InstallPhase::installing);
      fractions_.push_back(f);
    });
    if (out) {
      EXPECT_TRUE(guard->commit().has_value());
    }
    return out;
  }

  // The second dump runs after import has returned, when its guard has already ended the
  // transaction. "(imported)" makes an unexpected success show up as a mismatch in the text.
  std::string error_of(const Json& manifest) {
    const std::string before = dump_content(conn_);
    auto out = import(manifest, 1);
    EXPECT_EQ(dump_content(conn_), before);
    if (out) return "(imported)";
    return out.error().text();
  }

  std::string query(const std::string& sql) { return dump_query(conn_, sql); }

  // Declared before conn_ because the database lies in it; the connection then closes first.
  TempDir dir_{"telv-import"};
  store::Connection conn_ = open_content_db(dir_.path() / "telv.db");
  std::vector<float> fractions_;
};

// A small manifest full of odd values: fractional, negative and huge orders, numbers and strings
// where another type belongs, and both forms of the image fields. Tests change copies of it, so an
// edit here also shifts the golden dump.
Json small_manifest() {
  return Json::parse(R"({
    "exam_code": "demo", "version": 1,
    "exam": {"id": "E", "code": "demo", "name": "Demo", "display_order": 2.9, "allowed_question_types": []},
    "subjects": [{"id": "S", "exam_id": "E", "name": "Subject", "llm_context": 5}],
    "topics": [{"id": "T", "subject_id": "S", "name": "Topic", "display_order": -2.5}],
    "subtopics": [{"id": "ST", "topic_id": "T", "name": "Sub", "display_order": 1e30}],
    "questions": [
      {"id": "A", "subtopic_id": "ST", "stem": "a?", "question_type": "select_n", "select_count": 2.7,
       "stem_image_paths": ["sub/a.png", 3, "a/b/pic.png"], "stem_image_path": "ignored.png"},
      {"id": "B", "topic_id": "T", "stem": "b?", "question_type": "SATA", "select_count": "2",
       "stem_image_paths": [], "stem_image_path": "never.png", "explanation_image_path": "e/x.png"}
    ],
    "question_options": [
      {"id": "a1", "question_id": "A", "text": "1", "is_correct": true, "display_order": 9},
      {"id": "a2", "question_id": "A", "text": "2", "is_correct": 1, "image_paths": ["sub/a.png"]},
      {"id": "a3", "question_id": "A", "text": "3", "is_correct": "true", "image_path": "o.png"},
      {"id": "b1", "question_id": "B", "text": "4", "is_correct": true},
      {"id": "b2", "question_id": "B", "text": "5"}
    ],
    "handout_index": [],
    "handout_docs": [{"id": "H", "subtopic_id": "ST", "path": "handouts/h.json"}]
  })");
}

TEST_F(BundleImport, GoldenDumpOfTheReadingRules) {
  // The map turns an archive path into a stored file name. A path that is not in it, such as
  // sub/a.png, falls back to its last part, a.png.
  const auto out = import(small_manifest(), 1, ImageMap{{"a/b/pic.png", "pic.png"}});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // ~ is NULL. Numbers are cut towards zero and clamped: 2.9 gives 2, -2.5 gives -2, 1e30 gives
  // the largest signed 64-bit value. A path list wins over the single path even when empty, so
  // never.png is not stored for B. The kind "SATA" is not recognised and becomes single. Just JSON
  // true marks an option correct, so a2 with 1 and a3 with "true" get 0, and an option's order is
  // its place in the whole list: a1 gets 0 despite its 9.
  EXPECT_EQ(dump_content(conn_),
            "E|demo|Demo|~|2|1|1|letter|[]|~\n"
            "S|E|Subject|~|0|1\n"
            "T|S|Topic|~|-2|1\n"
            "ST|T|Sub|~|9223372036854775807|1\n"
            "A|T|ST|a?|demo/v1/a.png|[\"demo/v1/a.png\",\"demo/v1/pic.png\"]||~|~|1|select_n|2\n"
            "B|T|~|b?|~|~||demo/v1/x.png|[\"demo/v1/x.png\"]|1|single|~\n"
            "a1|A|1|~|~|1|0|1\n"
            "a2|A|2|demo/v1/a.png|[\"demo/v1/a.png\"]|0|1|1\n"
            "a3|A|3|demo/v1/o.png|[\"demo/v1/o.png\"]|0|2|1\n"
            "b1|B|4|~|~|1|3|1\n"
            "b2|B|5|~|~|0|4|1\n"
            "demo|1|1|0\n");
  EXPECT_EQ(out->questions, 2U);
  EXPECT_EQ(out->options, 5U);
  EXPECT_EQ(out->handouts, 0U);  // an empty "handout_index" wins over "handout_docs"
  EXPECT_TRUE(out->changed_keys.empty());
  // The import itself stops at 0.95; the final 1 belongs to the installer's "done" event.
  EXPECT_EQ(fractions_, (std::vector<float>{0.40F, 0.55F, 0.75F, 0.95F}));
}

TEST_F(BundleImport, HandoutEntriesAndVersionNumbers) {
  Json m = small_manifest();
  m.erase("handout_index");
  // H1's kind has a trailing space, so it is not a quick reference, and its hash is not stored. H3
  // has no path, the next id is a number and H5 has no subject or subtopic, so these three are
  // skipped.
  m["handout_docs"] = Json::parse(R"([
    {"id": "H1", "subtopic_id": "ST", "path": "handouts/doc/h1.json", "kind": "quick_reference ", "hash": "x"},
    {"id": "H2", "subject_id": "S", "path": "h2.json", "kind": "quick_reference", "title": "Q", "display_order": 4},
    {"id": "H3", "subtopic_id": "ST"},
    {"id": 4, "subtopic_id": "ST", "path": "x.json"},
    {"id": "H5", "path": "x.json"}
  ])");
  m["version_major"] = 4;
  // 1.5 is not a whole number, so the minor version falls back to 0; without a major version the
  // bundle's own version is used, as with 5 below.
  m["version_minor"] = 1.5;
  ASSERT_TRUE(import(m, 3).has_value());
  EXPECT_EQ(query("SELECT id, kind, subtopic_id, subject_id, title, doc_path, display_order, hash FROM handouts ORDER BY id"),
            "H1|subtopic|ST|~||demo/v3/h1.json|0|~\n"
            "H2|quick_reference|~|S|Q|demo/v3/h2.json|4|~\n");
  EXPECT_EQ(query("SELECT version, major, minor FROM bundles_imported"), "3|4|0\n");

  // handout_docs is still in the manifest, but the index takes its place: H1 and H2 turn inactive
  // and keep their paths. Index rows have an empty path, and an empty hash is stored as NULL.
  m["handout_index"] = Json::parse(R"([{"id": "H6", "subject_id": "S", "hash": ""}, {"id": "H7", "subject_id": "S", "hash": "h7"}])");
  m.erase("version_major");
  ASSERT_TRUE(import(m, 5).has_value());
  EXPECT_EQ(query("SELECT id, doc_path, is_active, hash FROM handouts ORDER BY id"),
            "H1|demo/v3/h1.json|0|~\n" "H2|demo/v3/h2.json|0|~\n" "H6||1|~\n" "H7||1|h7\n");
  EXPECT_EQ(query("SELECT version, major, minor FROM bundles_imported"), "5|5|0\n");
}

TEST_F(BundleImport, ManifestErrorsInTheirOrderLeaveNothingWritten) {
  ASSERT_TRUE(import(small_manifest(), 1).has_value());  // so "unchanged" compares against real rows
  auto without = [](std::initializer_list<std::string_view> keys) {
    Json m = small_manifest();
    for (const auto k : keys) m.erase(std::string(k));
    return m;
  };
  // The JSON pointer replaces one nested value, as in /topics/0/subject_id, and leaves the rest
  // valid.
  auto with = [](const char* pointer, Json value) {
    Json m = small_manifest();
    m[Json::json_pointer(pointer)] = std::move(value);
    return m;
  };
  struct Case {
    Json manifest;
    std::string error;
  };
  // Cases with two faults settle which error wins: the missing exam comes before the missing
  // subjects, and B without topic or stem is reported for its topic.
  const Case cases[] = {
      {without({"exam", "subjects"}), "exam missing"},
      {with("/exam", "E"), "exam.id"},
      {with("/exam/code", 7), "exam.code"},
      {without({"subjects", "topics"}), "subjects missing"},
      {with("/subjects", Json::object()), "subjects missing"},
      {without({"question_options"}), "question_options missing"},
      {with("/exam/name", nullptr), "exam.name"},
      {with("/topics/0/subject_id", nullptr), "topic.subject_id"},
      {with("/questions/0/subtopic_id", "nowhere"), "question A has no topic"},
      {with("/questions/1", Json{{"id", "B"}}), "question B has no topic"},
      {with("/question_options/4/text", false), "option.text"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.manifest), c.error) << c.manifest.dump();

  // Another exam id under the same code breaks the unique index; the database's error stands.
  Json clash = with("/exam/id", "E2");
  EXPECT_NE(error_of(clash).find("UNIQUE constraint failed: exams.code"), std::string::npos);
}

// One exam, one topic, and per question its kind, select count and options (id, correct).
Json key_manifest(const std::vector<std::tuple<std::string, std::string, int, std::vector<std::pair<std::string, bool>>>>& qs) {
  Json m = Json::parse(R"({"exam": {"id": "E", "code": "demo", "name": "Demo"},
    "subjects": [{"id": "S", "exam_id": "E", "name": "S"}], "topics": [{"id": "T", "subject_id": "S", "name": "T"}],
    "subtopics": [], "questions": [], "question_options": []})");
  for (const auto& [id, kind, count, options] : qs) {
    Json q{{"id", id}, {"topic_id", "T"}, {"stem", "?"}, {"question_type", kind}};
    // A count of 0 leaves select_count out of the question.
    if (count > 0) q["select_count"] = count;
    m["questions"].push_back(q);
    for (const auto& [oid, correct] : options) {
      m["question_options"].push_back(Json{{"id", oid}, {"question_id", id}, {"text", oid}, {"is_correct", correct}});
    }
  }
  return m;
}

TEST_F(BundleImport, ChangedKeysFollowValidAnswerKeysOfExistingQuestions) {
  ASSERT_TRUE(import(key_manifest({
                         {"moved", "single", 0, {{"a", true}, {"b", false}}},
                         {"kind", "single", 0, {{"k1", true}, {"k2", false}}},
                         {"count", "select_n", 2, {{"c1", true}, {"c2", true}, {"c3", false}}},
                         {"invalid", "single", 0, {{"i1", true}, {"i2", false}}},
                         {"none", "single", 0, {{"n1", true}, {"n2", false}}},
                         {"dropped", "single", 0, {{"d1", true}, {"d2", false}}},
                         {"same", "sata", 0, {{"s1", true}, {"s2", true}}},
                     }),
                     1)
                  .has_value());
  // A question is listed with its new correct options when the key or the kind changed: moved goes
  // from a to b, kind keeps k1 but becomes sata. Left out are invalid and none, whose new keys are
  // not valid, same, where just the order of the options differs, and new, which has no earlier
  // key.
  const Json second = key_manifest({
      {"moved", "single", 0, {{"a", false}, {"b", true}}},
      {"kind", "sata", 0, {{"k1", true}, {"k2", false}}},             // kind changed, same option
      {"count", "select_n", 3, {{"c1", true}, {"c2", true}, {"c3", true}}},
      {"invalid", "select_n", 2, {{"i1", true}, {"i2", true}, {"i3", true}}},  // 3 correct of 2: not valid
      {"none", "single", 0, {{"n1", false}, {"n2", false}}},          // no correct option
      {"dropped", "single", 0, {{"d2", true}}},                       // "d1" is gone but stays correct, inactive
      {"same", "sata", 0, {{"s2", true}, {"s1", true}}},
      {"new", "single", 0, {{"x", true}}},                            // did not exist before
  });
  const std::map<std::string, std::vector<std::string>> expected{
      {"count", {"c1", "c2", "c3"}}, {"dropped", {"d2"}}, {"kind", {"k1"}}, {"moved", {"b"}}};
  // "dropped" stays listed at every import: its stored set still holds the inactive "d1".
  const std::map<std::string, std::vector<std::string>> again{{"dropped", {"d2"}}};
  // In the second round the stored rows already match, so moved, kind and count are no longer
  // reported.
  for (int round = 0; round < 2; ++round) {
    const auto out = import(second, 2);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->changed_keys, round == 0 ? expected : again);
  }
  EXPECT_EQ(query("SELECT is_active, is_correct FROM question_options WHERE id = 'd1'"), "0|1\n");
}

TEST_F(BundleImport, SampleVersionTwoOverOne) {
  const auto first = import(demo_manifest(1), 1);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->changed_keys.empty());
  EXPECT_EQ(first->questions, testing::demo_question_count);
  const auto again = import(demo_manifest(1), 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->changed_keys.empty());

  const auto second = import(demo_manifest(2), 2);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  const auto& ids = demo_ids();
  EXPECT_EQ(second->changed_keys,
            (std::map<std::string, std::vector<std::string>>{{ids.moved_question, {ids.moved_to}}}));

  const std::string t = "'" + ids.dropped_topic + "'";
  EXPECT_EQ(query("SELECT is_active FROM topics WHERE id = " + t), "0\n");
  EXPECT_EQ(query("SELECT DISTINCT is_active FROM subtopics WHERE topic_id = " + t), "0\n");
  // The first column is a comparison, 1 for the kept question. It stays active under the inactive
  // topic, while the other seven go; at four options each that makes 28 and 4 in the next query.
  EXPECT_EQ(query("SELECT id = '" + ids.kept_question + "', is_active, count(*) FROM questions WHERE topic_id = " + t +
                  " GROUP BY 1, 2 ORDER BY 1"),
            "0|0|7\n1|1|1\n");
  EXPECT_EQ(query("SELECT question_id = '" + ids.kept_question + "', is_active, count(*) FROM question_options WHERE "
                  "question_id IN (SELECT id FROM questions WHERE topic_id = " + t + ") GROUP BY 1, 2 ORDER BY 1"),
            "0|0|28\n1|1|4\n");
  EXPECT_EQ(query("SELECT is_active, count(*) FROM handouts WHERE subtopic_id IN (SELECT id FROM subtopics WHERE "
                  "topic_id = " + t + ") GROUP BY 1"),
            "0|2\n");
  EXPECT_EQ(query("SELECT count(*) FROM topics WHERE is_active = 1"), "4\n");
  // count(hash) skips NULL, so 10|10 proves that all ten handouts have a hash.
  EXPECT_EQ(query("SELECT count(*), count(hash) FROM handouts WHERE is_active = 1 AND doc_path = ''"), "10|10\n");
  EXPECT_EQ(query("SELECT version FROM bundles_imported WHERE exam_code = 'demo'"), "2\n");
}

}  // namespace
}  // namespace telv::content::test
