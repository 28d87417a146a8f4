// The home screen through the router with the real screens port on a real account database,
// TZ fixed to UTC and the clock at noon of 2026-12-16.
#include "screens_fixture.h"
#include "support/home_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

// The day helper counts from the text 2026-12-16, so this value and that text must change
// together. Noon leaves hours free on both sides of the date, room for a card that falls due later
// the same day.
constexpr std::int64_t kHomeNoon = 1'797'422'400'000;  // 2026-12-16 12:00 UTC

// Dates in a reply depend on the process time zone and on the clock, so both are pinned before
// each test. The helpers address days by offset from today: 0 is 2026-12-16 and -1 is 2026-12-15.
class ScreensHome : public ScreensTest {
 protected:
  void SetUp() override {
    // getenv returns a pointer into the environment, which setenv may overwrite, so the old value
    // is copied into a string before TZ changes.
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_.set(kHomeNoon);
  }
  // The zone belongs to the whole process, so later tests would inherit UTC without this. A TZ
  // that was absent is unset again rather than set to some value, and tzset makes the C library
  // take up the change.
  void TearDown() override {
    if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // Replies come as the status, a space and the body, so the JSON starts at index 4. The status
  // check does not stop the test, hence the length guard: a reply without a body gives a null Json
  // instead of a parse error.
  Json home(const std::string& body = "{}") {
    const std::string reply = screen("local/home", body);
    EXPECT_EQ(reply.substr(0, 4), "200 ") << reply;
    return reply.size() > 4 ? Json::parse(reply.substr(4)) : Json();
  }
  static std::string day(int offset) { return study::local_date_add_days("2026-12-16", offset); }
  // Stores one device's activity for one day; several devices on the same day need different
  // names. The epoch is compared with the account's progressResetAt, and 0 does for accounts that
  // were never reset. A failed assertion here leaves only this helper, not the calling test.
  void ledger(int offset, const std::string& device, std::int64_t questions, std::int64_t study_ms = 0,
              std::int64_t epoch = 0) {
    auto r = on_db([&](store::Connection& c) { return telv::testing::put_ledger_doc(c, day(offset), device, questions, study_ms, epoch); });
    ASSERT_TRUE(r.has_value());
  }
  // The heatmap's cell `offset` days from today.
  static const Json& cell(const Json& h, int offset) { return h["home"]["heatmap"][static_cast<std::size_t>(118 + offset)]; }

  // Empty when TZ was not set before the test.
  std::optional<std::string> old_tz_;
};

// The ordered JSON type keeps members as they were parsed, so comparing key lists and dumped text
// also checks their order, which a sorting type would hide.
TEST_F(ScreensHome, AFreshAccountAnswersTheDefaultsInOrder) {
  const Json h = home();
  std::vector<std::string> keys, home_keys;
  for (auto& [k, v] : h.items()) keys.push_back(k);
  for (auto& [k, v] : h["home"].items()) home_keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"home", "settings", "setupDone"}));
  EXPECT_EQ(home_keys, (std::vector<std::string>{"exam", "today", "todayCount", "dailyGoal", "currentStreak",
                                                 "longestStreak", "targetExamDate", "heatmap", "bankSize", "answered",
                                                 "flashcardsDue", "quote"}));
  // The grid and the quote are taken out of a copy so the rest can be compared as one text. The
  // grid is checked below; of the quote, only the presence of its key is.
  Json rest = h["home"];
  rest.erase("heatmap");
  rest.erase("quote");
  EXPECT_EQ(rest.dump(), R"({"exam":null,"today":"2026-12-16","todayCount":0,"dailyGoal":20,"currentStreak":0,)"
                         R"("longestStreak":0,"targetExamDate":null,"bankSize":0,"answered":0,"flashcardsDue":0})");
  // The grid spans 119 days with today last, so its first cell lies 118 days back, on 2026-08-20.
  const Json& grid = h["home"]["heatmap"];
  ASSERT_EQ(grid.size(), 119u);
  EXPECT_EQ(grid.front().dump(), R"({"date":"2026-08-20","count":0,"level":0})");
  EXPECT_EQ(grid.back().dump(), R"({"date":"2026-12-16","count":0,"level":0})");
  EXPECT_EQ(h["settings"].dump(), "{}");
  EXPECT_EQ(h["setupDone"], false);
}

// The counts sit on both sides of each step: 14 gives level 1 and 15 level 2, 49 level 2 and 50
// level 3, 149 level 3 and 150 level 4. With no questions, six minutes of study still give level
// 1, while four give 0.
TEST_F(ScreensHome, GridLevelsFollowTheDayCountsAndStudyTime) {
  struct Case {
    int offset;
    std::vector<std::int64_t> counts;  // one ledger document per device
    std::int64_t study_ms;
    std::int64_t count, level;
  };
  const Case cases[] = {
      {-1, {14}, 0, 14, 1},        {-2, {10, 5}, 0, 15, 2}, {-3, {49}, 0, 49, 2},  {-4, {50}, 0, 50, 3},
      {-5, {149}, 0, 149, 3},      {-6, {100, 50}, 0, 150, 4}, {-7, {0}, 360'000, 0, 1}, {-8, {0}, 240'000, 0, 0},
      {-118, {1}, 0, 1, 1},        {-119, {500}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Each count goes to its own device, so day -2 is reached only by adding 10 and 5 to 15, and
    // day -6 by adding 100 and 50.
    for (std::size_t d = 0; d < c.counts.size(); ++d) ledger(c.offset, "dev" + std::to_string(d), c.counts[d], c.study_ms);
  }
  const Json h = home();
  for (const auto& c : cases) {
    // Day -119 has no cell: its index would be -1, and the const array access does not check
    // bounds. Its 500 questions are there to show that older activity does not shift the grid,
    // whose first date is checked after the loop.
    if (c.offset < -118) continue;
    EXPECT_EQ(cell(h, c.offset).dump(), Json({{"date", day(c.offset)}, {"count", c.count}, {"level", c.level}}).dump());
  }
  EXPECT_EQ(h["home"]["heatmap"][0]["date"], day(-118));
  // Today idle, yesterday active: the run ending yesterday (the 7 days before today with
  // questions or enough study time; day -8 had too little).
  EXPECT_EQ(h["home"]["currentStreak"], 7);
  // Day -118 is active too but stands apart from the recent run, so the longest run stays at 7.
  EXPECT_EQ(h["home"]["longestStreak"], 7);
}

// A document counts by its epoch, not by its date. Today keeps 30 from the document stamped
// exactly at the reset and drops the 99 stamped one millisecond earlier. Yesterday's 40 have epoch
// 0 and vanish, which also cuts the current streak to 1 although day -2 is active.
TEST_F(ScreensHome, LedgerBeforeTheProgressResetCountsNowhere) {
  const std::int64_t reset = kHomeNoon - 3 * 86'400'000;
  settings_doc(R"({"row":{"id":1,"progressResetAt":)" + std::to_string(reset) + R"(},"versions":[]})");
  ledger(0, "a", 30, 0, reset);
  ledger(0, "b", 99, 0, reset - 1);
  ledger(-1, "b", 40, 0, 0);
  ledger(-2, "a", 5, 0, reset + 5);
  const Json h = home();
  EXPECT_EQ(h["home"]["todayCount"], 30);
  EXPECT_EQ(cell(h, 0)["count"], 30);
  EXPECT_EQ(cell(h, -1)["level"], 0);
  EXPECT_EQ(cell(h, -2)["count"], 5);
  EXPECT_EQ(h["home"]["currentStreak"], 1);
}

TEST_F(ScreensHome, SettingsValuesAreReadOnlyInTheirExpectedTypes) {
  // Goal falls back to 20 unless the stored number is whole, so 25.0 reads as 25 but 25.5 and the
  // text 25 do not. Longest is the larger of the stored and the computed run: 40 beats 3, while 2,
  // 0 and -3 lose to it. Setup counts as done once the versions array names dailyGoal or
  // targetExamDate; a stored goal without such an entry is not enough, and entries of the wrong
  // shape are skipped.
  struct Case {
    const char* row;
    const char* versions;
    std::int64_t goal, longest;
    const char* target;
    bool setup_done;
  };
  // Three active days ending today: the computed longest run is 3.
  const Case cases[] = {
      {R"({"dailyGoal":25.0,"longestStreak":40})", "[]", 25, 40, "null", false},
      {R"({"dailyGoal":25.5,"longestStreak":0})", "[]", 20, 3, "null", false},
      {R"({"dailyGoal":"25","longestStreak":-3})", "[]", 20, 3, "null", false},
      {R"({"targetExamDate":"2027-03-01","longestStreak":2})", R"([{"fieldName":"targetExamDate","updatedAt":1}])", 20, 3,
       R"("2027-03-01")", true},
      {R"({"targetExamDate":5,"dailyGoal":30})", R"([{"fieldName":"dailyGoal","updatedAt":1}])", 30, 3, "null", true},
      {R"({"theme":"dark"})", R"([{"fieldName":"theme","updatedAt":1}])", 20, 3, "null", false},
      {R"({"theme":"dark"})", R"([7,{"fieldName":["dailyGoal"]},{"fieldName":"dailyGoal"}])", 20, 3, "null", true},
      {R"({"theme":"dark"})", R"({"fieldName":"dailyGoal"})", 20, 3, "null", false},
  };
  for (int d = 0; d < 3; ++d) ledger(-d, "a", 5);
  for (const auto& c : cases) {
    // The ledger stays for the whole loop while the settings document is replaced, so each case is
    // read against its own document alone.
    sql("DELETE FROM rows WHERE kind = 'userSettings'");
    settings_doc(std::string(R"({"row":)") + c.row + R"(,"versions":)" + c.versions + "}");
    const Json h = home();
    EXPECT_EQ(h["home"]["dailyGoal"], c.goal) << c.row;
    EXPECT_EQ(h["home"]["longestStreak"], c.longest) << c.row;
    EXPECT_EQ(h["home"]["currentStreak"], 3) << c.row;
    EXPECT_EQ(h["home"]["targetExamDate"].dump(), c.target) << c.row;
    EXPECT_EQ(h["setupDone"], c.setup_done) << c.row << " " << c.versions;
  }
  // The device marker alone is enough.
  sql("INSERT INTO device_settings(key, value) VALUES ('setupDone', '')");
  // The last case left setup undone, so the change to true can come only from the marker.
  EXPECT_EQ(home()["setupDone"], true);
}

// The exam is the one asked for if installed, else the stored setting, else the first installed by
// display order. The bank counts active questions only: e2 holds six rows, one of them retired,
// and answers 5.
TEST_F(ScreensHome, TheChosenExamAndItsBank) {
  exam("e1", "rn", 1, 3);
  exam("e2", "cpa", 2, 5);
  exam("e3", "old", 3, 7, false);
  EXPECT_EQ(home()["home"]["exam"]["id"], "e1");
  sql("INSERT INTO device_settings(key, value) VALUES ('activeExamId', 'e2')");
  // No exam, one that is listed but not installed, and an unknown one fall back alike to the
  // stored e2.
  for (const char* body : {"{}", R"({"exam":"e3"})", R"({"exam":"nope"})"}) {
    const Json h = home(body);
    EXPECT_EQ(h["home"]["exam"].dump(),
              R"({"id":"e2","code":"cpa","name":"Exam cpa","shortName":"CPA","labelStyle":"letter","pvpEnabled":false,)"
              R"("version":2,"major":1,"minor":0,"displayOrder":2})")
        << body;
    EXPECT_EQ(h["home"]["bankSize"], 5) << body;
  }
  // An installed exam in the request wins over the stored setting.
  EXPECT_EQ(home(R"({"exam":"e1"})")["home"]["bankSize"], 3);
}

// The home reply hands over the settings row with its device keys, such as avatarLocalPath, which
// the settings screen leaves out.
TEST_F(ScreensHome, SettingsPassWholeAndCardsDueCountEveryDeck) {
  settings_doc(R"({"row":{"id":1,"theme":"dark","activeExamId":"e9","avatarLocalPath":"/a.png"},"versions":[]})");
  auto put = [&](const std::string& kind, const std::string& id, Json doc) {
    ASSERT_TRUE(on_db([&](store::Connection& c) { return store::rows_put(c, kind, id, doc); }).has_value());
  };
  for (const char* deck : {"d1", "d2"}) put("flashcardDecks", deck, {{"id", deck}, {"title", deck}, {"folderId", nullptr}});
  const std::int64_t day_ms = 86'400'000;
  struct Card {
    const char* id;
    const char* deck;
    Json state, due, first;
    Json deleted = nullptr;
  };
  // New cards, review cards due by the end of the study day, learning cards due by now.
  const Card cards[] = {
      {"c1", "d1", 0, kHomeNoon + day_ms, nullptr},                 // new: due
      {"c2", "d2", 0, kHomeNoon + day_ms, nullptr},                 // new: due
      {"c3", "d1", 2, kHomeNoon - day_ms, kHomeNoon - 5 * day_ms},  // review, overdue: due
      {"c4", "d2", 2, kHomeNoon + 3 * 3'600'000, 1000},             // review, 15:00 today: due
      {"c5", "d2", 2, kHomeNoon + 2 * day_ms, 1000},                // review, later: not due
      {"c6", "d1", 1, kHomeNoon - 1000, 1000},                      // learning, due
      {"c7", "d1", 1, kHomeNoon + 60'000, 1000},                    // learning, not yet
      {"c8", "d1", 0, kHomeNoon, nullptr, 5000},                    // deleted
  };
  for (const auto& c : cards) {
    put("flashcards", c.id,
        {{"id", c.id}, {"deckId", c.deck}, {"front", "f"}, {"back", "b"}, {"sortOrder", 0}, {"createdAt", 1000},
         {"due", c.due}, {"state", c.state}, {"step", 0}, {"stability", 3.0}, {"difficulty", 5.0},
         {"lastReview", c.first}, {"firstReviewedAt", c.first}, {"updatedAt", 1000}, {"deletedAt", c.deleted}});
  }
  const Json h = home();
  EXPECT_EQ(h["settings"].dump(), R"({"id":1,"theme":"dark","activeExamId":"e9","avatarLocalPath":"/a.png"})");
  // Due are c1, c2, c3, c4 and c6, taken from both decks.
  EXPECT_EQ(h["home"]["flashcardsDue"], 5);
}

// The ledger document is readable, yet no partly filled home is sent: one unreadable settings
// document fails the whole reply.
TEST_F(ScreensHome, AFailedReadAnswersOnlyTheFailure) {
  ledger(0, "a", 5);
  settings_doc(R"({row: {dailyGoal: 25,},})");
  EXPECT_EQ(screen("local/home"), R"(500 {"error":"failed"})");
}

TEST_F(ScreensHome, OnTheFixture) {
  auto written = on_db([](store::Connection& c) {
    telv::testing::HomeFixtureShape shape{"2026-12-16", kHomeNoon, 200, 2, 40, 5, 100, 30, 100};
    return telv::testing::write_home_fixture(c, shape);
  });
  ASSERT_TRUE(written.has_value());
  const Json h = home();
  EXPECT_EQ(h["home"]["exam"]["code"], "fx");
  EXPECT_EQ(h["home"]["bankSize"], 100);
  EXPECT_EQ(h["home"]["dailyGoal"], 25);
  // Every day since the reset has a device's activity: the computed run beats the stored 40.
  EXPECT_EQ(h["home"]["longestStreak"], 100);
  EXPECT_EQ(h["home"]["currentStreak"], 100);
  EXPECT_EQ(h["home"]["flashcardsDue"], 20);
  EXPECT_EQ(h["setupDone"], true);
  // Device 0 idles on days 3, 10, 17 ... and device 1 on days 2, 9, 16 ...; counts are
  // (7d + 13k) mod 61. Documents from 100 days back on predate the reset and count nowhere.
  for (int d = 0; d < 119; ++d) {
    // For today, device 0 gives 0 and device 1 gives 13, the todayCount checked after the loop. On
    // day 3 device 0 idles and device 1 gives (21 + 13) mod 61 = 34.
    std::int64_t count = 0;
    for (int k = 0; k < 2 && d < 100; ++k) {
      if ((d + k) % 7 != 3) count += (d * 7 + k * 13) % 61;
    }
    EXPECT_EQ(cell(h, -d)["count"], count) << d;
  }
  EXPECT_EQ(h["home"]["todayCount"], 13);
  // 40 sessions of 5 answers since the reset, two of them guided.
  EXPECT_EQ(h["home"]["answered"], 190);
}

}  // namespace
