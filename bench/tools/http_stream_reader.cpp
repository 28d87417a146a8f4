// The baseline of the tutor stream benchmark: one event stream read through a bare
// common::HttpStream, nothing else in between. Each "data:" line carries its send time ("s", Unix
// microseconds) and is timed on arrival. Prints one JSON line: {"events", "seconds",
// "latencies_us"}.
//
// usage: bench-http-stream-reader <url> <ca-file>
#include "common/http_client.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace telv::common;

namespace {

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The send time in a line "data: {...,"s":123}", if it has one.
bool sent_time(std::string_view line, std::int64_t& out) {
  if (!line.starts_with("data:")) return false;
  const auto at = line.find("\"s\":");
  if (at == std::string_view::npos) return false;
  const char* first = line.data() + at + 4;
  return std::from_chars(first, line.data() + line.size(), out).ec == std::errc{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <ca-file>\n", argv[0]);
    return 2;
  }
  HttpClient client(HttpClientConfig{"telv-bench", std::chrono::milliseconds(120'000), std::filesystem::path(argv[2])});
  HttpRequest request;
  request.method = "POST";
  request.url = argv[1];
  request.headers = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
  request.body = "{}";
  request.head_timeout = std::chrono::milliseconds(30'000);

  const auto start = std::chrono::steady_clock::now();
  auto stream = client.open_stream(request);
  if (!stream) {
    std::fprintf(stderr, "[bench] stream failed: %s\n", std::string(to_code(stream.error())).c_str());
    return 1;
  }
  std::vector<std::int64_t> latencies;
  std::string line;
  while (true) {
    auto piece = (*stream)->next();
    if (!piece) {
      std::fprintf(stderr, "[bench] read failed: %s\n", std::string(to_code(piece.error())).c_str());
      return 1;
    }
    if (!*piece) break;
    const std::int64_t arrived = now_us();
    for (char c : **piece) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      std::int64_t sent = 0;
      if (sent_time(line, sent)) latencies.push_back(arrived - sent);
      line.clear();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out = "{\"events\":" + std::to_string(latencies.size()) + ",\"seconds\":" + std::to_string(seconds) +
                    ",\"latencies_us\":[";
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(latencies[i]);
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
