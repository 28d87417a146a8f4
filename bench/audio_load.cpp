// audio_load of a 25 MiB narration: cold (fetched over loopback HTTPS from the fake backend,
// hashed, sealed, written, read back and decoded) against a bare GET of the same bytes with a
// SHA-256 and an AES-GCM pass over them; warm (the stored copy) against unsealing the file and
// decoding it alone. The load runs through the command bridge of a signed-in application with the
// demo exam installed and the player on a made-up device.
#include "account/account_core.h"
#include "account/account_slot.h"
#include "account/session_store.h"
#include "app/app_fixture.h"
#include "app/fake_account.h"
#include "audio/episode.h"
#include "audio/narration_files.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "content/bundle_install.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/store_cache.h"
#include "support/fake_backend.h"
#include "support/ogg_opus_writer.h"
#include "support/sample_exam.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

using namespace telv;
using json = nlohmann::ordered_json;

namespace {

// One signed-in application, with the demo exam installed and a large narration served over HTTPS
// by the fake backend, is built on first use and shared by all four benchmarks. The cold benchmark
// deletes the stored audio before each load, while the warm one loads once beforehand so that a
// stored copy exists. The other two carry out the underlying steps directly, as yardsticks, using
// the same HTTP client, vault key and audio file. State on disk carries over from one benchmark to
// the next, so their order matters.
const std::string kHandout = testing::fixture_uuid(0xc, 1);

std::filesystem::path make_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "telv-bench-audio-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

// Noise at the encoder's highest mono rate fills about 32 KB a second: 800 s come near 25 MiB.
std::string big_narration() {
  // The fixed seed makes the noise, and so the input to the encoder, the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
  std::vector<float> pcm(static_cast<std::size_t>(48000) * 780);
  for (auto& v : pcm) v = noise(rng);
  test_support::OpusEncoding enc;
  // 256000 bits a second is 32000 bytes, so 780 s come to about 24.96 million bytes, or 23.8 MiB,
  // if the encoder fills its rate. That leaves room under the 32 MiB body limit of the bare GET.
  enc.bitrate = 256000;
  const auto bytes = test_support::ogg_opus_file(pcm, enc);
  return std::string(bytes.begin(), bytes.end());
}

struct Loaded {
  app::testing::AppFixture f;
  // HTTPS is chosen through the constructor's options, so a lambda called on the spot fills them
  // in within the member initializer.
  testing::FakeBackend fake{[] {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }()};
  std::filesystem::path dir = make_dir();
  platform::MemoryKeychain keychain;
  std::shared_ptr<const store::SlotContent> content;
  std::string file;
  std::string url;

  template <class T>
  T run(asio::awaitable<T> aw) {
    // Blocks the calling thread until the coroutine ends and rethrows what it threw. Call it from
    // outside the executor's threads, since a wait there could hold up the very coroutine it waits
    // for.
    return asio::co_spawn(f.app().runtime.task_executor(), std::move(aw), asio::use_future).get();
  }

  Loaded() {
    const account::AccountCoreParts parts = app::testing::fake_account_parts(fake, f.app().runtime, true);
    content = store::open_slot_content(keychain, dir, "dev.ostrevane.telv.bench", account::make_account_factory(parts),
                                       content::make_content_store);
    f.app().slot->replace(content);
    // Signing in skips the sign-in page: a session issued by the backend is saved to the secret
    // store, and the account then restores it from there.
    const auto t = fake.issue_session({});
    (void)account::persist_session(*content->secrets,
                                   account::AuthSession{account::User{t.user_id, {}, {}, {}}, t.access_token,
                                                        t.refresh_token, t.expires_at});
    (void)run(account::account_restore_session(*content->account));
    // Acquired for the same user id as the session, so the exam is installed into the signed-in
    // user's database.
    auto db = run(store::acquire_account_store(*content->store_cache, f.app().runtime, t.user_id));
    const auto bundle = testing::demo_sealed_bundle(1);
    content::InstallRequest r;
    r.exam_code = "demo";
    r.version = 1;
    r.store_root = content->content->root();
    r.bundle.assign(bundle.bytes.begin(), bundle.bytes.end());
    r.checksum = bundle.checksum;
    // This key, the nonce and the tag come with the bundle. The store key set below is the local
    // vault's, the same one the unsealing benchmark loads.
    r.content_key = bundle.key;
    r.content_nonce = bundle.nonce;
    r.content_tag = bundle.tag;
    r.store_key = *content::load_vault_key(*content->content);
    if (!content::run_bundle_install(db, std::move(r))) std::abort();
    file = big_narration();
    testing::FakeNarration n;
    n.bytes = file;
    // Has to agree with the 780 s of samples generated in big_narration; change both together.
    n.duration_ms = 780'000;
    fake.add_narration(kHandout, n);
    url = fake.narration_url(kHandout);
  }

  std::filesystem::path audio_dir() const { return content->content->root() / "demo" / "handouts" / "audio"; }

  json load() {
    auto o = f.call("audio_load", json{{"handoutId", kHandout}, {"title", "Bench"}, {"progress", "__CHANNEL__:5"}});
    return json::parse(o.reply.json, nullptr, false);
  }
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

void BM_AudioLoadCold(benchmark::State& state) {
  Loaded& l = loaded();
  for (auto _ : state) {
    state.PauseTiming();
    // Only the audio directory goes, so the installed exam stays and each load has to fetch the
    // narration again.
    std::filesystem::remove_all(l.audio_dir());
    state.ResumeTiming();
    if (l.load().value("ok", false) != true) state.SkipWithError("audio_load failed");
  }
  state.counters["MiB"] = static_cast<double>(l.file.size()) / (1 << 20);
}

void BM_BareGetHashSeal(benchmark::State& state) {
  Loaded& l = loaded();
  const common::AesGcm cipher(*content::load_vault_key(*l.content->content));
  for (auto _ : state) {
    common::HttpRequest r;
    r.url = l.fake.narration_url(kHandout);
    r.max_body = std::size_t{32} << 20;
    auto got = l.content->account->http->send(r);
    // Comparing the length as well catches a reply that arrived but does not carry the whole
    // narration.
    if (!got || got->body.size() != l.file.size()) state.SkipWithError("GET failed");
    const common::ByteView body = common::as_bytes(got->body);
    benchmark::DoNotOptimize(common::sha256(body));
    // Allocated inside the loop, so the cost of a fresh output buffer counts in every pass.
    std::vector<std::uint8_t> sealed(body.size());
    std::array<std::uint8_t, common::gcm_nonce_size> nonce{};
    std::array<std::uint8_t, common::gcm_tag_size> tag{};
    benchmark::DoNotOptimize(cipher.encrypt(nonce, body, sealed.data(), tag));
  }
}

void BM_AudioLoadWarm(benchmark::State& state) {
  Loaded& l = loaded();
  // Puts the stored copy in place before timing starts, so this benchmark also works when run on
  // its own.
  if (l.load().value("ok", false) != true) state.SkipWithError("audio_load failed");
  for (auto _ : state) {
    if (l.load().value("ok", false) != true) state.SkipWithError("audio_load failed");
  }
}

void BM_UnsealAndDecode(benchmark::State& state) {
  Loaded& l = loaded();
  const auto key = *content::load_vault_key(*l.content->content);
  // The stored copy is looked up by the hash of its unsealed bytes. Hashing here keeps that cost
  // out of the timed loop.
  const std::string sha = common::hex_lower(common::sha256(common::as_bytes(l.file)));
  for (auto _ : state) {
    auto bytes = audio::read_audio_file(l.content->content->root(), key, "demo", sha);
    if (!bytes) state.SkipWithError("no stored file");
    benchmark::DoNotOptimize(audio::decode_episode(common::ByteView(*bytes)));
  }
}

}  // namespace

BENCHMARK(BM_AudioLoadCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareGetHashSeal)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AudioLoadWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
// Registered last because benchmarks run in registration order by default, and this one reads the
// file that an earlier audio_load left on disk.
BENCHMARK(BM_UnsealAndDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
