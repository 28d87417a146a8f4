// A highlight "add" on the encrypted account database over a 2,000-block (about 1 MB) handout
// document sealed in a real content store, with 499 live highlights of that handout already
// stored. The reference is read_handout_doc of the same document, timed in the same iterations;
// "over_read" is the add's time over the read's. Each added highlight is removed again, untimed,
// so that every add sees 499.
#include "handout_bench_setup.h"
#include "common/random.h"
#include "content/handout_doc.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/handouts/handout_marks.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <variant>

using namespace telv;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr int kBlocks = 2'000;
constexpr int kHighlights = 499;
constexpr std::int64_t kNow = 1'709'640'000'000;
const std::string kHandout = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kUser = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";

std::string block_id(int i) { return fmt::format("b{:04}", i); }

// Paragraphs of about 500 bytes each, every tenth one a heading.
Json document() {
  Json blocks = Json::array();
  for (int i = 0; i < kBlocks; ++i) {
    // The opening plus seven repeats of the 67-byte sentence give 503 to 506 bytes; six repeats
    // reach 439 at most, just under the limit.
    std::string text = fmt::format("Paragraph {} on dosage and safety. ", i);
    while (text.size() < 440) text += "Check the order, the patient and the route before giving any drug. ";
    // The h value is the block id with an h in front. highlight() builds its blockHash by the same
    // rule, so the two have to change together.
    blocks.push_back({{"id", block_id(i)}, {"type", i % 10 == 0 ? "heading" : "para"}, {"h", "h" + block_id(i)},
                      {"text", Json::array({{{"k", "t"}, {"v", text}}})}});
  }
  return {{"blocks", std::move(blocks)}};
}

Json highlight(int i) {
  const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", i);
  // The last highlight gives 498 * 4 = 1,992, still below 2,000, so nothing wraps and each has a
  // block of its own: b0000, b0004, up to b1992. Beyond 500 highlights, blocks would be shared.
  const std::string block = block_id((i * 4) % kBlocks);
  const Json anchor = {{"blockId", block}, {"blockHash", "h" + block}, {"path", "text"}, {"start", 10}, {"end", 30},
                       {"quote", "on dosage and safety"}, {"prefix", "Paragraph "}, {"suffix", ". Check the order"}};
  return {{"id", id}, {"handoutId", kHandout}, {"blockId", block}, {"blockHash", "h" + block}, {"kind", "highlight"},
          {"anchorJson", anchor.dump()}, {"color", i % 4}, {"note", i % 5 == 0 ? Json("a note") : Json(nullptr)},
          {"snapshot", "on dosage and safety"}, {"contentVersion", 3}, {"createdAt", kNow}, {"updatedAt", kNow},
          {"deletedAt", nullptr}};
}

struct Setup : bench::SealedHandoutSetup {
  // The base is built from the document first, so its db is there by the time this body seeds it.
  Setup() : bench::SealedHandoutSetup(document()) {
    auto seeded = store::db_call_blocking(db, store::write_job([](store::Connection& c) -> common::Result<void, store::StoreError> {
      // Inserts parents first, down to the subtopic the handout hangs on. Version 3 and the path
      // rn/v3/h.json are repeated in the row BM_HighlightAdd reads with, so keep them equal.
      TELV_TRY(c.exec(R"sql(
INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN');
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0);
INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'One');
INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'T');
INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't1', 'Sub');)sql"));
      TELV_TRY(c.exec("INSERT INTO handouts(id, kind, subtopic_id, doc_path) VALUES ('" + kHandout +
                      "', 'subtopic', 'st1', 'rn/v3/h.json')"));
      for (int i = 0; i < kHighlights; ++i) {
        const Json h = highlight(i);
        TELV_TRY(store::rows_put(c, "handoutMarks", h["id"].get<std::string>(), h));
      }
      return {};
    }));
    if (!seeded) bench::die("seeding failed: " + store::describe(seeded.error()));
  }
};

using bench::Seconds;
using bench::timed;

struct Times {
  Seconds add, read;
};

void BM_HighlightAdd(benchmark::State& state) {
  Setup setup;
  common::SeededRandom random(7);
  const study::MarkJobContext ctx{setup.content, kUser, kNow, &random};
  const content::HandoutDocRow row{kHandout, "rn", "rn/v3/h.json", std::nullopt, 3};
  // Block 1,001 is a paragraph, not a heading, and as 1,001 is no multiple of 4, no seeded
  // highlight lies in it.
  const Json body = {{"op", "add"}, {"handoutId", kHandout}, {"blockId", block_id(kBlocks / 2 + 1)},
                     {"path", "text"}, {"start", 10}, {"end", 30}, {"color", 2}};
  Seconds add{}, read{};
  for (auto _ : state) {
    // Add, read and delete run in one job on the database's thread and are timed inside it, so
    // handing the job over is not measured.
    auto r = store::db_call_blocking(setup.db, [&](store::Connection& c) -> common::Result<Times, store::StoreError> {
      std::optional<study::MarkResult> added;
      const Seconds a = timed([&] { added.emplace(study::handout_marks_job(c, body, ctx)); });
      // The add fails either with a store error or with a reply other than a MarkDone carrying an
      // id. Both end the benchmark, since a refused add would time work that was not done.
      if (!*added) return common::fail(std::move(added->error()));
      const auto* done = std::get_if<study::MarkDone>(&**added);
      if (done == nullptr || !done->id) return common::fail(store::StoreError::described("the add was refused"));
      content::HandoutDocRead doc;
      const Seconds rd = timed([&] { doc = content::read_handout_doc(*setup.content, kUser, row); });
      // Only a document that came from the bundle counts as a read; any other outcome ends the
      // benchmark too.
      if (!std::holds_alternative<content::FromBundle>(doc)) return common::fail(store::StoreError::described("unreadable"));
      // done points into added, which must still be alive here. Without this delete the 50th add
      // would meet 499 + 49 = 548 highlights.
      TELV_TRY(c.exec("DELETE FROM rows WHERE kind = 'handoutMarks' AND id = '" + *done->id + "'"));
      return Times{a, rd};
    });
    if (!r) {
      state.SkipWithError(store::describe(r.error()).c_str());
      break;
    }
    add += r->add;
    read += r->read;
    // Only the add counts as the iteration's time; the read shows up in the counters.
    state.SetIterationTime(r->add.count());
  }
  state.counters["document_kb"] = static_cast<double>(setup.document_bytes) / 1024.0;
  state.counters["read_ms"] = read.count() * 1000.0 / static_cast<double>(state.iterations());
  // The ratio of the totals equals the ratio of the means, since each iteration adds to both.
  state.counters["over_read"] = add / read;
}

}  // namespace

BENCHMARK(BM_HighlightAdd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

BENCHMARK_MAIN();
