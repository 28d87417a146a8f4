// The handout screens on the encrypted account database.
// BM_HandoutsList: the handouts list and the notes report of an exam of 600 handouts, with 10,000
// marks, 2,000 reading documents and 200,000 rows of other kinds; the reference is one read and
// parse of every "handoutMarks" and "handoutReading" row, timed in the same iterations
// ("over_scan" is the screen's time over the reference's).
// BM_HandoutReader: the reader's data of a handout of about 1 MB with 500 highlights, 50 text
// boxes and 50 ink documents; the reference is read_handout_doc of the same document alone.
// BM_HandoutReaderAtScale: the same reader's data, whose reply does not grow with history, over
// the home fixture's history at scales 1 and 4 (tests/support/home_fixture.h) together with
// 10,000 marks of other handouts per scale: its p50 at both scales and "growth", the scale-4 p50
// over the scale-1 p50 of the same run.
#include "handout_bench_setup.h"
#include "common/json_reader.h"
#include "content/handout_doc.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/handouts/handout_reader.h"
#include "study/handouts/handouts_list.h"
#include "support/home_fixture.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

using namespace telv;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const std::string kHandout = "h0";
constexpr const char* kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";

// 10 subjects of 6 topics of 10 handouts each, every subject opening with a quick reference.
constexpr std::string_view kContentSql = R"sql(
INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN');
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0);
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 9)
  INSERT INTO subjects(id, exam_id, name, display_order) SELECT 's' || x, 'e1', 'Subject ' || x, x FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 59)
  INSERT INTO topics(id, subject_id, name, display_order) SELECT 't' || x, 's' || (x / 6), 'Topic ' || x, x FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 599)
  INSERT INTO subtopics(id, topic_id, name, display_order) SELECT 'st' || x, 't' || (x / 10), 'Subtopic ' || x, x FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 599)
  INSERT INTO handouts(id, kind, subtopic_id, subject_id, doc_path, display_order)
  SELECT 'h' || x, CASE WHEN x % 60 = 0 THEN 'quick_reference' ELSE 'subtopic' END,
         CASE WHEN x % 60 = 0 THEN NULL ELSE 'st' || x END, CASE WHEN x % 60 = 0 THEN 's' || (x / 60) ELSE NULL END,
         'rn/v3/h.json', x FROM n;
)sql";

// Marks of three kinds spread over the handouts, reading documents (some for handouts of no
// installed exam) and rows of another kind.
constexpr std::string_view kRowsSql = R"sql(
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 9999)
  INSERT INTO rows(kind, id, data) SELECT 'handoutMarks', 'm' || x, json_object(
    'id', 'm' || x, 'handoutId', 'h' || (x % 600), 'blockId', 'b' || (x % 2000), 'blockHash', 'h',
    'kind', CASE x % 3 WHEN 0 THEN 'highlight' WHEN 1 THEN 'textbox' ELSE 'bookmark' END,
    'anchorJson', '{"blockId":"b1","path":"text","start":1,"end":9,"i":1,"x":0.5,"y":0.5,"w":0.2}',
    'color', x % 4, 'note', CASE WHEN x % 2 = 0 THEN 'a note ' || x ELSE NULL END,
    'snapshot', 'on dosage and safety', 'contentVersion', 3, 'createdAt', 1709640000000 + x,
    'updatedAt', 1709640000000 + x, 'deletedAt', NULL) FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 1999)
  INSERT INTO rows(kind, id, data) SELECT 'handoutReading', 'h' || x, json_object(
    'handoutId', 'h' || x, 'lastBlockId', 'b' || x, 'readBlocksJson', '["b1","b2"]', 'totalBlocks', 40,
    'completedAt', CASE WHEN x % 3 = 0 THEN 1709640000000 ELSE NULL END, 'lastReadAt', 1709640000000 + x,
    'clearedAt', NULL, 'updatedAt', 1709640000000 + x) FROM n;
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 199999)
  INSERT INTO rows(kind, id, data) SELECT 'flashcards', 'f' || x, json_object(
    'id', 'f' || x, 'deckId', 'd' || (x % 50), 'front', 'Front of card ' || x, 'back', 'Back of card',
    'createdAt', 1709640000000, 'updatedAt', 1709640000000, 'deletedAt', NULL) FROM n;
)sql";

// Paragraphs of about 500 bytes each (about 1 MB), every tenth one a figure.
Json document() {
  Json blocks = Json::array();
  for (int i = 0; i < 2'000; ++i) {
    std::string text = fmt::format("Paragraph {} on dosage and safety. ", i);
    while (text.size() < 440) text += "Check the order, the patient and the route before giving any drug. ";
    Json b = {{"id", fmt::format("b{}", i)}, {"type", i % 10 == 0 ? "figure" : "para"}, {"h", "h"},
              {"text", Json::array({{{"k", "t"}, {"v", text}}})}};
    if (i % 10 == 0) b["src"] = fmt::format("images/fig{}.png", i);
    blocks.push_back(std::move(b));
  }
  return {{"blocks", std::move(blocks)}};
}

// The annotations of the reader's handout "h0": 500 highlights, 50 text boxes, 50 ink documents.
common::Result<void, store::StoreError> seed_reader_rows(store::Connection& c) {
  TELV_TRY(c.exec("DELETE FROM rows WHERE kind = 'handoutMarks' AND json_extract(data, '$.handoutId') = 'h0'"));
  for (int i = 0; i < 550; ++i) {
    const bool box = i >= 500;
    const std::string id = fmt::format("r{}", i);
    const std::string block = fmt::format("b{}", (i * 3) % 2000);
    const Json anchor = box ? Json{{"x", 0.5}, {"y", 0.25}, {"w", 0.3}}
                            : Json{{"blockId", block}, {"blockHash", "h"}, {"path", "text"}, {"start", 10},
                                   {"end", 30}, {"quote", "on dosage and safety"}, {"prefix", "x"}, {"suffix", "y"}};
    const Json m = {{"id", id}, {"handoutId", kHandout}, {"blockId", block}, {"blockHash", "h"},
                    {"kind", box ? "textbox" : "highlight"}, {"anchorJson", anchor.dump()}, {"color", i % 4},
                    {"note", "a note"}, {"snapshot", "on dosage"}, {"contentVersion", 3},
                    {"createdAt", 1709640000000 + i}, {"updatedAt", 1709640000000 + i}, {"deletedAt", nullptr}};
    TELV_TRY(store::rows_put(c, "handoutMarks", id, m));
  }
  for (int i = 0; i < 50; ++i) {
    Json strokes = Json::array();
    for (int s = 0; s < 20; ++s) {
      strokes.push_back({{"i", fmt::format("s{}", s)}, {"a", s}, {"p", Json::array({1, 2, 3, 4, 5, 6, 7, 8})}});
    }
    const std::string id = fmt::format("ink{}", i);
    TELV_TRY(store::rows_put(c, "handoutInk", id,
                             Json{{"id", id}, {"handoutId", kHandout}, {"surfaceId", fmt::format("b{}#1", i * 7)},
                                  {"strokesJson", strokes.dump()}, {"updatedAt", 1709640000000}}));
  }
  return {};
}

struct Setup : bench::SealedHandoutSetup {
  Setup() : bench::SealedHandoutSetup(document()) {
    auto seeded = store::db_call_blocking(db, store::write_job([](store::Connection& c) -> common::Result<void, store::StoreError> {
      TELV_TRY(c.exec(std::string(kContentSql)));
      TELV_TRY(c.exec(std::string(kRowsSql)));
      return seed_reader_rows(c);
    }));
    if (!seeded) bench::die("seeding failed: " + store::describe(seeded.error()));
  }
};

using bench::Seconds;
using bench::timed;

// The reference of the list: every mark and reading row read and parsed once.
common::Result<std::size_t, store::StoreError> scan_marks_and_reading(store::Connection& c) {
  auto st = c.prepare("SELECT data FROM rows WHERE kind IN ('handoutMarks', 'handoutReading')");
  if (!st) return common::fail(std::move(st.error()));
  std::size_t n = 0;
  while (TELV_TRY(st->step())) {
    auto parsed = common::read_json<Json>(TELV_TRY(st->column_text(0)));
    if (parsed && parsed->is_object()) ++n;
  }
  return n;
}

void BM_HandoutsList(benchmark::State& state) {
  Setup setup;
  const bool notes = state.range(0) == 1;
  Seconds screen{}, scan{};
  for (auto _ : state) {
    auto r = store::db_call_blocking(setup.db, [&](store::Connection& c) -> common::Result<std::pair<Seconds, Seconds>, store::StoreError> {
      common::Result<Json, store::StoreError> out = Json();
      const Seconds s = timed([&] { out = study::handouts_list_screen_job(c, std::string("e1"), notes); });
      if (!out) return common::fail(std::move(out.error()));
      common::Result<std::size_t, store::StoreError> n = 0;
      const Seconds ref = timed([&] { n = scan_marks_and_reading(c); });
      if (!n) return common::fail(std::move(n.error()));
      benchmark::DoNotOptimize(out);
      return std::pair{s, ref};
    });
    if (!r) {
      state.SkipWithError(store::describe(r.error()).c_str());
      break;
    }
    screen += r->first;
    scan += r->second;
    state.SetIterationTime(r->first.count());
  }
  state.counters["scan_ms"] = scan.count() * 1000.0 / static_cast<double>(state.iterations());
  state.counters["over_scan"] = screen / scan;
}

void BM_HandoutReader(benchmark::State& state) {
  Setup setup;
  const content::HandoutDocRow row{kHandout, "rn", "rn/v3/h.json", std::nullopt, 3};
  Seconds reader{}, read{};
  for (auto _ : state) {
    auto r = store::db_call_blocking(setup.db, [&](store::Connection& c) -> common::Result<std::pair<Seconds, Seconds>, store::StoreError> {
      common::Result<std::optional<Json>, store::StoreError> out = std::optional<Json>();
      const Seconds s = timed([&] { out = study::handout_reader_data(c, kHandout, *setup.content, kUser); });
      if (!out) return common::fail(std::move(out.error()));
      if (!*out) return common::fail(store::StoreError::described("the handout was not found"));
      content::HandoutDocRead doc;
      const Seconds ref = timed([&] { doc = content::read_handout_doc(*setup.content, kUser, row); });
      if (!std::holds_alternative<content::FromBundle>(doc)) return common::fail(store::StoreError::described("unreadable"));
      return std::pair{s, ref};
    });
    if (!r) {
      state.SkipWithError(store::describe(r.error()).c_str());
      break;
    }
    reader += r->first;
    read += r->second;
    state.SetIterationTime(r->first.count());
  }
  state.counters["document_kb"] = static_cast<double>(setup.document_bytes) / 1024.0;
  state.counters["read_ms"] = read.count() * 1000.0 / static_cast<double>(state.iterations());
  state.counters["over_read"] = reader / read;
}

// The reader's account at one scale of the home fixture: the fixture's history, 10,000 marks of
// the other handouts per scale and the reader's handout with its own annotations.
struct ScaledSetup : bench::SealedHandoutSetup {
  explicit ScaledSetup(int scale) : bench::SealedHandoutSetup(document()) {
    auto seeded = store::db_call_blocking(db, [&](store::Connection& c) -> common::Result<void, store::StoreError> {
      const auto shape = testing::home_fixture_shape(scale, testing::home_today, testing::home_now_ms);
      TELV_TRY(testing::write_home_fixture(c, shape));
      auto tx = TELV_TRY(store::TransactionGuard::begin(c, store::TransactionGuard::Mode::Immediate));
      TELV_TRY(c.exec(std::string(kContentSql)));
      TELV_TRY(c.exec(fmt::format(
          "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < {})"
          " INSERT INTO rows(kind, id, data) SELECT 'handoutMarks', 'm' || x, json_object('id', 'm' || x,"
          " 'handoutId', 'h' || (1 + x % 599), 'blockId', 'b' || (x % 2000), 'blockHash', 'h', 'kind', 'highlight',"
          " 'anchorJson', '{{\"blockId\":\"b1\",\"path\":\"text\",\"start\":1,\"end\":9}}', 'color', x % 4,"
          " 'createdAt', 1709640000000 + x, 'updatedAt', 1709640000000 + x, 'deletedAt', NULL) FROM n",
          10'000 * scale - 1)));
      TELV_TRY(seed_reader_rows(c));
      return tx.commit();
    });
    if (!seeded) bench::die("seeding failed: " + store::describe(seeded.error()));
  }
};

// p50 of the reader's data at one scale, in milliseconds.
double reader_p50(int scale, int runs) {
  ScaledSetup setup(scale);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto r = store::db_read_blocking(setup.db, [&](store::Connection& c) -> common::Result<Seconds, store::StoreError> {
      common::Result<std::optional<Json>, store::StoreError> out = std::optional<Json>();
      const Seconds s = timed([&] { out = study::handout_reader_data(c, kHandout, *setup.content, kUser); });
      if (!out) return common::fail(std::move(out.error()));
      if (!*out) return common::fail(store::StoreError::described("the handout was not found"));
      return s;
    });
    if (!r) bench::die("the reader failed: " + store::describe(r.error()));
    ms.push_back(r->count() * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void BM_HandoutReaderAtScale(benchmark::State& state) {
  double p1 = 0, p4 = 0;
  for (auto _ : state) {
    p1 = reader_p50(1, 15);
    p4 = reader_p50(4, 15);
  }
  state.SetLabel("handout");
  state.counters["scale1_p50_ms"] = p1;
  state.counters["scale4_p50_ms"] = p4;
  state.counters["growth"] = p1 > 0 ? p4 / p1 : 0;
}

}  // namespace

BENCHMARK(BM_HandoutsList)->ArgName("notes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_HandoutReader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_HandoutReaderAtScale)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
