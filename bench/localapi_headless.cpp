// Round trip of `app_call` through the headless twin (`telv --headless`, JSON lines over pipes):
// a router refusal with 1, 16 and 200 calls in flight. The program runs as a child process with
// an in-memory keychain and nobody signed in, so every call is answered by the router's guard.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// readlink writes no terminating zero, so the path is cut by the returned length; when the link
// cannot be read, the current folder is used.
std::filesystem::path self_dir() {
  std::array<char, 4096> buf{};
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path()
               : std::filesystem::current_path();
}

class Twin {
 public:
  Twin() {
    auto telv = self_dir().parent_path() / "telv";
    if (!std::filesystem::exists(telv)) telv = self_dir() / "telv";
    char tmpl[] = "/tmp/telv-bench-twin-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // Named from the child's side: in becomes its stdin and out its stdout, so the parent writes
    // to in[1] and reads from out[0].
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // The environment is set after fork, which leaves the parent's untouched, and before execl,
      // which passes it on to telv.
      for (const char* sub : {"run", "data", "home"}) std::filesystem::create_directories(dir_ / sub);
      ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      ::setenv("HOME", (dir_ / "home").c_str(), 1);
      ::setenv("TELV_TEST_KEYCHAIN", "memory", 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::execl(telv.c_str(), telv.c_str(), "--headless", static_cast<char*>(nullptr));
      // Reached only when execl fails; the pipe then closes and the parent's next_reply returns
      // -1.
      std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  // The order matters: closing to_ gives the twin end of input, and waitpid then blocks until it
  // has exited. from_ stays open meanwhile so late output still has a reader, and the folder goes
  // last.
  ~Twin() {
    std::fclose(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Path and body go in unescaped, so path must need no JSON escaping and body must itself be
  // JSON. The line may sit in the stream's buffer until flush().
  void send(long id, const std::string& path, const std::string& body) {
    std::fprintf(to_, "{\"id\":%ld,\"cmd\":\"app_call\",\"args\":{\"path\":\"%s\",\"body\":%s}}\n", id, path.c_str(),
                 body.c_str());
  }
  void flush() { std::fflush(to_); }
  // The id of the next reply; events are skipped. -1 when the twin has gone.
  long next_reply() {
    std::array<char, 65536> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), from_) != nullptr) {
      auto m = nlohmann::json::parse(line.data(), nullptr, false);
      if (m.is_object() && m.contains("id")) return m["id"].get<long>();
    }
    return -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

void BM_HeadlessAppCallRefusal(benchmark::State& state) {
  Twin twin;
  const long in_flight = state.range(0);
  long next_id = 1;
  // The first reply also waits for start-up to finish.
  twin.send(next_id++, "local/home", "{}");
  twin.flush();
  twin.next_reply();
  std::vector<double> samples;
  // Keyed by id, so each reply finds its own start time in whatever order the replies arrive.
  std::map<long, Clock::time_point> sent;
  for (auto _ : state) {
    for (long i = 0; i < in_flight; ++i) {
      sent[next_id] = Clock::now();
      twin.send(next_id++, "local/session", R"({"id":""})");
    }
    // Without this flush the requests could stay buffered and next_reply would wait for answers
    // that never come.
    twin.flush();
    for (long i = 0; i < in_flight; ++i) {
      const long id = twin.next_reply();
      if (id < 0) {
        state.SkipWithError("the headless twin ended");
        return;
      }
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[id]).count());
      sent.erase(id);
    }
  }
  std::sort(samples.begin(), samples.end());
  // Truncates to an index: with 200 samples, 0.99 × 199 = 197.01 picks samples[197] of the sorted
  // list.
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

}  // namespace

// Real time, because the work happens in another process, whose CPU time this one does not count.
BENCHMARK(BM_HeadlessAppCallRefusal)->Arg(1)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
