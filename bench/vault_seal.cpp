// Throughput of sealing and opening: in memory, and through a file with its device flush.
#include "vault/sealed_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace telv;

namespace {

common::Bytes payload(std::size_t n) {
  common::Bytes b(n);
  // The cast keeps the low 8 bits: i = 0, 1, 2 give 17, 148 and 23 (279 - 256). The content is the
  // same on each run, so results stay comparable.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 17);
  return b;
}

// One cipher for the whole program, built on first use from a fixed 32-byte pattern. Sealing and
// opening must share it, or an image would not open.
const common::AesGcm& cipher() {
  static const common::AesGcm c(common::Key32(payload(32)));
  return c;
}

void BM_VaultSeal(benchmark::State& state) {
  const common::Bytes plain = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    common::Bytes image = vault::vault_seal(cipher(), plain);
    benchmark::DoNotOptimize(image.data());
  }
  // Counts the bytes of the plain payload, not those of the sealed image.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_VaultUnseal(benchmark::State& state) {
  // Sealed once before the loop, so only the opening is timed.
  const common::Bytes image = vault::vault_seal(cipher(), payload(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto plain = vault::vault_unseal(cipher(), image);
    if (!plain) state.SkipWithError("unseal failed");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// One write (seal, write, flush, rename) and one read back per iteration.
void BM_VaultFileWriteRead(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "telv-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place. The string must therefore be writable, and `dir`
  // may be taken from it only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path path = dir / "payload.sealed";
  const common::Bytes plain = payload(static_cast<std::size_t>(state.range(0)));
  // The path stays the same, so from the second iteration on the write replaces an existing file.
  for (auto _ : state) {
    if (!vault::vault_write_sealed(cipher(), path, plain)) state.SkipWithError("write failed");
    auto back = vault::vault_read_sealed(cipher(), path);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back->data());
  }
  // Each payload counts once although it is both written and read: the rate is that of the full
  // round trip.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  std::error_code ec;
  // The error_code overload does not throw, so a failed clean-up leaves the results standing.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

// The sizes are 1 MiB and 64 MiB.
BENCHMARK(BM_VaultSeal)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultUnseal)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultFileWriteRead)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
