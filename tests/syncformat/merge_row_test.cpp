/*
 * Checks merge results against exact canonical texts, first through merge_row with one or more
 * cases per strategy and then through the ledger, settings and ink helpers on their own. In most
 * tests two JSON literals are parsed, merged and written canonically, so member order in the
 * inputs does not matter and failures can be compared as text too. The first argument is the
 * current side and the second the incoming one, which matters for rules that keep the current side
 * on a tie. The closing tests cover the nesting limit and ties that must come out the same in
 * either order.
 */
#include "syncformat/canonical_json.h"
#include "syncformat/ink_union.h"
#include "syncformat/kind_merge_rule.h"
#include "syncformat/merge_row.h"
#include "syncformat/merge_strategies.h"
#include "syncformat/settings_merge.h"

#include <gtest/gtest.h>

using namespace telv::syncformat;

namespace {

Json j(const char* text) { return Json::parse(text); }

// Merges and returns the canonical text of the result, or the failure text prefixed with "!".
std::string merged(std::string_view kind, const Json& a, const Json& b) {
  // A failure can be told from a result by its first character alone, which the nesting tests rely
  // on when they look for "!".
  const auto r = merge_row(kind, a, b);
  return r ? canonical_json_string(*r) : "!" + r.error();
}

// Lets an expected document be written over several lines with free spacing and key order; it is
// brought to the same form as the result.
std::string canon(const char* text) { return canonical_json_string(j(text)); }

}  // namespace

TEST(MergeRules, TableCoversEveryKindButTheSettings) {
  // The count is fixed, so adding a kind to the table or removing one fails here until the number
  // is updated.
  EXPECT_EQ(kind_merge_rules().size(), 22u);
  // Settings have no entry in the strategy table; merge_row handles that kind field by field.
  EXPECT_FALSE(kind_merge_strategy("userSettings").has_value());
  EXPECT_EQ(kind_merge_strategy("handoutInk"), MergeStrategy::InkUnion);
  EXPECT_EQ(kind_merge_strategy("tutorAttachmentFigures"), MergeStrategy::StatusRank);
  const auto keys = kind_key_fields("aiQuizScratch");
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  // The position matters as well as the name, because key fields are read in table order.
  EXPECT_EQ((*keys)[1], "questionIndex");
}

// In the flashcard case the two halves come from different sides: front from the first, edited at
// 2000 against 1000, and the schedule from the second, reviewed at 500 against 100. In the
// equal-instant case the canonical texts first differ where one has the digit 1 and the other a
// quote; the digit is greater, so the numeric form wins.
TEST(MergeRow, OneCasePerStrategy) {
  struct Case { const char* what; std::string kind; const char* a; const char* b; const char* expected; };
  // The ledger case takes each counter separately: questionCount is max(10, 12) = 12 and
  // correctCount max(9, 2.7) = 9. sessionCount, absent on both sides, becomes 0, while a studyMs
  // of 0 is left out. In the deletion case the live row's color and note are not carried over,
  // unlike the extra members in the last-writer cases.
  const Case cases[] = {
      {"0 StatusRank: complete beats failed whatever else", "tutorMessages",
       R"({"id":"m","status":"failed","text":"a much longer text than the other"})",
       R"({"id":"m","status":"complete","x":1})",
       R"({"id":"m","status":"complete","text":"a much longer text than the other","x":1})"},
      {"0 StatusRank: same status, longer canonical text wins", "tutorAttachments",
       R"({"id":"m","text":"ab"})", R"({"id":"m","text":"abc"})", R"({"id":"m","text":"abc"})"},
      {"0 StatusRank: same length, greater text wins", "tutorAttachmentPages",
       R"({"id":"m","text":"abd"})", R"({"id":"m","text":"abc"})", R"({"id":"m","text":"abd"})"},
      {"1 LastWriter: later updatedAt wins, loser's extra members added", "bookmarks",
       R"({"questionId":"q","updatedAt":"2024-05-01T10:00:00Z","x":1,"on":true})",
       R"({"questionId":"q","updatedAt":"2024-05-01T11:00:00Z","on":false})",
       R"({"on":false,"questionId":"q","updatedAt":"2024-05-01T11:00:00Z","x":1})"},
      {"1 LastWriter: equal instants in two forms, greater canonical text wins", "sessions",
       R"({"id":"s","updatedAt":1714558830000,"v":"a"})", R"({"id":"s","updatedAt":"2024-05-01T10:20:30Z","v":"a"})",
       R"({"id":"s","updatedAt":1714558830000,"v":"a"})"},
      {"1 LastWriter: unreadable time loses to 1970", "flashcardDecks",
       R"({"id":"d","updatedAt":"garbage","name":"A"})", R"({"id":"d","updatedAt":0,"name":"B"})",
       R"({"id":"d","name":"B","updatedAt":0})"},
      {"2 FlashcardFsrs: text from the later edit, schedule from the later review", "flashcards",
       R"({"id":"c","front":"edited","updatedAt":2000,"lastReview":100,"due":110,"state":1,"stability":1.5})",
       R"({"id":"c","front":"old","updatedAt":1000,"lastReview":500,"due":900,"state":2,"stability":3.25,"difficulty":4})",
       R"({"difficulty":4,"due":900,"front":"edited","id":"c","lastReview":500,"stability":3.25,"state":2,"updatedAt":2000})"},
      {"3 LedgerCounters: counters by maximum, zero study time dropped", "dailyActivityLedger",
       R"({"date":"2024-05-01","deviceId":"d1","epoch":3,"questionCount":10,"correctCount":9,"studyMs":0,"note":"a"})",
       R"({"date":"2024-05-01","deviceId":"d1","epoch":3,"questionCount":12,"correctCount":2.7,"durationMs":5,"studyMs":0})",
       R"({"correctCount":9,"date":"2024-05-01","deviceId":"d1","durationMs":5,"epoch":3,"note":"a","questionCount":12,"sessionCount":0})"},
      {"4 LastShownAt", "guidedQuizSeen",
       R"({"topicId":"t","questionId":"q","lastShownAt":"2024-05-02"})",
       R"({"topicId":"t","questionId":"q","lastShownAt":"2024-05-01","n":1})",
       R"({"lastShownAt":"2024-05-02","n":1,"questionId":"q","topicId":"t"})"},
      {"5 DeletionWins: an older deleted version beats a newer live one", "handoutMarks",
       R"({"id":"m","updatedAt":5000,"color":"red","note":"kept"})",
       R"({"id":"m","updatedAt":1000,"deletedAt":1000})",
       R"({"deletedAt":1000,"id":"m","updatedAt":1000})"},
      {"5 DeletionWins: deletedAt null counts as live", "inProgressSession",
       R"({"sessionId":"s","updatedAt":1,"deletedAt":null})", R"({"sessionId":"s","updatedAt":2})",
       R"({"deletedAt":null,"sessionId":"s","updatedAt":2})"},
      {"6 ReadingState: read blocks united and sorted, earliest completion, later updatedAt", "handoutReading",
       R"({"handoutId":"h","readBlocksJson":"[\"b2\",\"b1\"]","lastReadAt":10,"completedAt":300,"updatedAt":10})",
       R"({"handoutId":"h","readBlocksJson":"[\"b1\",\"b3\"]","lastReadAt":20,"completedAt":200,"updatedAt":20})",
       R"({"completedAt":200,"handoutId":"h","lastReadAt":20,"readBlocksJson":"[\"b1\",\"b2\",\"b3\"]","updatedAt":20})"},
      {"6 ReadingState: a later clearedAt wins outright", "handoutReading",
       R"({"handoutId":"h","readBlocksJson":"[\"b1\"]","clearedAt":500,"lastReadAt":1})",
       R"({"handoutId":"h","readBlocksJson":"[\"b1\",\"b9\"]","lastReadAt":900,"completedAt":800})",
       R"({"clearedAt":500,"completedAt":800,"handoutId":"h","lastReadAt":1,"readBlocksJson":"[\"b1\"]"})"},
      {"7 InkUnion: an erased stroke beats a live one", "handoutInk",
       R"({"handoutId":"h","surfaceId":"p1","updatedAt":9000,"strokesJson":"[{\"i\":\"s1\",\"a\":2,\"pts\":[1,2]},{\"i\":\"s2\",\"a\":1}]"})",
       R"({"handoutId":"h","surfaceId":"p1","updatedAt":1000,"strokesJson":"[{\"i\":\"s1\",\"e\":50.7},{\"i\":\"s3\",\"a\":0}]"})",
       R"({"handoutId":"h","strokesJson":"[{\"a\":0,\"i\":\"s3\"},{\"a\":1,\"i\":\"s2\"},{\"e\":50,\"i\":\"s1\"}]","surfaceId":"p1","updatedAt":9000})"},
      {"unknown kind keeps the current version", "somethingElse", R"({"v":1,"updatedAt":1})",
       R"({"v":2,"updatedAt":999999})", R"({"updatedAt":1,"v":1})"},
  };
  // In the ink case the row time 9000 does not protect stroke s1: its erasure on the older row
  // wins, with 50.7 cut to 50. In the clearedAt case b9 is lost with the losing block list, yet
  // completedAt 800 is still added because the winner lacks that member.
  for (const auto& c : cases) EXPECT_EQ(merged(c.kind, j(c.a), j(c.b)), c.expected) << c.what;
}

TEST(MergeRow, FailureTextsAreExact) {
  // The failure text is stored without the "!", which the comparison adds.
  struct Case { std::string kind; const char* a; const char* b; std::string failure; };
  const Case cases[] = {
      {"dailyActivityLedger", R"({"date":"2024-05-01","deviceId":"d1"})", R"({"date":"2024-05-02","deviceId":"d1"})",
       "mergeRow(dailyActivityLedger): rows do not share a key (Bad state: Too many elements)"},
      {"dailyActivityLedger", R"({"date":"2024-05-01","deviceId":"d1","questionCount":"7"})",
       R"({"date":"2024-05-01","deviceId":"d1"})", "expected a number for questionCount"},
      {"dailyActivityLedger", R"({"date":"d","deviceId":"x","epoch":"3"})", R"({"date":"d","deviceId":"x"})",
       "expected a number for epoch"},
      {"userSettings", R"({"row":"dark","versions":{}})", R"({"row":{}})", "userSettings: row is not an object"},
      {"userSettings", R"({"row":{},"versions":{}})", R"({"row":{}})", "userSettings: versions is not an array"},
      {"userSettings", R"({"row":{},"versions":[1]})", R"({"row":{}})", "userSettings: version is not an object"},
      {"userSettings", R"({"row":{},"versions":[{"fieldName":7,"updatedAt":1}]})", R"({"row":{}})",
       "expected a string for fieldName"},
      // The current version's failure is reported when both are malformed.
      {"userSettings", R"({"versions":[]})", R"({"row":{},"versions":5})", "userSettings: row is not an object"},
      {"userSettings", R"({"row":{},"versions":5})", R"({"versions":[]})", "userSettings: versions is not an array"},
  };
  // The whole text is compared, so a change of wording fails here. The last two cases exchange a
  // missing row and a malformed version list to show that the first argument's failure is the one
  // reported.
  for (const auto& c : cases) EXPECT_EQ(merged(c.kind, j(c.a), j(c.b)), "!" + c.failure) << c.a;
}

TEST(LedgerRows, RowIdsAndListMerge) {
  // The key is the field values in table order, joined by single spaces.
  EXPECT_EQ(ledger_row_key(j(R"({"date":"2024-05-01","deviceId":"d1","epoch":3})"), *kind_key_fields("dailyActivityLedger")).value(),
            "2024-05-01 d1 3");
  struct Case { const char* doc; std::optional<std::string> id; };
  // An absent or null epoch counts as 0, and a whole-number deviceId is accepted as text. No id is
  // given for a value containing a space, which would blur the join, nor for an empty text, a
  // fraction, a boolean, a missing deviceId or 2^53.
  const Case cases[] = {
      {R"({"date":"2024-05-01","deviceId":"d1"})", "2024-05-01 d1 0"},
      {R"({"date":"2024-05-01","deviceId":42,"epoch":-7})", "2024-05-01 42 -7"},
      {R"({"date":"2024-05-01","deviceId":"d1","epoch":null})", "2024-05-01 d1 0"},
      {R"({"date":"2024 05 01","deviceId":"d1"})", std::nullopt},
      {R"({"date":"2024-05-01","deviceId":""})", std::nullopt},
      {R"({"date":"2024-05-01","deviceId":9007199254740992})", std::nullopt},
      {R"({"date":"2024-05-01","deviceId":"d1","epoch":1.5})", std::nullopt},
      {R"({"date":"2024-05-01"})", std::nullopt},
      {R"({"date":true,"deviceId":"d1"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(daily_ledger_row_id(j(c.doc)), c.id) << c.doc;

  // Several days and devices: one document per row id, in UTF-16 order of the ids.
  const std::vector<Json> mine = {j(R"({"date":"2024-05-02","deviceId":"d1","questionCount":1})"),
                                  j(R"({"date":"2024-05-01","deviceId":"d1","questionCount":4,"studyMs":10})")};
  // The explicit epoch 0 matches the absent epoch in the other list: both rows have the id
  // "2024-05-01 d1 0" and merge into one.
  const std::vector<Json> theirs = {j(R"({"date":"2024-05-01","deviceId":"d1","questionCount":2,"studyMs":30,"epoch":0})")};
  const auto rows = merge_ledger_rows(mine, theirs, "dailyActivityLedger");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // questionCount is max(4, 2) = 4 and studyMs max(10, 30) = 30. The counters absent from both
  // rows are filled with 0, and studyMs stays because it is not zero.
  EXPECT_EQ(canonical_json_string((*rows)[0]),
            R"({"correctCount":0,"date":"2024-05-01","deviceId":"d1","durationMs":0,"epoch":0,"questionCount":4,"sessionCount":0,"studyMs":30})");
  // This day was listed first in the input and comes second here, which shows the sorting by row
  // id.
  EXPECT_EQ((*rows)[1]["date"], "2024-05-02");
}

TEST(SettingsMerge, FieldsByVersionDeviceLocalFieldsStripped) {
  // Device A changed the theme, device B the daily goal; both also carry device-local members.
  const Json a = j(R"({"row":{"id":"1","theme":"dark","dailyGoal":10,"activeExamId":"e1"},
      "versions":[{"fieldName":"theme","updatedAt":"2024-05-01T10:00:00Z"},{"fieldName":"dailyGoal","updatedAt":1000},
                  {"fieldName":"activeExamId","updatedAt":99999999999999}]})");
  const Json b = j(R"({"row":{"id":"2","theme":"light","dailyGoal":25,"avatarLocalPath":"/tmp/x"},
      "versions":[{"fieldName":"theme","updatedAt":1000},{"fieldName":"dailyGoal","updatedAt":1714557600001,"extra":1},
                  {"fieldName":"avatarLocalPath","updatedAt":5}]})");
  // theme stays dark because 10:00 on 2024-05-01 is far later than 1000, and dailyGoal becomes 25
  // because its stamp on the second side is later. activeExamId and avatarLocalPath vanish from
  // both row and versions, however late their stamps. The surviving stamps are rewritten as
  // milliseconds, sorted by field name and stripped of other members such as extra, and the id
  // comes from the current side.
  EXPECT_EQ(merged("userSettings", a, b),
            canon(R"({"row":{"id":"1","theme":"dark","dailyGoal":25},
                "versions":[{"fieldName":"dailyGoal","updatedAt":1714557600001},{"fieldName":"theme","updatedAt":1714557600000}]})"));
}

TEST(SettingsMerge, TiesProgressResetAndStreak) {
  struct Case { const char* what; const char* a; const char* b; const char* row; };
  // None of these rows has a versions list, so the field stamps tie and the values decide. For the
  // streak a later reset outranks a greater count: 12 with reset 9 beats 30 with reset 5. In the
  // "x" case both sides count as -1, and the current value stays in its original form.
  const Case cases[] = {
      {"equal stamps: greater canonical text", R"({"theme":"light"})", R"({"theme":"system"})", R"({"theme":"system"})"},
      {"equal stamps: light over dark", R"({"theme":"light"})", R"({"theme":"dark"})", R"({"theme":"light"})"},
      {"streak: same reset, greater wins", R"({"longestStreak":12,"progressResetAt":5})",
       R"({"longestStreak":30,"progressResetAt":5})", R"({"longestStreak":30,"progressResetAt":5})"},
      {"streak: later reset on current wins", R"({"longestStreak":12,"progressResetAt":9})",
       R"({"longestStreak":30,"progressResetAt":5})", R"({"longestStreak":12,"progressResetAt":9})"},
      {"streak: not a number counts as -1", R"({"longestStreak":"x"})", R"({"longestStreak":-1})",
       R"({"longestStreak":"x"})"},
      {"incoming-only member added", R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    const std::string doc_a = std::string(R"({"row":)") + c.a + "}";
    const std::string doc_b = std::string(R"({"row":)") + c.b + "}";
    // The inputs leave out versions, but the merged document has it as an empty array.
    EXPECT_EQ(merged("userSettings", j(doc_a.c_str()), j(doc_b.c_str())),
              canonical_json_string(Json{{"row", j(c.row)}, {"versions", Json::array()}}))
        << c.what;
  }
}

TEST(SettingsMerge, NormalFormAgainstEmptyTables) {
  // One entry for each irregularity: a field stamped twice, an unreadable time, an entry without a
  // name and one whose name is null, plus a device-local member in the row.
  const auto tables = settings_doc_to_tables(j(R"({"row":{"b":1,"activeExamId":"x","a":2},
      "versions":[{"fieldName":"b","updatedAt":"1970-01-01T00:00:01Z"},{"fieldName":"b","updatedAt":5},
                  {"fieldName":"a","updatedAt":"nope"},{"updatedAt":3},{"fieldName":null}]})"));
  ASSERT_TRUE(tables.has_value());
  // Merging with empty tables adds no data, so what changes is the normalising itself.
  const auto normal = merge_user_settings(*tables, SettingsTables{});
  ASSERT_TRUE(normal.has_value());
  // Field b keeps 1000 out of its stamps 1000 and 5, the unreadable time of a becomes 0, and the
  // entries without a usable name are gone.
  EXPECT_EQ(canonical_json_string(settings_tables_to_doc(*normal)),
            canon(R"({"row":{"a":2,"b":1},"versions":[{"fieldName":"a","updatedAt":0},{"fieldName":"b","updatedAt":1000}]})"));
  // "versions" null reads as none, and the merged document always has both members.
  EXPECT_EQ(merged("userSettings", j(R"({"row":{"x":1},"versions":null})"), j(R"({"row":{}})")),
            R"({"row":{"x":1},"versions":[]})");
}

TEST(SettingsMerge, ProgressResetTest) {
  // The settings are passed by pointer, so a null pointer can stand for no settings document; that
  // case gives no reset time.
  const Json settings = j(R"({"row":{"progressResetAt":"1970-01-01T00:00:01Z"}})");
  const auto reset = settings_progress_reset_ms(&settings);
  EXPECT_EQ(reset, 1000);
  EXPECT_FALSE(settings_progress_reset_ms(nullptr).has_value());
  // For sessions the boundary is inclusive: a start at 1000, exactly the reset time, still counts
  // as before it, and 1001 does not.
  EXPECT_TRUE(row_before_progress_reset("sessions", j(R"({"startedAt":1000})"), reset).value());
  EXPECT_FALSE(row_before_progress_reset("sessions", j(R"({"startedAt":1001})"), reset).value());
  // answeredAt cannot be read, so updatedAt 999 decides instead.
  EXPECT_TRUE(row_before_progress_reset("sessionAnswers", j(R"({"answeredAt":"x","updatedAt":999})"), reset).value());
  // Ledger rows use a strict comparison: an epoch equal to the reset time belongs to the new
  // period, and 999 to the old one.
  EXPECT_FALSE(row_before_progress_reset("dailyActivityLedger", j(R"({"epoch":1000})"), reset).value());
  EXPECT_TRUE(row_before_progress_reset("dailyActivityLedger", j(R"({"epoch":999})"), reset).value());
  // An epoch of the wrong type is reported as an error, so it cannot pass for a plain "not
  // before".
  EXPECT_EQ(row_before_progress_reset("dailyActivityLedger", j(R"({"epoch":"1"})"), reset).error(),
            "expected a number for epoch");
  EXPECT_FALSE(row_before_progress_reset("flashcards", j("{}"), reset).value());
  // With no reset time, no row can precede it.
  EXPECT_FALSE(row_before_progress_reset("sessions", j("{}"), std::nullopt).value());
}

TEST(InkStrokes, ReadingNormalisesIdsAndErasures) {
  // The text is a list of six elements; the bare 7 is dropped, which leaves five strokes in their
  // original order.
  const auto read = read_ink_strokes(std::string_view(
      R"([{"pts":[1,2],"a":5},{"a":9,"pts":[1,2]},{"i":"s","e":3.9,"pts":[0]},{"i":"s"},7,{"i":"","w":1}])"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& strokes = *read;
  ASSERT_EQ(strokes.size(), 5u);
  const std::string derived = stroke_id(strokes[0]);
  // A derived id is the letter x followed by 16 characters.
  ASSERT_EQ(derived.size(), 17u);
  EXPECT_EQ(derived[0], 'x');
  // The second stroke differs from the first by its a value and its member order alone, so it
  // derives the same id and gets the suffix -1 to stay distinct.
  EXPECT_EQ(stroke_id(strokes[1]), derived + "-1");  // same content once `a` is left out
  // An erased stroke shrinks to its id and its whole-number erasure time: pts is dropped and 3.9
  // becomes 3.
  EXPECT_EQ(canonical_json_string(strokes[2]), R"({"e":3,"i":"s"})");
  EXPECT_EQ(stroke_id(strokes[3]), "s");  // repeated given ids stay
  // An empty id is treated like a missing one and replaced.
  EXPECT_NE(stroke_id(strokes[4]), "");
  // The derived id is written into the stroke, so later reads find it as a given id.
  EXPECT_EQ(canonical_json_string(strokes[0]), R"({"a":5,"i":")" + derived + R"(","pts":[1,2]})");
  // A text that is not JSON, JSON that is not an array and an absent text each give an empty list,
  // not an error.
  EXPECT_TRUE(read_ink_strokes(std::string_view("not json")).value().empty());
  EXPECT_TRUE(read_ink_strokes(std::string_view(R"({"i":"s"})")).value().empty());
  EXPECT_TRUE(read_ink_strokes(std::nullopt).value().empty());
}

TEST(InkStrokes, UnionCases) {
  struct Case { const char* what; const char* a_strokes; const char* b_strokes; const char* expected; };
  // In the ordering case the live strokes come first by a: y at 1, x at 2, z at 3. The erased ones
  // follow by id, so b precedes q even though its erasure time 2 is later than 1.
  const Case cases[] = {
      {"union by id, greater text on a clash", R"([{"i":"s1","a":1},{"i":"s2","a":2,"c":"a"}])",
       R"([{"i":"s2","a":2,"c":"b"},{"i":"s3","a":3}])",
       R"([{"a":1,"i":"s1"},{"a":2,"c":"b","i":"s2"},{"a":3,"i":"s3"}])"},
      {"two erasures keep the later time", R"([{"i":"s","e":5}])", R"([{"i":"s","e":9}])", R"([{"e":9,"i":"s"}])"},
      {"live by a then erased by id", R"([{"i":"z","a":3},{"i":"y","a":1},{"i":"q","e":1}])",
       R"([{"i":"x","a":2},{"i":"b","e":2}])",
       R"([{"a":1,"i":"y"},{"a":2,"i":"x"},{"a":3,"i":"z"},{"e":2,"i":"b"},{"e":1,"i":"q"}])"},
      {"unreadable text reads as none", "nope", R"([{"i":"s","a":1}])", R"([{"a":1,"i":"s"}])"},
      {"object instead of array reads as none", R"({"i":"s"})", "[]", "[]"},
  };
  for (const auto& c : cases) {
    // The first row is older on purpose: updatedAt must come out as 2 even where the strokes
    // themselves come from the first side.
    const Json a = {{"handoutId", "h"}, {"surfaceId", "p"}, {"updatedAt", 1}, {"strokesJson", c.a_strokes}};
    const Json b = {{"handoutId", "h"}, {"surfaceId", "p"}, {"updatedAt", 2}, {"strokesJson", c.b_strokes}};
    const auto m = merge_row("handoutInk", a, b);
    ASSERT_TRUE(m.has_value());
    // The merged strokes are a JSON text inside a string member, so expected is compared as text
    // and its inner key order counts.
    EXPECT_EQ((*m)["strokesJson"], c.expected) << c.what;
    EXPECT_EQ((*m)["updatedAt"], 2) << c.what;
  }
  // A strokes member that is neither text nor null: plain last writer wins.
  const Json a = j(R"({"handoutId":"h","updatedAt":5,"strokesJson":7})");
  const Json b = j(R"({"handoutId":"h","updatedAt":1,"strokesJson":"[]","x":1})");
  // The number 7 rules out a union, so the first side wins by time, 5 against 1, and keeps its 7;
  // x is added because the winner lacks it.
  EXPECT_EQ(merged("handoutInk", a, b), R"({"handoutId":"h","strokesJson":7,"updatedAt":5,"x":1})");
  // Neither side with strokes still yields a well-formed empty list.
  EXPECT_EQ(merged("handoutInk", j(R"({"updatedAt":1})"), j(R"({"strokesJson":null})")),
            R"({"strokesJson":"[]","updatedAt":1})");
}

namespace {

// A value nested `depth` arrays deep, built without the reader (which would refuse it).
Json deep_value(std::size_t depth) {
  // Starts from the innermost value and wraps it once per round, so depth 2 gives [[1]] and depth
  // 0 the bare 1.
  Json v = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));  // moved, never copied: a copy recurses
    v = std::move(outer);
  }
  return v;
}

std::string deep_stroke_text(std::size_t depth) {
  // The brackets balance, so the text is valid JSON apart from its depth, provided depth is at
  // least 1; with 0 the pts member would have no value. The shallow stroke before it shows that
  // one readable stroke does not save the list.
  return R"([{"i":"ok","a":1},{"i":"deep","pts":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
}

}  // namespace

TEST(MergeLimits, DocumentsPastTheNestingLimitFailTheMergeInsteadOfCrashing) {
  Json deep_doc = j(R"({"updatedAt":"2024-01-01T00:00:00.000Z"})");
  // The deep array is a temporary, so it is moved into the member and not copied level by level.
  deep_doc["x"] = deep_value(100'000);
  const Json plain = j(R"({"updatedAt":"2024-01-02T00:00:00.000Z","x":1})");
  // The kinds take different routes: last writer, ink, settings and unknown. These documents have
  // no row, so userSettings would report that instead if depth were not checked first.
  for (const std::string_view kind : {"sessions", "handoutInk", "userSettings", "noSuchKind"}) {
    const auto one = merged(kind, deep_doc, plain);
    const auto other = merged(kind, plain, deep_doc);
    // Messages are cut to 80 characters to keep the output short.
    EXPECT_TRUE(one.starts_with("!mergeRow(")) << kind << ": " << one.substr(0, 80);
    EXPECT_NE(one.find("nested deeper than 512 levels"), std::string::npos) << kind;
    // The failure text must not depend on which side is too deep.
    EXPECT_EQ(other, one) << kind;
  }
  // At the limit the merge runs.
  Json ok_doc = j(R"({"updatedAt":"2024-01-01T00:00:00.000Z"})");
  // The document object is one level and the arrays are 511 more, which makes exactly 512.
  ok_doc["x"] = deep_value(511);
  EXPECT_FALSE(merged("sessions", ok_doc, plain).starts_with("!"));

  // The ink case: the document itself is shallow, one stroke inside its strokes text is not.
  Json ink = j(R"({"updatedAt":"2024-01-01T00:00:00.000Z"})");
  // As a member this is a plain string, so a depth check on the document alone passes it; the
  // limit has to apply again when the strokes text is read.
  ink["strokesJson"] = deep_stroke_text(100'000);
  const Json other_ink = j(R"({"updatedAt":"2024-01-02T00:00:00.000Z","strokesJson":"[{\"i\":\"b\",\"a\":2}]"})");
  const auto ink_merge = merged("handoutInk", ink, other_ink);
  // The message names the strokesJson member, which sets this failure apart from a document that
  // is itself too deep.
  EXPECT_TRUE(ink_merge.starts_with("!mergeRow(handoutInk): strokesJson: nested deeper")) << ink_merge.substr(0, 80);
  EXPECT_EQ(merged("handoutInk", other_ink, ink), ink_merge);
  // get_ref returns a reference to the string held in ink, so the view stays valid for the call; a
  // view of a temporary copy would dangle if kept.
  const auto strokes = read_ink_strokes(std::string_view(ink["strokesJson"].get_ref<const std::string&>()));
  EXPECT_FALSE(strokes.has_value());
  // A strokes text that is merely not JSON still reads as no strokes, as other clients read it.
  ink["strokesJson"] = "[{";
  // The side with the unreadable text contributes no strokes, so the other side's single stroke
  // remains, and updatedAt is the later of the two.
  EXPECT_EQ(merged("handoutInk", ink, other_ink),
            canon(R"({"strokesJson":"[{\"a\":2,\"i\":\"b\"}]","updatedAt":"2024-01-02T00:00:00.000Z"})"));
}

TEST(MergeTies, EqualRanksAndTimesAreDecidedByTheDocumentsTheSameWayInEitherOrder) {
  using Rule = Json (*)(const Json&, const Json&);
  // A lambda without captures converts to the plain function pointer type, so the rule that needs
  // a field name can share the table with those that do not.
  const Rule by_updated_at = [](const Json& a, const Json& b) { return last_writer_wins(a, b, "updatedAt"); };
  struct Case {
    const char* name;
    Rule rule;
    const char* a;
    const char* b;
    const char* winner;  // the "v" of the merged document
  };
  // The "aa" against "b" case separates the two tie-breaks: b is the greater text, but length is
  // compared first. The rules are called directly here, not through merge_row.
  const Case cases[] = {
      {"last writer, equal times: the greater canonical text", by_updated_at, R"({"updatedAt":5,"v":"a"})",
       R"({"updatedAt":5,"v":"b"})", "b"},
      {"status rank, equal weights: the longer text", merge_status_rank, R"({"v":"aa"})", R"({"v":"b"})", "aa"},
      {"status rank, equal weights and lengths: the greater text", merge_status_rank, R"({"v":"a"})", R"({"v":"b"})", "b"},
      {"deletion wins, neither deleted, equal times: the greater text", merge_deletion_wins,
       R"({"updatedAt":5,"v":"a"})", R"({"updatedAt":5,"v":"b"})", "b"},
      {"deletion wins, both deleted, equal times: the greater text", merge_deletion_wins,
       R"({"updatedAt":5,"deletedAt":1,"v":"a"})", R"({"updatedAt":5,"deletedAt":1,"v":"b"})", "b"},
  };
  for (const auto& c : cases) {
    // Exchanging the inputs must leave the winner unchanged; a rule that simply kept its first
    // argument would fail one of the two rounds.
    for (const bool swapped : {false, true}) {
      const Json a = j(swapped ? c.b : c.a), b = j(swapped ? c.a : c.b);
      // This local hides the merged() helper for the rest of the loop body.
      const Json merged = c.rule(a, b);
      const Json* v = json_member(merged, "v");
      // The pointer is checked first because a result without the member would be dereferenced on
      // the next line.
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_EQ(*v, c.winner) << c.name << (swapped ? " (swapped)" : "");
    }
  }
}
