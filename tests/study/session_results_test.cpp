// The session record, the result of one finished quiz and the history screen, on a real account
// database.
#include "study/results/history_screen.h"
#include "study/results/session_detail.h"
#include "study/results/session_summary.h"

#include "results_fixture.h"

using namespace telv;
using namespace telv::study;
using nlohmann::ordered_json;

namespace {

TEST(SessionSummary, EmptyDocumentGivesEveryKeyInOrder) {
  // Missing input is not treated alike: startedAt and the counts become 0, while endedAt,
  // durationMs and timerSeconds become null. Nothing possible also means not passed.
  const ordered_json s = review_session_summary(ordered_json::object(), std::nullopt, std::nullopt, 55);
  EXPECT_EQ(s.dump(),
            R"({"id":"","mode":"","subjectId":null,"subject":null,"topicId":null,"topic":null,"startedAt":0,)"
            R"("endedAt":null,"scoreCorrect":0,"scoreTotal":0,"pointsEarned":0,"pointsPossible":0,"durationMs":null,)"
            R"("timerSeconds":null,"starred":false,"passed":false,"passingPercent":55})");
}

TEST(SessionSummary, FieldsFallBackAndNumbersAreWrittenWholeWhenWhole) {
  struct Case {
    const char* doc;
    std::int64_t pass;
    const char* key;
    const char* expected;
  };
  // The pass mark is inclusive: 7 of 10 passes at 70 and fails at 71. Points that are missing or
  // not a number fall back to scoreCorrect, so "7" as a string gives way to 5. With 0 possible
  // there is no pass, even at a mark of 0. A timer has to be above zero, and starred has to be a
  // real true.
  const Case cases[] = {
      {R"({"scoreCorrect":7,"scoreTotal":10})", 70, "passed", "true"},
      {R"({"scoreCorrect":7,"scoreTotal":10})", 70, "pointsEarned", "7"},
      {R"({"scoreCorrect":7,"scoreTotal":10})", 71, "passed", "false"},
      {R"({"pointsEarned":6.5,"pointsPossible":10})", 65, "pointsEarned", "6.5"},
      {R"({"pointsEarned":6.5,"pointsPossible":10})", 65, "passed", "true"},
      {R"({"pointsEarned":"7","scoreCorrect":5})", 70, "pointsEarned", "5"},
      {R"({"pointsPossible":0,"pointsEarned":0})", 0, "passed", "false"},
      {R"({"timerSeconds":0})", 70, "timerSeconds", "null"},
      {R"({"timerSeconds":-30})", 70, "timerSeconds", "null"},
      {R"({"timerSeconds":90.0})", 70, "timerSeconds", "90"},
      {R"({"starred":1})", 70, "starred", "false"},
      {R"({"starred":"true"})", 70, "starred", "false"},
      {R"({"starred":true})", 70, "starred", "true"},
      {R"({"durationMs":250.0})", 70, "durationMs", "250"},
      {R"({"durationMs":1e16})", 70, "durationMs", "1e+16"},
      {R"({"subjectId":12})", 70, "subjectId", "null"},
      {R"({"subjectId":12})", 70, "subject", "\"Fundamentals\""},
      {R"({"endedAt":"5"})", 70, "endedAt", "null"},
  };
  for (const auto& c : cases) {
    // The subject name is passed in by the caller, so it is still written when the document's
    // subjectId is unusable.
    const ordered_json s = review_session_summary(ordered_json::parse(c.doc), "Fundamentals", std::nullopt, c.pass);
    // The summary is const here, and the const operator[] of nlohmann can't add a missing key, so
    // each key in the table has to be one the summary writes.
    EXPECT_EQ(s[c.key].dump(), c.expected) << c.doc << " " << c.key;
  }
  // Whole values turn into integers only below a bound. 9e15 already stays floating, though a
  // double could still hold it exactly.
  EXPECT_TRUE(json_number_from_f64(9e15).is_number_float());
  EXPECT_TRUE(json_number_from_f64(-12.0).is_number_integer());
  // JSON has no way to write NaN, so null takes its place.
  EXPECT_TRUE(json_number_from_f64(std::nan("")).is_null());
}

class SessionDetail : public study::testing::ResultsDb {
 protected:
  // Folds both levels of the result into one JSON value: not found becomes null, and so does a
  // failed job, which is also recorded as a test failure.
  ordered_json detail(const std::string& id) {
    auto d = session_detail_job(db_, id);
    EXPECT_TRUE(d.has_value());
    return d && *d ? **d : ordered_json(nullptr);
  }

  // A session of `count` answers to q1 with snapshots; the first `picked` carry a pick.
  void seed(const std::string& id, std::size_t count, std::size_t picked) {
    put_session(id);
    // Snapshots store their options as JSON text, hence the dump() below. The correct option is
    // first, which the key checks rely on.
    const ordered_json options = ordered_json::array({{{"id", "q1a"}, {"text", "A"}, {"is_correct", true}},
                                                      {{"id", "q1b"}, {"text", "B"}, {"is_correct", false}}});
    for (std::size_t i = 0; i < count; ++i) {
      ordered_json a = {{"questionId", "q1"}, {"snapshotStem", "Stem"}, {"snapshotExplanation", "Because"},
                        {"snapshotOptions", options.dump()}};
      // The pick is the wrong option. Answers past the picked ones don't get the key at all, which
      // is what counts as unanswered.
      if (i < picked) a["selectedOptionIdsJson"] = R"(["q1b"])";
      put_answer(id, i, a);
    }
  }
};

TEST_F(SessionDetail, KeyOfUnansweredItemsHiddenBelowAFifthAnswered) {
  // This picture comes from the question row, not from the snapshot, so hiding has to cover it
  // separately.
  exec("UPDATE questions SET explanation_image_path = 'img/why.png' WHERE id = 'q1'");
  struct Case {
    std::size_t count, picked;
    bool hidden_rest;
  };
  // The key is hidden while answered times five is below the count: 1 of 10 gives 5 < 10 and
  // hides, whereas 2 of 10 and 1 of 5 land exactly on a fifth and show everything.
  for (const Case c : {Case{10, 1, true}, Case{10, 2, false}, Case{5, 1, false}}) {
    const std::string id = fmt::format("s{}-{}", c.count, c.picked);
    seed(id, c.count, c.picked);
    const ordered_json d = detail(id);
    ASSERT_EQ(d["answers"].size(), c.count) << id;
    for (std::size_t i = 0; i < c.count; ++i) {
      const auto& item = d["answers"][i];
      // Even in a session that hides the key, answered items keep theirs.
      const bool hidden = c.hidden_rest && i >= c.picked;
      EXPECT_EQ(item["keyHidden"], hidden) << id << " " << i;
      EXPECT_EQ(item["explanation"], hidden ? "" : "Because") << id << " " << i;
      // A hidden key makes the correct option read as not correct, so a caller has to look at
      // keyHidden before trusting isCorrect.
      EXPECT_EQ(item["options"][0]["isCorrect"], !hidden) << id << " " << i;
      EXPECT_EQ(item["explanationImages"],
                hidden ? ordered_json::array() : ordered_json::array({"telv-asset://localhost/RN/why.png"}))
          << id << " " << i;
    }
  }
}

TEST_F(SessionDetail, OnlyPicturePathsOfThisExamInVersionedFormBecomeUrls) {
  // Two of these pass: the first and the last. The others fail on an underscore in the name, a
  // missing or capital v, no digits after it, another exam's prefix, a subfolder, an empty name,
  // or a name that starts with a dot.
  const std::vector<std::string> paths = {"RN/v12/fig1.png",    "RN/v12/fig_1.png", "RN/12/fig1.png",
                                          "RN/v/fig1.png",      "PN/v12/fig1.png",  "RN/v12/sub/fig1.png",
                                          "RN/v12/",            "RN/v12/..",        "RN/v12/.hidden",
                                          "RN/V12/fig1.png",    "RN/v12/a.b.c.JPG"};
  ordered_json option = {{"id", "q1a"}, {"text", "A"}, {"image_paths", paths}};
  // Has only the single image_path, which is read when there is no image_paths list.
  ordered_json single = {{"id", "q1b"}, {"text", "B"}, {"image_path", "RN/v3/one.png"}};
  put_session("img");
  put_answer("img", 0, {{"questionId", "q1"}, {"selectedOptionId", "q1a"},
                        {"snapshotOptions", ordered_json::array({option, single}).dump()}});
  const ordered_json d = detail("img");
  // The version is checked but does not appear in the URL: RN/v12/fig1.png becomes RN/fig1.png.
  // Refused paths vanish without leaving a gap or an error.
  EXPECT_EQ(d["answers"][0]["options"][0]["images"],
            ordered_json::array({"telv-asset://localhost/RN/fig1.png", "telv-asset://localhost/RN/a.b.c.JPG"}));
  EXPECT_EQ(d["answers"][0]["options"][1]["images"], ordered_json::array({"telv-asset://localhost/RN/one.png"}));
  EXPECT_FALSE(parse_prefixed_versioned_name("RN", ordered_json(12)).has_value());
}

TEST_F(SessionDetail, ItemsReadPicksNumbersAndFallbacks) {
  put_session("p");
  // Negative order indexes keep the first three answers ahead of the last one, which has none.
  put_answer("p", 0, {{"questionId", "q1"}, {"orderIndex", -3}, {"selectedOptionIdsJson", R"(["a",1,"b"])"}, {"pointsEarned", 0.5},
                      {"snapshotQuestionType", "sata"}, {"snapshotSelectCount", 2.0}});
  put_answer("p", 1, {{"questionId", "q2"}, {"orderIndex", -2}, {"selectedOptionIdsJson", "[]"}});
  put_answer("p", 2, {{"questionId", "q3"}, {"orderIndex", -1.5}, {"selectedOptionIdsJson", "not json"}, {"selectedOptionId", "c"}});
  put_answer("p", 3, {{"questionId", "gone"}, {"orderIndex", nullptr}});
  const ordered_json a = detail("p")["answers"];
  ASSERT_EQ(a.size(), 4u);
  // The number in the pick list is dropped and the strings around it are kept.
  EXPECT_EQ(a[0]["picks"], ordered_json::array({"a", "b"}));
  EXPECT_EQ(a[0]["pointsEarned"], 0.5);
  // Possible points default to 1 when the answer has none.
  EXPECT_EQ(a[0]["pointsPossible"].dump(), "1");
  EXPECT_EQ(a[0]["type"], "sata");
  EXPECT_EQ(a[0]["selectCount"].dump(), "2");
  EXPECT_EQ(a[0]["topic"], "Safety");
  EXPECT_EQ(a[0]["options"], ordered_json::array());
  // An empty list of picks stays an empty list; null, as in the last answer, means that no pick
  // was recorded.
  EXPECT_EQ(a[1]["picks"], ordered_json::array());
  EXPECT_EQ(a[1]["type"], "single");
  // A pick list that doesn't parse falls back to the single selectedOptionId.
  EXPECT_EQ(a[2]["picks"], ordered_json::array({"c"}));
  EXPECT_TRUE(a[3]["picks"].is_null());
  EXPECT_TRUE(a[3]["pointsEarned"].is_null());
  // The topic is looked up through the question, so it is null once the question is gone, whereas
  // the first answer finds "Safety".
  EXPECT_TRUE(a[3]["topic"].is_null());
  EXPECT_EQ(a[3]["index"], 3);  // no order index: the position
  EXPECT_EQ(a[2]["index"], -1);  // truncated toward zero
}

TEST_F(SessionDetail, NotFoundForUnknownUninstalledOrFromBeforeTheReset) {
  put_session("early", {{"startedAt", 4000}});
  put_session("late", {{"startedAt", 4001}});
  put_session("nostart", {{"startedAt", nullptr}});
  put_session("other", {{"examId", "e2"}});
  // Checked before the reset is set, which shows that a session without a start time is not found
  // even when no reset applies.
  EXPECT_TRUE(detail("nostart").is_null());
  set_reset(4000);
  // The reset is inclusive: a start at exactly 4000 counts as before it, and 4001 is the first one
  // kept.
  EXPECT_TRUE(detail("early").is_null());
  EXPECT_FALSE(detail("late").is_null());
  EXPECT_TRUE(detail("other").is_null());
  EXPECT_TRUE(detail("missing").is_null());
  EXPECT_EQ(detail("late")["exam"]["code"], "RN");
  // A session without answers is still found and gives an empty list.
  EXPECT_EQ(detail("late")["answers"], ordered_json::array());
}

class History : public study::testing::ResultsDb {
 protected:
  // The default request names no exam, no cursor and no session, so the job has to choose all of
  // these itself.
  ordered_json history(HistoryScreenRequest r = {}) {
    auto h = history_screen_job(db_, r);
    EXPECT_TRUE(h.has_value());
    return h ? *h : ordered_json(nullptr);
  }
  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const ordered_json& reply) {
    std::vector<std::string> out;
    for (const auto& s : reply["page"]["sessions"]) out.push_back(s["id"].get<std::string>());
    return out;
  }
  // Groups many inserts into one commit. COMMIT is reached only when f returns, so f must not
  // throw.
  void with_transaction(const std::function<void()>& f) {
    exec("BEGIN");
    f();
    exec("COMMIT");
  }
};

TEST_F(History, NoInstalledExamGivesOnlyTheNullExam) {
  exec("DELETE FROM bundles_imported");
  // Comparing the whole text makes sure that no empty page or selection comes along with the null
  // exam.
  EXPECT_EQ(history().dump(), R"({"exam":null})");
}

TEST_F(History, PagesOfFiftyNewestFirstWithACursor) {
  with_transaction([&] {
    // Start times rise with the number, so the newest is s51. The tie makes 52 sessions, two more
    // than one page holds.
    for (int i = 1; i <= 51; ++i) put_session(fmt::format("s{:02}", i), {{"startedAt", 10'000 + i}});
    put_session("tie-a", {{"startedAt", 10'020}});
  });
  ordered_json first = history();
  // The page is s51 to s21, then tie-a, s20, and s19 down to s03: 31 + 1 + 1 + 17 = 50.
  ASSERT_EQ(first["page"]["sessions"].size(), 50u);
  EXPECT_EQ(ids(first).front(), "s51");
  // Equal start times come in descending row id order.
  const auto v = ids(first);
  const auto at = std::find(v.begin(), v.end(), "s20");
  ASSERT_NE(at, v.end());
  ASSERT_NE(at, v.begin());
  EXPECT_EQ(*(at - 1), "tie-a");
  // "next" names the last listed session; the next page goes on below it.
  EXPECT_EQ(first["page"]["next"], "s03");
  // Without a requested id the first session of the page is selected, and the outline describes
  // that same session.
  EXPECT_EQ(first["selected"]["id"], "s51");
  EXPECT_EQ(first["page"]["outline"]["id"], "s51");

  HistoryScreenRequest next;
  // A cursor by id can continue between sessions with equal start times. After tie-a it would go
  // on to s20, which a strict limit of 10'020 passes over.
  next.before_id = first["page"]["next"].get<std::string>();
  const ordered_json second = history(next);
  EXPECT_EQ(ids(second), (std::vector<std::string>{"s02", "s01"}));
  // Null marks the end, so a caller can stop without fetching an empty page.
  EXPECT_TRUE(second["page"]["next"].is_null());

  // The older cursor, a start time, still lists the sessions that started strictly before it.
  HistoryScreenRequest older;
  // This is the start time of s03 itself, which is therefore left out.
  older.before = 10'003;
  EXPECT_EQ(ids(history(older)), (std::vector<std::string>{"s02", "s01"}));
  // A cursor naming no session lists nothing.
  HistoryScreenRequest unknown;
  unknown.before_id = "gone";
  EXPECT_TRUE(history(unknown)["page"]["sessions"].empty());
}

TEST_F(History, WhichSessionsAreListed) {
  // Only the "post" phase of a guided session is listed. "pre" is finished too, but stays out even
  // when guided sessions are asked for.
  put_session("pre", {{"mode", "guided"}, {"guidedPhase", "pre"}, {"startedAt", 3000}});
  put_session("post", {{"mode", "guided"}, {"guidedPhase", "post"}, {"startedAt", 3001}});
  put_session("mock", {{"mode", "mock"}, {"startedAt", 3002}, {"starred", true}});
  put_session("open", {{"finished", false}, {"startedAt", 3003}});
  // Starts before the reset at 1500 set below, so it drops out by time alone.
  put_session("old", {{"startedAt", 1000}});
  put_session("other", {{"examId", "e2"}, {"startedAt", 3004}});
  // Bare keys and a trailing comma make this JSON5, which newer SQLite JSON functions accept. With
  // a start of 3005 it would head the list if it were read, so its absence shows that strict JSON
  // is required.
  exec(R"(INSERT INTO rows(kind, id, data) VALUES ('sessions', 'json5', '{id:"json5",examId:"e1",finished:true,startedAt:3005,}'))");
  set_reset(1500);

  struct Case {
    std::optional<std::string> mode;
    bool starred;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, false, {"mock", "post"}},
      {"guided", false, {"post"}},
      {std::nullopt, true, {"mock"}},
  };
  for (const auto& c : cases) {
    HistoryScreenRequest r;
    r.mode = c.mode;
    r.starred = c.starred;
    EXPECT_EQ(ids(history(r)), c.expected) << c.mode.value_or("-") << c.starred;
  }
}

TEST_F(History, OutlineGroupsTopicsAndCountsRetries) {
  exec("INSERT INTO topics(id, subject_id, name) VALUES ('tb', 's1', 'beta'), ('tA', 's1', 'Alpha'), ('ta', 's1', 'alpha');"
       "INSERT INTO questions(id, topic_id, stem) VALUES ('b1','tb','x'),('b2','tb','x'),('A1','tA','x'),('A2','tA','x'),"
       "('a1','ta','x'),('a2','ta','x');");
  put_session("grp");
  std::size_t i = 0;
  // Two answers for each of the three topics, in an order unlike the expected one, and three for
  // questions that don't exist.
  for (const char* q : {"b1", "b2", "A1", "A2", "a1", "a2", "gone1", "gone2", "gone3"}) put_pick("grp", i++, q, {"x"}, false);
  const ordered_json outline = history()["page"]["outline"];
  std::vector<std::string> names;
  for (const auto& t : outline["topics"]) names.push_back(t["topic"].is_null() ? "-" : t["topic"].get<std::string>());
  // Answers without a known question share one group with a null topic and a count of 3. The other
  // three have 2 each and come by name, where Alpha and alpha remain separate topics.
  EXPECT_EQ(names, (std::vector<std::string>{"-", "Alpha", "alpha", "beta"}));
  EXPECT_EQ(outline["topics"][0]["count"], 3);
  EXPECT_EQ(outline["retryCount"], 0);  // none of them has options

  // Starts later than "grp", so the default request now selects this session.
  put_session("mixed", {{"startedAt", 2500}});
  put_pick("mixed", 0, "q1", {"q1b"}, false);
  put_pick("mixed", 1, "q2", {"q2b"}, false);
  put_pick("mixed", 2, "q3", {"q3a"}, true);
  // Runs after the answers are stored but before the history is read: whether a question is active
  // is taken from the content as it stands now.
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q2'");
  const ordered_json m = history()["page"]["outline"];
  EXPECT_EQ(m["id"], "mixed");
  // The topic count covers all three answers, including the one whose question is inactive.
  EXPECT_EQ(m["topics"], ordered_json::parse(R"([{"topicId":"t1","topic":"Safety","count":3}])"));
  // Only q1 is left to retry: q2 was also wrong but is inactive, and q3 was right.
  EXPECT_EQ(m["retryCount"], 1);
}

TEST_F(History, SelectedSessionOffThePageOrOfAnotherExam) {
  // Installs the second exam, so that "foreign" is turned down for belonging to another exam and
  // not because its exam is missing.
  exec("INSERT INTO exams(id, code, name) VALUES ('e2', 'PN', 'Practical Nurse');"
       "INSERT INTO bundles_imported(exam_code, version) VALUES ('PN', 1);");
  put_session("new", {{"startedAt", 9000}});
  put_session("older", {{"startedAt", 3000}});
  put_pick("older", 0, "q4", {"q4b"}, false);
  put_session("foreign", {{"examId", "e2"}, {"startedAt", 8000}});

  HistoryScreenRequest r;
  // Named explicitly, because two exams are installed and the default choice should not matter
  // here.
  r.exam = "e1";
  r.before = 5000;  // a page without "new"
  r.id = "new";
  ordered_json h = history(r);
  EXPECT_EQ(ids(h), (std::vector<std::string>{"older"}));
  // The selection doesn't have to be on the page: "new" starts at 9000, beyond the cursor, and is
  // loaded by its id.
  EXPECT_EQ(h["selected"]["id"], "new");
  EXPECT_EQ(h["page"]["outline"]["id"], "new");

  r.id = "foreign";
  h = history(r);
  // A session of another exam is ignored without an error, and the first one on the page takes its
  // place.
  EXPECT_EQ(h["selected"]["id"], "older");
  EXPECT_EQ(h["page"]["outline"]["id"], "older");
  // The outline follows the fallback as well: "Dosage" is the topic of q4, the only question
  // answered in "older".
  EXPECT_EQ(h["page"]["outline"]["topics"][0]["topic"], "Dosage");
}

}  // namespace
