// Canonical text (and its SHA-256, as a row's wire hash is taken) of documents of 1 KB, 64 KB and
// 256 KB with ASCII and non-ASCII keys, beside nlohmann's own dump() of the same document; and
// the ECMAScript number text per call.
#include "common/crypto.h"
#include "syncformat/canonical_json.h"
#include "syncformat/js_number.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

using namespace telv::syncformat;

namespace {

// A study-like document: records with mixed members, keys in no particular order.
Json make_doc(std::size_t target_bytes, bool non_ascii_keys) {
  // The fixed seed gives the same document for the same size and key choice, so the canonical,
  // hashed and dump benchmarks work on equal input.
  std::mt19937_64 rng(42);
  const char* prefixes[] = {"updatedAt", "questionId", "fsrsStability", "note", "z", "anchorJson", "color", "a1"};
  const char* wide[] = {"\xC3\xA9tat", "\xE6\xB3\xA8\xE9\x87\x8A", "\xF0\x9F\x98\x80mark", "\xEF\xBC\x81x",
                        "na\xC3\xAFve", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"};
  Json doc = Json::object();
  doc["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::size_t i = 0;
  // Size is measured by dump() after each record, so the document ends at the target or less than
  // one record above it. This repeated dump is slow, but it runs before any timing.
  while (doc.dump().size() < target_bytes) {
    Json rec = Json::object();
    for (int m = 0; m < 8; ++m) {
      // With non-ASCII keys on, the even members take a wide prefix, so four of the eight keys in
      // a record are non-ASCII and the rest stay plain.
      std::string key = non_ascii_keys && m % 2 == 0 ? wide[rng() % 6] : prefixes[rng() % 8];
      // The member number keeps the eight keys of a record distinct even when a prefix is drawn
      // twice, as in note3 and note5.
      key += std::to_string(m);
      switch (m % 4) {
        case 0: rec[key] = static_cast<std::int64_t>(rng() % 2000000000000); break;
        // Dividing by 7 mostly gives fractions that do not end, so the number writer has to
        // produce many digits.
        case 1: rec[key] = static_cast<double>(rng() % 100000) / 7.0; break;
        case 2: rec[key] = "some text with \"quotes\" and a tab\t here"; break;
        default: rec[key] = Json::array({1, true, nullptr, "x"}); break;
      }
    }
    // A name drawn twice replaces the earlier record instead of adding one; the loop simply goes
    // on until the size is reached.
    doc[(non_ascii_keys ? std::string(wide[i % 6]) : std::string("item")) + std::to_string(rng() % 1000000)] = rec;
    ++i;
  }
  return doc;
}

void run_canonical_sha(benchmark::State& state, bool non_ascii) {
  const Json doc = make_doc(static_cast<std::size_t>(state.range(0)), non_ascii);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // clear() keeps the string's capacity, so after the first iteration the text is written into
    // memory that is already allocated.
    out.clear();
    write_canonical_json(out, doc);
    // Hashes a view of the text without copying it, so this benchmark differs from run_canonical
    // only by the SHA-256.
    auto digest = telv::common::sha256(
        telv::common::ByteView(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
    benchmark::DoNotOptimize(digest);
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void run_canonical(benchmark::State& state, bool non_ascii) {
  const Json doc = make_doc(static_cast<std::size_t>(state.range(0)), non_ascii);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    write_canonical_json(out, doc);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void run_dump(benchmark::State& state, bool non_ascii) {
  const Json doc = make_doc(static_cast<std::size_t>(state.range(0)), non_ascii);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump() returns a new string each time, so its allocation is part of the time, unlike the
    // canonical writer's reused buffer. Throughput is counted over dump()'s own output.
    std::string s = doc.dump();
    benchmark::DoNotOptimize(s.data());
    bytes += s.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_CanonicalSha256_Ascii(benchmark::State& s) { run_canonical_sha(s, false); }
void BM_CanonicalSha256_NonAscii(benchmark::State& s) { run_canonical_sha(s, true); }
void BM_Canonical_Ascii(benchmark::State& s) { run_canonical(s, false); }
void BM_Canonical_NonAscii(benchmark::State& s) { run_canonical(s, true); }
void BM_NlohmannDump_Ascii(benchmark::State& s) { run_dump(s, false); }
void BM_NlohmannDump_NonAscii(benchmark::State& s) { run_dump(s, true); }

// Expands to the chained Arg calls for 1,024, 65,536 and 262,144 bytes; each value arrives as
// state.range(0).
#define SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10)
BENCHMARK(BM_CanonicalSha256_Ascii) SIZES;
BENCHMARK(BM_CanonicalSha256_NonAscii) SIZES;
BENCHMARK(BM_Canonical_Ascii) SIZES;
BENCHMARK(BM_NlohmannDump_Ascii) SIZES;
BENCHMARK(BM_Canonical_NonAscii) SIZES;
BENCHMARK(BM_NlohmannDump_NonAscii) SIZES;

void BM_FormatJsNumber(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::vector<double> values;
  for (int i = 0; i < 1024; ++i) {
    // The four kinds take turns, 256 values each, so the average covers large integers, short
    // decimals, wide exponents and small integers.
    switch (i % 4) {
      case 0: values.push_back(static_cast<double>(rng() % 2000000000000)); break;  // millisecond stamps
      case 1: values.push_back(static_cast<double>(rng() % 1000000) / 1000.0); break;
      // The shift leaves 53 bits, which a double holds exactly, and the exponent added runs from
      // -100 to 99, so both very small and very large values occur.
      case 2: values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100)); break;
      default: values.push_back(static_cast<double>(rng() % 100)); break;
    }
  }
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    // The mask works because 1024 is a power of two: call 1024 starts again at index 0. The values
    // are made beforehand, so the generator is not timed.
    append_js_number(out, values[i++ & 1023]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatJsNumber);

}  // namespace

BENCHMARK_MAIN();
