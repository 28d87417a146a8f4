// Server-sent event parsing: one 5 MB event delivered in 1 KiB pieces against the same bytes in
// one read. Goal: the piecewise parse within 2x of the one-read parse (line ends are normalised
// and LF LF searched only in new bytes, so pieces cost no rescans).
#include "online/event_stream_parser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

using namespace telv::online;

namespace {

const std::string& five_mb_event() {
  static const std::string body = [] {
    std::string text(5'000'000, 'a');
    for (std::size_t i = 97; i < text.size(); i += 97) text[i] = ' ';
    return "event: delta\r\ndata: {\"t\":\"" + text + "\"}\r\n\r\n";
  }();
  return body;
}

void parse_in_pieces(benchmark::State& state, std::size_t piece) {
  const std::string& body = five_mb_event();
  for (auto _ : state) {
    EventStreamBuffer pending;
    std::size_t events = 0;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      auto got = parse_event_stream(pending, std::string_view(body).substr(at, piece));
      if (got) events += got->size();
    }
    if (events != 1) state.SkipWithError("the event was not read once");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FiveMegabyteEventInOneRead(benchmark::State& state) { parse_in_pieces(state, five_mb_event().size()); }
void BM_FiveMegabyteEventIn1KiBPieces(benchmark::State& state) { parse_in_pieces(state, 1024); }

}  // namespace

BENCHMARK(BM_FiveMegabyteEventInOneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMegabyteEventIn1KiBPieces)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
