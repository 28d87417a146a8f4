// dart_time_millis per call, for each timestamp form it reads.
#include "syncformat/dart_time.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

using namespace telv::syncformat;

namespace {

// Sets the time zone before the timed loop, as a text without a zone depends on it. tzset makes
// the C library read TZ again. The setting outlives the run, so each case sets its own.
void run(benchmark::State& state, const Json& value, const char* tz = "UTC") {
  setenv("TZ", tz, 1);
  tzset();
  for (auto _ : state) {
    auto ms = dart_time_millis(value);
    benchmark::DoNotOptimize(ms);
  }
}

void BM_Time_Number(benchmark::State& s) { run(s, Json(1714558830000)); }
void BM_Time_Extended_Z(benchmark::State& s) { run(s, Json("2024-05-01T10:20:30Z")); }
void BM_Time_Fraction_Z(benchmark::State& s) { run(s, Json("2024-05-01T10:20:30.123456Z")); }
void BM_Time_Basic_Z(benchmark::State& s) { run(s, Json("20240501T102030Z")); }
// A space replaces the "T" here, and the offset makes the instant 08:20:30 UTC.
void BM_Time_Offset(benchmark::State& s) { run(s, Json("2024-05-01 10:20:30+02:00")); }
// The text names no zone, so this case runs under one that is not UTC (two hours ahead on that
// date).
void BM_Time_Local_DateOnly(benchmark::State& s) { run(s, Json("2024-05-01"), "Europe/Berlin"); }
void BM_Time_Local_WallClock(benchmark::State& s) { run(s, Json("2024-05-01T10:20:30"), "America/New_York"); }
void BM_Time_Unreadable(benchmark::State& s) { run(s, Json("2024-5-1")); }

BENCHMARK(BM_Time_Number);
BENCHMARK(BM_Time_Extended_Z);
BENCHMARK(BM_Time_Fraction_Z);
BENCHMARK(BM_Time_Basic_Z);
BENCHMARK(BM_Time_Offset);
BENCHMARK(BM_Time_Local_DateOnly);
BENCHMARK(BM_Time_Local_WallClock);
BENCHMARK(BM_Time_Unreadable);

}  // namespace

BENCHMARK_MAIN();
