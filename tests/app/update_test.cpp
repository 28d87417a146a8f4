// The updater end to end inside the process: manifests and packages over real HTTPS from the
// fake backend, signatures made by minisign itself, installs into a copy of a program file in a
// temporary directory (never this test's own), and the checker on a stepped timer.
#include "app/startup.h"
#include "app/updates.h"
#include "app_fixture.h"
#include "platform/updater.h"
#include "support/fake_backend.h"
#include "support/minisign_tool.h"
#include "support/stepped_timer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;
using telv::testing::FakeBackend;
using telv::testing::MinisignTool;
using telv::testing::ScriptedReply;
using telv::testing::SteppedTimer;
using telv::test_support::TempDir;
using testing_app = telv::app::testing::AppFixture;

constexpr std::string_view kManifestPath = "/desktop/latest.json";
constexpr std::string_view kPackagePath = "/downloads/telv-0.1.8";
constexpr std::string_view kOldProgram = "#!/bin/sh\n# the installed program\n";

int count_of(const std::string& text, std::string_view needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One program installed in a temporary directory, a key pair, and the fake serving the manifest
// and the package.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() : fake_(https()), dir_("telv-update") {
    auto& d = app().context.deployment;
    d.update_endpoint = fake_.origin() + std::string(kManifestPath);
    d.update_public_key = keys_.public_key_setting();
    d.tls_ca_file = fake_.ca_file().string();
    program_ = dir_.path() / "telv";
    telv::test_support::write_raw(program_, kOldProgram);
    ::chmod(program_.c_str(), 0751);
    app().program_path = program_;
    app().launch_args = {program_.string(), "--headless"};
    timer_ = std::make_shared<SteppedTimer>();
    app().updates.timer = timer_;
    // A stand-in for the sync driver's pass: it has nothing to do here (the keychain is closed,
    // so no pass may run at all) and says so loudly if it is ever called.
    app().updates.final_sync_pass = [this](std::shared_ptr<const store::SlotContent>) -> asio::awaitable<void> {
      ++final_passes_;
      co_return;
    };
  }

  static telv::testing::FakeBackendOptions https() {
    telv::testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }

  App& app() { return f_.app(); }

  std::string package_url() const { return fake_.origin() + std::string(kPackagePath); }

  json manifest(std::string version, const std::string& signature) const {
    json m;
    m["version"] = std::move(version);
    m["notes"] = "Fixes";
    m["pub_date"] = "2026-12-01T00:00:00Z";
    m["platforms"][std::string(platform::update_platform_key())] = {{"url", package_url()}, {"signature", signature}};
    return m;
  }

  void serve_manifest(const json& m) { fake_.script(std::string(kManifestPath), telv::testing::reply(200, m.dump())); }

  // A signature file over `package` that vouches for `version`, as a release is signed.
  std::string signed_as(const std::string& package, const std::string& version) const {
    return keys_.sign(package, false, "timestamp:1767225600\tfile:telv-" + version + "\tversion:" + version);
  }

  // Offers 0.1.8 with `package` signed as 0.1.8 (or with `signature_file` when given).
  void offer(const std::string& package, std::optional<std::string> signature_file = std::nullopt) {
    const std::string sig = signature_file.value_or(signed_as(package, "0.1.8"));
    serve_manifest(manifest("0.1.8", common::base64_encode(common::as_bytes(sig))));
    fake_.script(std::string(kPackagePath), telv::testing::reply(200, package, "application/octet-stream"));
  }

  json call(const std::string& name, json payload = json::object()) {
    const auto o = f_.call(name, std::move(payload));
    EXPECT_TRUE(o.answered) << name;
    return json::parse(o.reply.json);
  }

  json install() { return call("update_install", json{{"progress", "__CHANNEL__:9"}}); }

  // The messages of the install's progress channel.
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& line : f_.output()) {
      const auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("channel", "") == "9") out.push_back(j["message"]);
    }
    return out;
  }

  std::size_t manifest_requests() const { return fake_.requests_to(kManifestPath).size(); }

  // An install that fails: install_failed with one diagnostic line naming `why`, the program as
  // it was and no ".vtmp" beside it.
  void expect_refused_install(const std::string& name, const std::string& why) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(), (json{{"ok", false}, {"error", "install_failed"}})) << name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[telv-update] install failed: "), 1) << name << ": " << err;
    EXPECT_NE(err.find(why), std::string::npos) << name << ": " << err;
    EXPECT_EQ(telv::test_support::read_raw(program_), kOldProgram) << name;
    EXPECT_FALSE(std::filesystem::exists(program_.string() + ".vtmp")) << name;
  }

  // The updater's settings against the fake, with this key, running `current`.
  platform::UpdaterSettings updater_settings(std::string current) const {
    platform::UpdaterSettings s;
    s.endpoint = fake_.origin() + std::string(kManifestPath);
    s.public_key = keys_.public_key_setting();
    s.current_version = std::move(current);
    s.ca_file = fake_.ca_file();
    return s;
  }

  testing_app f_;
  FakeBackend fake_;
  MinisignTool keys_;
  TempDir dir_;
  std::filesystem::path program_;
  std::shared_ptr<SteppedTimer> timer_;
  std::atomic<int> final_passes_{0};
};

TEST_F(UpdateTest, OffersOnlyAStrictlyHigherWellFormedRelease) {
  const std::string sig = common::base64_encode(common::as_bytes(keys_.sign("x")));
  struct Case {
    std::string version;
    json expected;
  };
  const json no = {{"available", false}};
  const json failed = {{"available", false}, {"error", "check_failed"}};
  const Case cases[] = {
      {"0.1.7", no},
      {"0.1.6", no},
      {"0.1.7-rc.9", no},
      {"0.1.7+build.5", no},
      {"0.0.99", no},
      {"0.1.8-rc.1", {{"available", true}, {"update", {{"version", "0.1.8-rc.1"}, {"current", "0.1.7"}, {"notes", "Fixes"}}}}},
      {"0.1.10", {{"available", true}, {"update", {{"version", "0.1.10"}, {"current", "0.1.7"}, {"notes", "Fixes"}}}}},
      {"v0.1.8", failed},
      {"0.1", failed},
      {"0.1.08", failed},
  };
  for (const auto& c : cases) {
    serve_manifest(manifest(c.version, sig));
    EXPECT_EQ(call("update_check"), c.expected) << c.version;
  }

  // Notes are optional; a package only for another platform, with nothing at the top, is none.
  json m = manifest("0.1.8", sig);
  m.erase("notes");
  serve_manifest(m);
  EXPECT_EQ(call("update_check")["update"]["notes"], json(nullptr));
  json other = manifest("0.1.8", sig);
  other["platforms"] = {{"windows-x86_64", {{"url", package_url()}, {"signature", sig}}}};
  serve_manifest(other);
  EXPECT_EQ(call("update_check"), failed);
  other["url"] = package_url();
  other["signature"] = sig;
  serve_manifest(other);
  EXPECT_EQ(call("update_check")["available"], true);
}

TEST_F(UpdateTest, HostileManifestsFailOneCheckEachAndLeaveThePendingUpdate) {
  const std::string sig = common::base64_encode(common::as_bytes(keys_.sign("x")));
  serve_manifest(manifest("0.1.8", sig));
  ASSERT_EQ(call("update_check")["available"], true);

  std::string members = "{";
  for (int i = 0; i <= 10'000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  members += "}";
  json number_version = manifest("0.1.9", sig);
  number_version["version"] = 19;
  json array_platforms = manifest("0.1.9", sig);
  array_platforms["platforms"] = json::array({json{{"url", package_url()}, {"signature", sig}}});
  json long_notes = manifest("0.1.9", sig);
  long_notes["notes"] = std::string(2u << 20, 'n');
  ScriptedReply huge;
  huge.announce = std::uint64_t{1} << 40;
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string why = {};  // in the diagnostic line, when the cause is the point
  };
  const Case cases[] = {
      {"100,000 deep", telv::testing::reply(200, std::string(100'000, '[') + std::string(100'000, ']'))},
      {"unclosed", telv::testing::reply(200, R"({"version":"0.1.9","notes":)")},
      {"10,001 members", telv::testing::reply(200, members)},
      {"version a number", telv::testing::reply(200, number_version.dump())},
      {"platforms an array", telv::testing::reply(200, array_platforms.dump())},
      {"2 MiB of notes", telv::testing::reply(200, long_notes.dump()), "too_large"},
      {"Content-Length 2^40", huge, "too_large"},
      {"not found", telv::testing::reply(404, "{}")},
  };
  for (const auto& c : cases) {
    fake_.script(std::string(kManifestPath), c.reply);
    ::testing::internal::CaptureStderr();
    const json result = call("update_check");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, (json{{"available", false}, {"error", "check_failed"}})) << c.name;
    EXPECT_EQ(count_of(err, "[telv-update] check failed: "), 1) << c.name << ": " << err.substr(0, 300);
    EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err.substr(0, 300);
    EXPECT_EQ(call("update_pending")["version"], "0.1.8") << c.name;
  }
  // The next check is served as usual.
  serve_manifest(manifest("0.1.9", sig));
  EXPECT_EQ(call("update_check")["update"]["version"], "0.1.9");
}

TEST_F(UpdateTest, FailuresWithNothingPending) {
  // Nothing newer.
  serve_manifest(manifest("0.1.7", "c2ln"));
  EXPECT_EQ(install(), (json{{"ok", false}, {"error", "no_update"}}));

  // The host is down: one line for the check, none for the install, no progress either way.
  const std::string endpoint = app().context.deployment.update_endpoint;
  fake_.stop();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("update_check"), (json{{"available", false}, {"error", "check_failed"}}));
  EXPECT_EQ(install(), (json{{"ok", false}, {"error", "offline"}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[telv-update] check failed: "), 1) << err;
  EXPECT_EQ(count_of(err, "[telv-update]"), 1) << err;

  // Settings that do not decode.
  app().context.deployment.update_public_key = common::base64_encode(common::as_bytes("untrusted comment: x\nnot a key\n"));
  EXPECT_EQ(install(), (json{{"ok", false}, {"error", "unavailable"}}));
  EXPECT_EQ(call("update_check"), (json{{"available", false}, {"error", "check_failed"}}));
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(telv::test_support::read_raw(program_), kOldProgram);
}

TEST_F(UpdateTest, PendingHoldsTheFoundUpdateUntilAnInstallTakesIt) {
  EXPECT_EQ(call("update_pending"), json(nullptr));
  const std::string package = "#!/bin/sh\necho new\n";
  offer(package, keys_.sign("another package"));
  EXPECT_EQ(call("update_check")["available"], true);
  const json info = {{"version", "0.1.8"}, {"current", "0.1.7"}, {"notes", "Fixes"}};
  EXPECT_EQ(call("update_pending"), info);

  // A later check that finds nothing, or fails, leaves it.
  serve_manifest(manifest("0.1.7", "c2ln"));
  EXPECT_EQ(call("update_check"), (json{{"available", false}}));
  fake_.script(std::string(kManifestPath), telv::testing::reply(500, "{}"));
  EXPECT_EQ(call("update_check")["error"], "check_failed");
  EXPECT_EQ(call("update_pending"), info);

  // The install works on the pending update without asking the endpoint again; its signature
  // is over other bytes, so it fails and nothing stays pending.
  fake_.clear_log();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(install(), (json{{"ok", false}, {"error", "install_failed"}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[telv-update] install failed: "), 1) << err;
  EXPECT_EQ(manifest_requests(), 0u);
  EXPECT_EQ(fake_.requests_to(kPackagePath).size(), 1u);
  EXPECT_EQ(call("update_pending"), json(nullptr));
}

TEST_F(UpdateTest, APackageThatDoesNotVerifyNeverReplacesTheProgram) {
  // Should a fault let it through, the test process becomes this program and fails.
  const std::string package = "#!/bin/sh\necho 'a package that does not verify was installed and run' >&2\nexit 97\n";
  const std::string good = keys_.sign(package);
  const MinisignTool other_keys;

  // The signature file's lines: untrusted comment, signature, trusted comment, global signature.
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  };
  const auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Another key id with this key's own signature: the id is checked before anything else.
  auto other_id = lines_of(good);
  {
    auto raw = *common::base64_decode_strict(other_id[1]);
    raw[2] ^= 0x01;
    other_id[1] = common::base64_encode(raw);
  }
  auto altered_comment = lines_of(good);
  altered_comment[2] = "trusted comment: telv test, altered";
  auto malformed = lines_of(good);
  malformed[1] = malformed[1].substr(0, malformed[1].size() - 4);
  std::string flipped = package;
  flipped[package.size() - 2] ^= 0x01;

  ScriptedReply past_cap;
  past_cap.announce = (std::uint64_t{512} << 20) + 1;
  past_cap.content_type = "application/octet-stream";

  struct Case {
    std::string name;
    std::string served;        // the package bytes the fake serves
    std::string signature;     // the signature file the manifest carries
    std::optional<ScriptedReply> reply;
    std::string why = {};  // in the diagnostic line, when the cause is the point
  };
  const Case cases[] = {
      {"a flipped package byte", flipped, good, {}},
      {"another key", package, other_keys.sign(package), {}},
      {"another key id", package, join(other_id), {}},
      {"an altered trusted comment", package, join(altered_comment), {}},
      {"a malformed signature", package, join(malformed), {}},
      {"a package past the cap", package, good, past_cap, "too_large"},
      {"a refused download", package, good, telv::testing::reply(403, "{}")},
  };
  for (const auto& c : cases) {
    offer(c.served, c.signature);
    if (c.reply) fake_.script(std::string(kPackagePath), *c.reply);
    ASSERT_EQ(call("update_check")["available"], true) << c.name;
    expect_refused_install(c.name, c.why);
    EXPECT_EQ(call("update_pending"), json(nullptr)) << c.name;
  }
  // No sync pass runs while the keychain is closed, yet "syncing" is sent each time.
  EXPECT_EQ(final_passes_.load(), 0);
  std::size_t syncing = 0;
  for (const auto& m : progress()) syncing += m["phase"] == "syncing";
  EXPECT_EQ(syncing, std::size(cases));
}

TEST(MinisignSignatures, BothFormsOfTheToolVerifyAndNothingElse) {
  const MinisignTool keys;
  const auto key = platform::decode_minisign_public_key(keys.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  const std::string message(70'000, 'm');
  for (const bool legacy : {false, true}) {
    const std::string sig = keys.sign(message, legacy);
    EXPECT_TRUE(platform::verify_minisign(message, sig, *key)) << legacy;
    EXPECT_FALSE(platform::verify_minisign(message + "x", sig, *key)) << legacy;
  }
  // The algorithm bytes are part of what is signed for: "ED" read as "Ed" fails.
  std::string sig = keys.sign(message);
  const auto nl = sig.find('\n');
  auto raw = *common::base64_decode_strict(sig.substr(nl + 1, sig.find('\n', nl + 1) - nl - 1));
  ASSERT_EQ(raw[1], 'D');
  raw[1] = 'd';
  sig.replace(nl + 1, sig.find('\n', nl + 1) - nl - 1, common::base64_encode(raw));
  EXPECT_FALSE(platform::verify_minisign(message, sig, *key));
}

TEST(UpdateInstall, ReplacesTheFileAtomicallyWithItsOldMode) {
  TempDir dir("telv-install");
  const auto program = dir.path() / "telv";
  telv::test_support::write_raw(program, "old");
  ::chmod(program.c_str(), 0750);
  const std::string package(300'000, 'n');
  ASSERT_TRUE(platform::install_program(program, package));
  EXPECT_EQ(telv::test_support::read_raw(program), package);
  struct stat st{};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_FALSE(std::filesystem::exists(program.string() + ".vtmp"));

  // A program that is not there is not created.
  EXPECT_FALSE(platform::install_program(dir.path() / "missing", package));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.vtmp"));
}

TEST_F(UpdateTest, CheckerChecksAfterTwentySecondsThenSixHoursAfterEachCheckEnds) {
  int events = 0;
  app().listen_native("update-available", [&](const std::string&) { ++events; });
  const std::string sig = common::base64_encode(common::as_bytes(keys_.sign("x")));
  serve_manifest(manifest("0.1.7", sig));
  spawn_update_checker(app());
  ASSERT_TRUE(timer_->await_requests(1));
  EXPECT_EQ(timer_->requested().at(0), std::chrono::seconds(20));
  timer_->advance(std::chrono::seconds(19));
  EXPECT_EQ(manifest_requests(), 0u);

  // The check's answer takes a while; the next wait is asked for only once it is in.
  ScriptedReply slow = telv::testing::reply(200, manifest("0.1.8", sig).dump());
  slow.delay = std::chrono::milliseconds(300);
  fake_.script(std::string(kManifestPath), slow);
  timer_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(timer_->await_requests(2));
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(timer_->requested().at(1), std::chrono::seconds(21'600));
  EXPECT_EQ(events, 1);

  // Nothing offered: no event. Offered again: the event again.
  serve_manifest(manifest("0.1.7", sig));
  timer_->advance(std::chrono::seconds(21'599));
  EXPECT_EQ(manifest_requests(), 1u);
  timer_->advance(std::chrono::seconds(1));
  ASSERT_TRUE(timer_->await_requests(3));
  EXPECT_EQ(manifest_requests(), 2u);
  EXPECT_EQ(events, 1);
  serve_manifest(manifest("0.1.8", sig));
  timer_->advance(std::chrono::seconds(21'600));
  ASSERT_TRUE(timer_->await_requests(4));
  EXPECT_EQ(manifest_requests(), 3u);
  EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace telv::app

namespace telv::app {
namespace {

// The download reports every piece as it arrives; a package served whole carries its length.
TEST_F(UpdateTest, ProgressFollowsThePiecesOfTheDownload) {
  const std::string package = std::string(3000, 'a') + std::string(3000, 'b') + std::string(1000, 'c');
  // Signed over other bytes: the run ends at the signature, after the whole download.
  const std::string sig = keys_.sign("not this package");
  struct Case {
    std::string name;
    ScriptedReply reply;
    json total;
    std::size_t messages;
  };
  ScriptedReply chunked;
  chunked.content_type = "application/octet-stream";
  chunked.pieces = {package.substr(0, 3000), package.substr(3000, 3000), package.substr(6000)};
  chunked.piece_gap = std::chrono::milliseconds(100);
  const Case cases[] = {
      {"chunked, 100 ms apart", chunked, json(nullptr), 3},
      {"whole", telv::testing::reply(200, package, "application/octet-stream"), json(package.size()), 0},
  };
  for (const auto& c : cases) {
    offer(package, sig);
    fake_.script(std::string(kPackagePath), c.reply);
    ASSERT_EQ(call("update_check")["available"], true);
    const std::size_t before = progress().size();
    EXPECT_EQ(install()["error"], "install_failed") << c.name;
    const auto all = progress();
    const std::vector<json> mine(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_GE(mine.size(), 2u) << c.name;
    EXPECT_EQ(mine.front(), (json{{"phase", "syncing"}})) << c.name;
    std::uint64_t last = 0;
    for (std::size_t i = 1; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i]["phase"], "downloading") << c.name;
      EXPECT_EQ(mine[i]["total"], c.total) << c.name;
      EXPECT_GT(mine[i]["downloaded"].get<std::uint64_t>(), last) << c.name;
      last = mine[i]["downloaded"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, package.size()) << c.name;
    // Pieces sent apart arrive apart: one message each.
    if (c.messages != 0) EXPECT_EQ(mine.size() - 1, c.messages) << c.name;
  }
}

// With the secret store open the final pass runs; one that hangs is left behind after 30 s on
// the installer's clock, and only then does the download start.
TEST_F(UpdateTest, AHangingFinalPassHoldsTheDownloadForThirtySeconds) {
  ::setenv("TELV_TEST_KEYCHAIN", "memory", 1);
  app().slot->replace(open_secret_store(app()));
  ::setenv("TELV_TEST_KEYCHAIN", "unavailable", 1);
  ASSERT_TRUE(app().slot->get());

  // A stand-in for the sync driver's pass: a pull the fake never finishes answering.
  ScriptedReply stalled;
  stalled.pieces = {"{"};
  stalled.stall = true;
  fake_.script("/v1/premium-sync-pull", stalled);
  auto client = std::make_shared<common::HttpClient>(common::HttpClientConfig{"test", std::chrono::minutes(5), fake_.ca_file()});
  const std::string pull_url = fake_.origin() + "/v1/premium-sync-pull";
  app().updates.final_sync_pass = [this, client, pull_url](std::shared_ptr<const store::SlotContent>) -> asio::awaitable<void> {
    ++final_passes_;
    auto pulling = app().runtime.spawn_blocking([client, pull_url] {
      common::HttpRequest r;
      r.method = "POST";
      r.url = pull_url;
      r.body = "{}";
      (void)client->send(r);
    });
    co_await std::move(pulling);
  };

  const std::string package = "#!/bin/sh\n";
  offer(package, keys_.sign("not this package"));
  ASSERT_EQ(call("update_check")["available"], true);
  auto installing = std::async(std::launch::async, [this] { return f_.call("update_install", json{{"progress", "__CHANNEL__:9"}}); });

  ASSERT_TRUE(timer_->await_requests(1));
  EXPECT_EQ(timer_->requested().at(0), std::chrono::seconds(30));
  for (int i = 0; i < 100 && fake_.requests_to("/v1/premium-sync-pull").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(final_passes_.load(), 1);
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(progress().at(0), (json{{"phase", "syncing"}}));
  timer_->advance(std::chrono::seconds(29));
  EXPECT_TRUE(fake_.requests_to(kPackagePath).empty());
  timer_->advance(std::chrono::seconds(1));
  const auto outcome = installing.get();
  ASSERT_TRUE(outcome.answered);
  EXPECT_EQ(json::parse(outcome.reply.json)["error"], "install_failed");
  EXPECT_EQ(fake_.requests_to(kPackagePath).size(), 1u);
  EXPECT_EQ(progress().back()["downloaded"], package.size());
}

}  // namespace
}  // namespace telv::app

namespace telv::app {
namespace {

// The fake's own offer (its key made at start, its signature made in process) is one the updater
// takes, and one Debian's minisign verifies, vouching for the offered version; its default
// manifest offers nothing.
TEST(FakeUpdateOffer, VerifiesThroughTheUpdaterAndMinisign) {
  telv::testing::FakeBackendOptions o;
  o.https = true;
  FakeBackend fake(o);
  platform::UpdaterSettings s;
  s.endpoint = fake.origin() + "/desktop/latest.json";
  s.public_key = fake.update_public_key();
  s.current_version = "0.1.7";
  s.ca_file = fake.ca_file();
  const auto updater = platform::Updater::build(s);
  ASSERT_TRUE(updater) << updater.error();
  const auto nothing = updater->check();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);

  const std::string package(200'000, 'p');
  fake.offer_update("0.1.8", package);
  const auto found = updater->check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->url, fake.update_package_url("0.1.8"));
  TempDir dir("telv-fake-offer");
  const auto program = dir.path() / "telv";
  telv::test_support::write_raw(program, "old");
  auto staged = platform::StagedProgram::create(program);
  ASSERT_TRUE(staged) << staged.error();
  const auto downloaded = updater->download(**found, {}, *staged);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(staged->size(), package.size());
  EXPECT_TRUE(updater->verify(**found, *staged));
  EXPECT_EQ(telv::test_support::read_raw(platform::staged_program_path(program)), package);

  // The same files for minisign: the key file, the package and its signature file.
  const auto key_file = dir.path() / "update.pub";
  const auto sig_file = dir.path() / "package.minisig";
  const auto out_file = dir.path() / "minisign.out";
  telv::test_support::write_raw(key_file, common::as_text(*common::base64_decode_strict(fake.update_public_key())));
  telv::test_support::write_raw(sig_file, common::as_text(*common::base64_decode_strict((*found)->signature)));
  const std::string verify = "minisign -V -p '" + key_file.string() + "' -m '" + platform::staged_program_path(program).string() +
                             "' -x '" + sig_file.string() + "' >'" + out_file.string() + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << telv::test_support::read_raw(out_file);
  const std::string said = telv::test_support::read_raw(out_file);
  EXPECT_NE(said.find("Signature and comment signature verified"), std::string::npos) << said;
  EXPECT_NE(said.find("\tversion:0.1.8"), std::string::npos) << said;
}

}  // namespace
}  // namespace telv::app

namespace telv::app {
namespace {

// A manifest cannot choose what is installed: the signature's trusted comment names the version,
// which must be the one offered and newer than the running one. Any signed build, older or the
// running one, offered under a newer number is refused before anything is replaced.
TEST_F(UpdateTest, TheSignatureVouchesForTheOfferedNewerVersion) {
  // Should a fault let one through, the test process becomes this program and fails.
  const std::string package = "#!/bin/sh\necho 'a package signed for another version was installed' >&2\nexit 97\n";
  const auto comment = [&](const std::string& trusted) { return keys_.sign(package, false, trusted); };
  struct Case {
    std::string name;
    std::string signature;
    std::string why;
  };
  const Case cases[] = {
      {"an older build offered as newer", signed_as(package, "0.1.6"), "signed as version 0.1.6, not the offered 0.1.8"},
      {"the running version offered again", signed_as(package, "0.1.7"), "signed as version 0.1.7, not the offered 0.1.8"},
      {"a pre-release of the offered version", signed_as(package, "0.1.8-rc.1"), "not the offered 0.1.8"},
      {"no version vouched for", comment("timestamp:1767225600\tfile:telv-0.1.8"), "vouches for no version"},
      {"two versions vouched for", comment("version:0.1.8\tversion:0.1.6"), "vouches for no version"},
      {"a version inside another field", comment("file:version:0.1.8"), "vouches for no version"},
  };
  for (const auto& c : cases) {
    offer(package, c.signature);
    ASSERT_EQ(call("update_check")["available"], true) << c.name;
    expect_refused_install(c.name, c.why);
  }

  // The updater itself refuses an offered version that is not newer, whatever the manifest says.
  const auto updater = platform::Updater::build(updater_settings("0.1.8"));
  ASSERT_TRUE(updater) << updater.error();
  platform::FoundUpdate same;
  same.version = "0.1.8";
  same.url = package_url();
  same.signature = common::base64_encode(common::as_bytes(signed_as(package, "0.1.8")));
  auto staged = platform::StagedProgram::create(program_);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(updater->download(same, {}, *staged));
  const auto verified = updater->verify(same, *staged);
  ASSERT_FALSE(verified);
  EXPECT_NE(verified.error().find("not newer than the running 0.1.8"), std::string::npos) << verified.error();
}

// Packages come over https only, like every other download.
TEST_F(UpdateTest, APackageOverPlainHttpIsRefused) {
  const std::string package = "#!/bin/sh\nexit 97\n";
  json m = manifest("0.1.8", common::base64_encode(common::as_bytes(signed_as(package, "0.1.8"))));
  const std::string http_url = "http://127.0.0.1:" + std::to_string(fake_.port()) + std::string(kPackagePath);
  m["platforms"][std::string(platform::update_platform_key())]["url"] = http_url;
  serve_manifest(m);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("update_check"), (json{{"available", false}, {"error", "check_failed"}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not https"), std::string::npos) << err;

  // An update that names one anyway is not fetched.
  const auto updater = build_updater(app());
  ASSERT_TRUE(updater) << updater.error();
  platform::FoundUpdate found;
  found.version = "0.1.8";
  found.url = http_url;
  auto staged = platform::StagedProgram::create(program_);
  ASSERT_TRUE(staged);
  const auto downloaded = updater->download(found, {}, *staged);
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().find("not https"), std::string::npos) << downloaded.error();
  EXPECT_TRUE(fake_.requests_to(kPackagePath).empty());
}

// Two installs never share the ".vtmp": the second starts only once the first has ended.
TEST_F(UpdateTest, TwoInstallsAtOnceRunOneAfterTheOther) {
  const std::string package = "#!/bin/sh\nexit 97\n";
  offer(package, signed_as("another package", "0.1.8"));  // each install fails at the signature
  ScriptedReply held = telv::testing::reply(200, package, "application/octet-stream");
  held.hold = true;
  fake_.script(std::string(kPackagePath), held);
  ASSERT_EQ(call("update_check")["available"], true);
  fake_.clear_log();

  auto first = std::async(std::launch::async, [this] { return f_.call("update_install", json{{"progress", "__CHANNEL__:9"}}); });
  for (int i = 0; i < 500 && fake_.held() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fake_.held(), 1);
  auto second = std::async(std::launch::async, [this] { return f_.call("update_install", json{{"progress", "__CHANNEL__:9"}}); });
  // The second has nothing pending and would check the manifest first: while the first holds the
  // installation, it must not get that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(manifest_requests(), 0u);
  std::size_t syncing = 0;
  for (const auto& m : progress()) syncing += m["phase"] == "syncing";
  EXPECT_EQ(syncing, 1u);
  EXPECT_TRUE(std::filesystem::exists(program_.string() + ".vtmp"));

  fake_.clear_scripts();
  offer(package, signed_as("another package", "0.1.8"));
  fake_.release_held();
  EXPECT_EQ(json::parse(first.get().reply.json)["error"], "install_failed");
  EXPECT_EQ(json::parse(second.get().reply.json)["error"], "install_failed");
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(fake_.requests_to(kPackagePath).size(), 2u);
  EXPECT_EQ(telv::test_support::read_raw(program_), kOldProgram);
  EXPECT_FALSE(std::filesystem::exists(program_.string() + ".vtmp"));
}

// A package that stops arriving fails as a dead line does, instead of holding the install for
// its two hours; nothing of it stays.
TEST_F(UpdateTest, APackageThatStopsMovingFails) {
  const std::string package(4096, 'p');
  offer(package);
  ScriptedReply stalled = telv::testing::reply(200, "", "application/octet-stream");
  stalled.pieces = {package.substr(0, 1)};
  stalled.stall = true;
  fake_.script(std::string(kPackagePath), stalled);
  platform::UpdaterSettings s = updater_settings("0.1.7");
  s.stall_timeout = std::chrono::seconds(1);
  const auto updater = platform::Updater::build(s);
  ASSERT_TRUE(updater) << updater.error();
  const auto found = updater->check();
  ASSERT_TRUE(found && *found);
  std::atomic<std::uint64_t> received{0};
  auto downloading = std::async(std::launch::async, [&]() -> common::Result<void, std::string> {
    auto staged = platform::StagedProgram::create(program_);
    if (!staged) return common::fail(std::move(staged.error()));
    return updater->download(**found, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, *staged);
  });
  // Generous: the fake holds the transfer open for good, so an answer at all means the download
  // gave up by itself; without that it would wait its two hours.
  const bool answered = downloading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a stalled package still holds the download";
  if (!answered) fake_.stop();
  const auto downloaded = downloading.get();
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().find("timeout"), std::string::npos) << downloaded.error();
  EXPECT_EQ(received.load(), 1u);
  EXPECT_FALSE(std::filesystem::exists(program_.string() + ".vtmp"));
}

}  // namespace
}  // namespace telv::app
