// The settings, first-run and setup routes, the active exam and the session star, through the
// router with the real screens port on a real account database.
#include "common/json_numbers.h"
#include "localapi/active_exam.h"
#include "screens_fixture.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

class ScreensSetup : public ScreensTest {};

// Each route writes its own marker and leaves the other absent, and either one is enough for
// first-run to answer true. The table is emptied in between so that the second half cannot pass on
// the first marker. Calling twice shows that an existing marker is no error.
TEST_F(ScreensSetup, SetupAndFirstRunMarkersStayDoneWhenRepeated) {
  EXPECT_EQ(screen("local/first-run"), R"(200 {"done":false})");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(screen("local/setup-done"), R"(200 {"ok":true})");
  EXPECT_EQ(device("setupDone"), "1");
  EXPECT_EQ(device("firstRunDone"), "<none>");
  EXPECT_EQ(screen("local/first-run"), R"(200 {"done":true})");

  sql("DELETE FROM device_settings");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(screen("local/first-run-done"), R"(200 {"ok":true})");
  EXPECT_EQ(device("firstRunDone"), "1");
  EXPECT_EQ(device("setupDone"), "<none>");
  EXPECT_EQ(screen("local/first-run"), R"(200 {"done":true})");
}

// The effective exam is the stored one if installed, else the first installed by display order.
// The synced code is turned into an id and stored only if it names an installed exam other than
// the effective one, so a redundant setting is never written.
TEST_F(ScreensSetup, FirstRunDoneFollowsTheSyncedExamOnlyWhenItChangesTheEffectiveOne) {
  struct Case {
    const char* settings;  // the synced row, or nullptr for no document
    const char* before;    // activeExamId before, or nullptr
    const char* after;
  };
  const Case cases[] = {
      {R"({"activeExamCode":"cpa"})", nullptr, "e2"},
      {R"({"activeExamCode":"cpa"})", "e1", "e2"},
      {R"({"activeExamCode":"rn"})", "e2", "e1"},
      // The first installed exam is already the effective one while nothing is set.
      {R"({"activeExamCode":"rn"})", nullptr, "<none>"},
      // A setting naming an exam that is gone counts as unset: "rn" is effective again.
      {R"({"activeExamCode":"rn"})", "gone", "gone"},
      {R"({"activeExamCode":"old"})", "e1", "e1"},
      {R"({"activeExamCode":""})", "e2", "e2"},
      {R"({"activeExamCode":7})", nullptr, "<none>"},
      {R"({"theme":"dark"})", "e2", "e2"},
      {nullptr, nullptr, "<none>"},
  };
  // With this order rn is the exam in effect while nothing valid is stored, and old is listed but
  // not installed, so a synced code naming it is ignored.
  exam("e1", "rn", 1, 3);
  exam("e2", "cpa", 2, 3);
  exam("e3", "old", 3, 3, false);
  for (const auto& c : cases) {
    // Both tables are cleared because the previous case left its marker, its exam and its document
    // behind.
    sql("DELETE FROM device_settings; DELETE FROM rows");
    if (c.settings) settings_doc(std::string(R"({"row":)") + c.settings + R"(,"versions":[]})");
    if (c.before) sql(std::string("INSERT INTO device_settings(key, value) VALUES ('activeExamId', '") + c.before + "')");
    EXPECT_EQ(screen("local/first-run-done"), R"(200 {"ok":true})") << c.settings;
    EXPECT_EQ(device("activeExamId"), c.after) << (c.settings ? c.settings : "none") << " from " << (c.before ? c.before : "unset");
    // The marker is written in each case, whether or not the exam changed.
    EXPECT_EQ(device("firstRunDone"), "1");
  }
}

// The failed call leaves neither the marker nor an exam behind, so first-run still answers false
// and the step can be taken again once the document is readable.
TEST_F(ScreensSetup, AnUnreadableSettingsDocumentKeepsTheFirstRunPending) {
  exam("e1", "rn", 1, 3);
  exam("e2", "cpa", 2, 3);
  // JSON5: SQLite stores any text, the JSON reader refuses it.
  settings_doc(R"({row: {activeExamCode: "cpa",},})");
  EXPECT_EQ(screen("local/first-run-done"), R"(500 {"error":"failed"})");
  EXPECT_EQ(device("firstRunDone"), "<none>");
  EXPECT_EQ(device("activeExamId"), "<none>");
  EXPECT_EQ(screen("local/first-run"), R"(200 {"done":false})");
  EXPECT_EQ(screen("local/settings"), R"(500 {"error":"failed"})");
}

// An absent document gives an empty object, not a failure. From a stored one, id, activeExamId and
// avatarLocalPath are dropped and only theme is passed on.
TEST_F(ScreensSetup, SettingsScreenLeavesOutTheDeviceKeys) {
  EXPECT_EQ(screen("local/settings"), R"(200 {"settings":{}})");
  settings_doc(R"({"row":{"id":1,"theme":"dark","activeExamId":"e1","avatarLocalPath":"/a.png"},"versions":[]})");
  EXPECT_EQ(screen("local/settings"), R"(200 {"settings":{"theme":"dark"}})");
}

// A choice is kept in two places: the id in this device's settings and the code in the synced
// document, with a version entry of its own. The first must be written each time, the second only
// when the code changes, or repeating a choice would mark the document as newly edited.
TEST_F(ScreensSetup, ActiveExamChoosesOnlyInstalledExamsAndStampsTheCodeOnce) {
  exam("e1", "rn", 1, 3);
  exam("e2", "cpa", 2, 3);
  exam("e3", "old", 3, 3, false);
  settings_doc(R"({"row":{"id":1,"theme":"dark"},"versions":[{"fieldName":"theme","updatedAt":1000}]})");
  const std::string before = row("userSettings", "1");
  // A listed exam that is not installed is refused just like an unknown one, and neither store
  // changes.
  for (const char* id : {"e3", "nope"}) {
    EXPECT_EQ(screen("local/active-exam", Json{{"exam", id}}.dump()), R"(404 {"error":"not_found"})") << id;
  }
  EXPECT_EQ(device("activeExamId"), "<none>");
  EXPECT_EQ(row("userSettings", "1"), before);

  EXPECT_EQ(screen("local/active-exam", R"({"exam":"e2"})"), R"(200 {"ok":true})");
  EXPECT_EQ(device("activeExamId"), "e2");
  // The new entry's time is the clock cut to the whole second, 1709640000250 to 1709640000000, and
  // the entry for theme keeps its 1000.
  EXPECT_EQ(row("userSettings", "1"),
            R"({"row":{"id":1,"theme":"dark","activeExamCode":"cpa"},"versions":[)"
            R"({"fieldName":"activeExamCode","updatedAt":1709640000000},{"fieldName":"theme","updatedAt":1000}]})");
  const std::int64_t seq_after_first = seq("userSettings", "1");

  // The same exam again: the device setting is written anew, the synced document is not.
  sql("UPDATE device_settings SET value = 'stale' WHERE key = 'activeExamId'");
  // With the clock moved on, a needless rewrite would also carry a new time. The unchanged
  // sequence number shows that none took place.
  clock_.advance(5'000);
  EXPECT_EQ(screen("local/active-exam", R"({"exam":"e2"})"), R"(200 {"ok":true})");
  EXPECT_EQ(device("activeExamId"), "e2");
  EXPECT_EQ(seq("userSettings", "1"), seq_after_first);

  EXPECT_EQ(screen("local/active-exam", R"({"exam":"e1"})"), R"(200 {"ok":true})");
  EXPECT_EQ(Json::parse(row("userSettings", "1"))["row"]["activeExamCode"], "rn");
  // Five seconds after the first choice the clock reads 1709640005250, again cut to the whole
  // second.
  EXPECT_EQ(Json::parse(row("userSettings", "1"))["versions"][0]["updatedAt"], 1709640005000);
}

// The trigger refuses the synced document, and the device setting must then be absent too: a
// choice is stored in both places or in neither.
TEST_F(ScreensSetup, ActiveExamWritesNothingWhenTheSaveFails) {
  exam("e1", "rn", 1, 3);
  sql("CREATE TRIGGER no_rows BEFORE INSERT ON rows BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(screen("local/active-exam", R"({"exam":"e1"})"), R"(500 {"error":"failed"})");
  EXPECT_EQ(device("activeExamId"), "<none>");
}

// Starring needs a finished session of an installed exam, so the set-up installs e1 and the
// session helper starts from a document that qualifies. Each test then overrides just the fields
// it is about.
class ScreensStar : public ScreensTest {
 protected:
  void SetUp() override { exam("e1", "rn", 1, 3); }
  // Members in fields replace those of the same name in the base document, and others are added.
  // The text goes into the SQL between single quotes, so it must not contain one.
  void session(const std::string& id, const std::string& fields) {
    Json doc = Json::parse(R"({"id":")" + id + R"(","examId":"e1","finished":true})");
    doc.update(Json::parse(fields));
    sql("INSERT INTO rows (kind, id, data, local_seq) VALUES ('sessions', '" + id + "', '" + doc.dump() + "', 1)");
  }
  Json doc(const std::string& id) { return Json::parse(row("sessions", id)); }
  std::string star(const std::string& id, bool on) {
    return screen("/api/telv/session-star", Json{{"id", id}, {"on", on}}.dump());
  }
};

// The stamp is the later of the clock's whole second and the first whole second after the stored
// stamp. Stored 5500 at 5200 gives 6000, since 5000 would move backwards; at 9999 it gives 9000.
// Seconds round down below zero as well: -1 belongs to the second -1000, so the next is 0. An
// absent or non-number stamp counts as 0.
TEST_F(ScreensStar, StampIsAWholeSecondAfterTheStoredOneAndNeverOverflows) {
  struct Case {
    const char* stored;  // "updatedAt" as JSON text, or nullptr for absent
    std::int64_t now;
    std::int64_t expected;
  };
  // Rounding this value down would leave the 64-bit range, so the last case expects the lowest
  // whole second that still fits.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"5500", 5'200, 6'000},
      {"5500", 9'999, 9'000},
      {"-1", 0, 0},
      {"-1500", -1'700, -1'000},
      {nullptr, 1'709'640'000'250, 1'709'640'000'000},
      {nullptr, 300, 1'000},
      {"\"late\"", 2'500, 2'000},
      {"-1e300", 1'234, 1'000},
      {"-9223372036854775808", min, -9'223'372'036'854'775'000},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    session(id, c.stored ? std::string(R"({"updatedAt":)") + c.stored + "}" : "{}");
    // Set for each case after the session is stored, so the star request alone sees this time.
    clock_.set(c.now);
    EXPECT_EQ(star(id, true), R"(200 {"ok":true})") << id;
    const Json d = doc(id);
    EXPECT_EQ(d["starred"], true) << id;
    EXPECT_EQ(d["updatedAt"].dump(), std::to_string(c.expected)) << (c.stored ? c.stored : "absent") << " at " << c.now;
  }
}

TEST(ScreensStarStamp, SaturatesAtTheTopOfTheRange) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // A synced 1e300 reads as the maximum; the next second does not exist, so the stamp stays there.
  const Json huge = Json::parse("1e300");
  EXPECT_EQ(session_star_stamp(*common::json_finite_number_as_i64(&huge), 0), max);
  EXPECT_EQ(session_star_stamp(max, max), max);
  // The stored value ends in 774307 and lies in the second ending in 774000. The next one, ending
  // in 775000, is the last whole second that fits below the maximum.
  EXPECT_EQ(session_star_stamp(max - 1500, 0), 9'223'372'036'854'775'000);
}

// Finished must be the boolean true, so the text "true" is refused too. An exam that is not
// installed, no exam and no session at all give the same 404, and the highest sequence number
// shows that nothing was written.
TEST_F(ScreensStar, OnlyFinishedSessionsOfInstalledExamsAreStarred) {
  exam("e3", "old", 3, 3, false);
  session("open", R"({"finished":false})");
  session("yes", R"({"finished":"true"})");
  session("other", R"({"examId":"e3"})");
  session("noexam", R"({"examId":null})");
  for (const char* id : {"open", "yes", "other", "noexam", "missing"}) {
    const std::int64_t before = number("SELECT coalesce(max(local_seq), 0) FROM rows");
    EXPECT_EQ(star(id, true), R"(404 {"error":"not_found"})") << id;
    EXPECT_EQ(number("SELECT coalesce(max(local_seq), 0) FROM rows"), before) << id;
  }
}

// A session without a starred member counts as not starred, so asking for false changes nothing.
// Text and sequence number are both compared, as a rewrite with equal content would show only in
// the second.
TEST_F(ScreensStar, TheWantedStateAlreadyHeldWritesNothing) {
  session("s", R"({"updatedAt":5000})");
  const std::string before = row("sessions", "s");
  const std::int64_t before_seq = seq("sessions", "s");
  EXPECT_EQ(star("s", false), R"(200 {"ok":true})");
  EXPECT_EQ(row("sessions", "s"), before);
  EXPECT_EQ(seq("sessions", "s"), before_seq);
  EXPECT_EQ(star("s", true), R"(200 {"ok":true})");
  const std::string starred = row("sessions", "s");
  EXPECT_NE(starred, before);
  const std::int64_t starred_seq = seq("sessions", "s");
  EXPECT_EQ(star("s", true), R"(200 {"ok":true})");
  EXPECT_EQ(row("sessions", "s"), starred);
  EXPECT_EQ(seq("sessions", "s"), starred_seq);
  // Unstarring in the same second still moves the stamp on by one.
  EXPECT_EQ(star("s", false), R"(200 {"ok":true})");
  EXPECT_EQ(doc("s")["starred"], false);
  // The clock never moved: the first star took 1709640000000, so the next change takes the second
  // after it.
  EXPECT_EQ(doc("s")["updatedAt"], 1'709'640'001'000);
}

}  // namespace
