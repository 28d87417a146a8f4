// The narration file's transfer from its signed address, over real HTTPS on loopback against
// the fake backend: statuses, sizes, the hash, the waits for the head and for each piece, and
// the progress reported on the way.
#include "audio/narration_download.h"
#include "audio/narration_files.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "support/fake_backend.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

namespace telv::audio {
namespace {

using testing::ScriptedReply;
using Error = NarrationDownloadError;
using syncformat::Json;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using namespace std::chrono_literals;

// Lower-case hex is the form used for both the file's path and the expected hash, so one call
// serves the two.
std::string sha_of(std::string_view bytes) { return common::hex_lower(common::sha256(common::as_bytes(bytes))); }

testing::FakeNarration narration_of(std::string bytes) {
  testing::FakeNarration n;
  n.bytes = std::move(bytes);
  return n;
}

// Since 251 is prime, the bytes run through 251 different values before they repeat (7, 138, 18,
// ...), so a piece that is lost, doubled or out of place changes the content. A shorter pattern is
// a prefix of a longer one.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// Cuts consecutive pieces from the front. The sizes should add up to the whole length: with a
// smaller sum the tail is silently left out, and a start past the end makes substr throw.
std::vector<std::string> split(const std::string& bytes, std::initializer_list<std::size_t> sizes) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    pieces.push_back(bytes.substr(at, n));
    at += n;
  }
  return pieces;
}

class NarrationDownload : public ::testing::Test {
 protected:
  // The fake is up before the body runs, because its origin and key go into the settings. Both the
  // API and the auth base point at it.
  NarrationDownload() : fake_(https()) {
    account::AccountSettings s;
    s.api_base = fake_.origin();
    s.auth_base = fake_.origin();
    s.auth_key = fake_.auth_key();
    s.app_version = "0.1.7";
    account::AccountCoreParts parts;
    // Has to come before the settings are moved into the parts, as the client is built from them.
    // The CA file lets it accept the fake's certificate on loopback.
    parts.http = account::make_account_http_client(s, fake_.ca_file());
    parts.settings = std::move(s);
    parts.runtime = &runtime_;
    core_ = std::make_shared<account::AccountCore>(std::move(parts));
  }
  // Stops the server while the core and the runtime still exist; the members are destroyed only
  // after this body.
  ~NarrationDownload() override { fake_.stop(); }

  static testing::FakeBackendOptions https() {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }

  // The address of a file the test scripts; the fake answers it only as scripted.
  std::string scripted_url(const std::string& sha, ScriptedReply reply) {
    // The script is keyed by the path alone, while the returned address adds a query, so the token
    // here does not have to be a real signature.
    fake_.script(testing::FakeBackend::narration_path(sha), std::move(reply));
    return fake_.origin() + testing::FakeBackend::narration_path(sha) + "?token=t";
  }

  // Runs the coroutine on the runtime and blocks the test's thread until it ends. That wait is
  // what keeps the references to the address, the hash and this fixture valid, so the future must
  // not be returned unawaited.
  common::Result<common::Bytes, Error> download(const std::string& url, std::uint64_t expected, const std::string& sha,
                                                NarrationDownloadLimits limits = {}) {
    auto running = asio::co_spawn(
        runtime_.task_executor(),
        download_narration(*core_, url, expected, sha,
                           [this](std::uint64_t received, std::uint64_t total) {
                             // The report comes from a runtime thread while the vector is also
                             // read and cleared by the test's thread.
                             std::lock_guard l(mu_);
                             progress_.emplace_back(received, total);
                           },
                           limits),
        asio::use_future);
    return running.get();
  }

  // Hands out a copy made under the lock, so a test can compare it at leisure.
  Progress progress() {
    std::lock_guard l(mu_);
    return progress_;
  }

  // Declared first and so destroyed last: the core keeps a plain pointer to the runtime.
  platform::Runtime runtime_{2, 4};
  testing::FakeBackend fake_;
  std::shared_ptr<account::AccountCore> core_;
  std::mutex mu_;
  Progress progress_;
};

TEST_F(NarrationDownload, FetchesTheSignedFileWithoutTheBackendsHeaders) {
  // A TLS record carries at most 16,384 bytes, so this body needs at least 19 of them and the
  // download has to join several reads.
  const std::string ogg = pattern(300'000);
  fake_.add_narration("h1", narration_of(ogg));
  const auto got = download(fake_.narration_url("h1"), ogg.size(), sha_of(ogg));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(common::as_text(*got)), ogg);
  const auto seen = progress();
  ASSERT_FALSE(seen.empty());
  // How the transport cuts the body is not fixed, so only the last report is compared: everything
  // received, out of everything expected.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{300'000}, std::uint64_t{300'000}));
  const auto requests = fake_.requests_to(testing::FakeBackend::narration_path(sha_of(ogg)));
  ASSERT_EQ(requests.size(), 1u);
  // The address carries its own token. The backend's credentials and client headers have no
  // business at the file's host, so neither kind may go along.
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  for (const auto& [name, value] : requests[0].headers) EXPECT_FALSE(name.starts_with("x-telv")) << name;
}

TEST_F(NarrationDownload, ReportsEachPieceAsItArrives) {
  const std::string ogg = pattern(1000);
  ScriptedReply r;
  r.pieces = split(ogg, {400, 400, 200});
  r.piece_gap = 20ms;  // each piece its own read
  const auto got = download(scripted_url(sha_of(ogg), r), 1000, sha_of(ogg));
  ASSERT_TRUE(got.has_value());
  // The first number is the running sum, not the size of the piece: 400, then 400 + 400, then 800
  // + 200.
  EXPECT_EQ(progress(), (Progress{{400, 1000}, {800, 1000}, {1000, 1000}}));
}

TEST_F(NarrationDownload, TellsTheFailuresApart) {
  const std::string ogg = pattern(1000);
  std::string flipped = ogg;
  // One changed bit leaves the length at 1000, so only the hash can tell this body from the right
  // one.
  flipped[500] = static_cast<char>(flipped[500] ^ 1);
  ScriptedReply long_body;
  // The first 1000 bytes equal the expected file. The third piece would bring the sum to 1001, so
  // it is refused before it is reported and the progress ends at 800.
  long_body.pieces = split(pattern(1001), {400, 400, 201});
  long_body.piece_gap = 20ms;
  ScriptedReply huge;
  // Only the announced length is too big. The empty progress expected below shows that the refusal
  // comes from the head, before a piece is taken.
  huge.announce = NARRATION_MAX_BYTES + 1;
  ScriptedReply past_any_cap;  // beyond what the HTTP client takes by default, too
  past_any_cap.announce = std::uint64_t{1} << 30;
  struct Case {
    const char* name;
    ScriptedReply reply;
    Error error;
    std::optional<Progress> progress;  // none where the pieces are the transport's to cut
  };
  // 400, 401 and 403 mean the address was refused, 404 and 410 that the file is gone, and the
  // other statuses here, a redirect included, count as offline. The 999-byte body is also offline
  // and not a mismatch, so a short length is judged ahead of the hash.
  const Case cases[] = {
      {"refused 400", testing::reply(400, "{}"), Error::Refused, Progress{}},
      {"refused 401", testing::reply(401, "{}"), Error::Refused, Progress{}},
      {"refused 403", testing::reply(403, R"({"error":"signature"})"), Error::Refused, Progress{}},
      {"not found", testing::reply(404, "{}"), Error::Gone, Progress{}},
      {"gone", testing::reply(410, ""), Error::Gone, Progress{}},
      {"server error", testing::reply(500, ""), Error::Offline, Progress{}},
      {"method not allowed", testing::reply(405, ""), Error::Offline, Progress{}},
      {"redirect", testing::reply(302, ""), Error::Offline, Progress{}},
      {"above the limit", huge, Error::TooLarge, Progress{}},
      {"a gibibyte announced", past_any_cap, Error::TooLarge, Progress{}},
      {"a byte too many", long_body, Error::TooLarge, Progress{{400, 1000}, {800, 1000}}},
      {"a byte short", testing::reply(200, ogg.substr(0, 999), "audio/ogg"), Error::Offline, std::nullopt},
      {"another file", testing::reply(200, flipped, "audio/ogg"), Error::Mismatch, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    {
      // The cases share one fixture, so the reports of the case before must go. The inner block
      // gives the lock back before the download, whose callback takes the same mutex; holding it
      // longer would deadlock.
      std::lock_guard l(mu_);
      progress_.clear();
    }
    // A hash of its own per case keeps the scripts apart.
    const std::string sha = sha_of(std::to_string(n++));
    // The path is named after the case number, but the content is held against the hash of the
    // 1000-byte file, so the two hashes differ on purpose.
    const auto got = download(scripted_url(sha, c.reply), 1000, sha_of(ogg));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    // An empty list demands that nothing was reported, whereas an absent one skips the comparison.
    if (c.progress) EXPECT_EQ(progress(), *c.progress) << c.name;
  }
}

TEST_F(NarrationDownload, AForgedSignatureIsRefused) {
  const std::string ogg = pattern(2000);
  fake_.add_narration("h1", narration_of(ogg));
  std::string url = fake_.narration_url("h1");
  // "token=" is six characters long, so this overwrites the first three characters of the
  // signature and leaves the address well formed and of the same length.
  url.replace(url.find("token=") + 6, 3, "xxx");
  const auto got = download(url, ogg.size(), sha_of(ogg));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::Refused);
}

TEST_F(NarrationDownload, BoundsTheWaitForTheHeadAndForEachPieceButNotTheWhole) {
  // Both waits are limited to 300 ms, short enough to keep the test quick and long enough for the
  // 100 ms gaps further down.
  const NarrationDownloadLimits limits{300ms, 300ms};
  const std::string ogg = pattern(1000);

  ScriptedReply late = testing::reply(200, ogg, "audio/ogg");
  // Five times the limit for the head, so the download gives up before the first header arrives.
  late.delay = 1500ms;
  auto got = download(scripted_url(sha_of("late"), late), 1000, sha_of(ogg), limits);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::Offline);

  ScriptedReply stalled;
  stalled.pieces = {ogg.substr(0, 400)};
  // The head and 400 bytes arrive in time and then nothing follows, so it is the wait for the next
  // piece that has to end this download.
  stalled.stall = true;
  got = download(scripted_url(sha_of("stalled"), stalled), 1000, sha_of(ogg), limits);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::Offline);
  // The progress is not cleared between the downloads of this test, so this also shows that the
  // late reply reported nothing.
  EXPECT_EQ(progress(), (Progress{{400, 1000}}));

  // Ten pieces 100 ms apart take three times the piece limit and still arrive.
  ScriptedReply slow;
  slow.pieces = split(ogg, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  slow.piece_gap = 100ms;
  got = download(scripted_url(sha_of("slow"), slow), 1000, sha_of(ogg), limits);
  ASSERT_TRUE(got.has_value());
}

// The client's own total time-out does not cut a download short: only the head and each piece
// are bounded.
TEST_F(NarrationDownload, TheClientsTotalTimeOutDoesNotApply) {
  common::HttpClientConfig config;
  // Four pieces with 150 ms between them take at least 450 ms, more than double this time-out. The
  // download's own limits are a full second each, so a failure could only come from the client's
  // total.
  config.timeout = 200ms;
  config.ca_file = fake_.ca_file();
  const common::HttpClient http(config);
  const std::string ogg = pattern(1000);
  ScriptedReply slow;
  slow.pieces = split(ogg, {250, 250, 250, 250});
  slow.piece_gap = 150ms;
  // The blocking form is called on the test's own thread with a client of its own, and without a
  // progress callback, which it has to accept.
  const auto got = download_narration_blocking(http, scripted_url(sha_of("slow"), slow), 1000, sha_of(ogg), {},
                                               NarrationDownloadLimits{1000ms, 1000ms});
  ASSERT_TRUE(got.has_value());
}

// The fake's narration fetch names a file that its signed address then serves; one refusal of
// that address, scripted for a single request, is answered by asking again with "&retry=1".
TEST_F(NarrationDownload, TheFetchAnswerLeadsToItsFileAndARetryGetsAFreshAddress) {
  const auto t = fake_.issue_session(testing::FakeAccount{});
  // The session is put straight into the core's state, without a sign-in, before the test spawns
  // its first coroutine.
  core_->state.session = account::AuthSession{account::User{t.user_id, "learner@example.com", "Test Learner", "google"},
                                              t.access_token, t.refresh_token, t.expires_at};
  core_->state.access = account::AccessState::ready();
  const std::string ogg = pattern(4000);
  testing::FakeNarration n = narration_of(ogg);
  n.duration_ms = 61'000;
  n.cues = Json{{"cues", Json::array({Json{{"t", 0}, {"block", "b1"}}, Json{{"t", 30.5}, {"block", "b2"}}})}};
  fake_.add_narration("h1", n);
  // Does one authorised fetch and waits for it. The answer is parsed as one for "h1" whatever the
  // target names, which does no harm for "h2" because that reply has no file to match.
  const auto fetch = [&](const std::string& target) {
    auto reply = asio::co_spawn(runtime_.task_executor(),
                                account::api_get_json(*core_, target, t.access_token, {{"x-telv-platform", "macos"}}, "device-test"),
                                asio::use_future)
                     .get();
    EXPECT_TRUE(reply.has_value());
    return parse_audio_fetch(*reply, "h1");
  };

  EXPECT_EQ(fetch("/v1/app-handout-audio?id=h2").kind, AudioFetchOutcome::Kind::NoAudio);
  const auto first = fetch("/v1/app-handout-audio?id=h1");
  ASSERT_EQ(first.kind, AudioFetchOutcome::Kind::Ready);
  EXPECT_EQ(first.fetch->sha256, sha_of(ogg));
  EXPECT_EQ(first.fetch->bytes, 4000u);
  EXPECT_EQ(first.fetch->duration_ms, 61'000);
  // Cue times travel in seconds and are kept in milliseconds: 30.5 becomes 30,500.
  EXPECT_EQ(parse_narration_cues(first.fetch->cues).back().ms, 30'500);

  // The trailing 1 uses the script up after one request; the next one to the same path gets the
  // real file again.
  fake_.script(testing::FakeBackend::narration_path(first.fetch->sha256), testing::reply(403, R"({"error":"expired"})"), 1);
  auto got = download(first.fetch->url, first.fetch->bytes, first.fetch->sha256);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::Refused);
  const auto again = fetch("/v1/app-handout-audio?id=h1&retry=1");
  ASSERT_EQ(again.kind, AudioFetchOutcome::Kind::Ready);
  got = download(again.fetch->url, again.fetch->bytes, again.fetch->sha256);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(common::as_text(*got)), ogg);
  EXPECT_EQ(fake_.count("GET", "/v1/app-handout-audio?id=h1&retry=1"), 1u);
  // One request was refused and one served. A hidden retry inside the download would make this
  // three.
  EXPECT_EQ(fake_.requests_to(testing::FakeBackend::narration_path(sha_of(ogg))).size(), 2u);
}

}  // namespace
}  // namespace telv::audio
