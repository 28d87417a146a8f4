// Picture sync against the fake over HTTPS with a real account database and real sealed files:
// the back-off of references that cannot be fetched, the rules of one run (chunks, rate limits,
// offline stops, the account check) and the files it leaves on disk.
#include "picture_fixture.h"

#include "sync/picture_refs.h"

using namespace telv;
using namespace telv::sync;
using telv::testing::FakeBackend;
using telv::testing::reply;
using telv::testing::ScriptedReply;

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
// The lengths are given because the second literal starts with zero bytes and would otherwise end
// up empty. The whole is 8 + 8 + 300 = 316 bytes, the size later expected in the row.
const std::string kPicturePng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + std::string(300, '\x42');

class PictureSyncTest : public test::PictureTest {};

// 64 characters, the length of a SHA-256 in hex, so the reference is well formed while no test
// stores a blob under it.
std::string absent_sha(char c) { return std::string(64, c); }

TEST_F(PictureSyncTest, ABlobTheBackendLacksWaitsLongerEachTimeAndIsGivenUpAtTheFifthFailure) {
  const std::string sha = absent_sha('a');
  ref("deck", "d1/a.png", sha);
  // The wait doubles from 30 minutes. Four failures are listed because the fifth removes the
  // reference instead of setting another wait.
  const std::int64_t waits[] = {30 * kMinute, kHour, 2 * kHour, 4 * kHour};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    // Taken before the run and exact afterwards, since the clock moves only when the test sets it.
    const std::int64_t now = clock_.now_millis();
    const auto r = sync();
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} 0 1 {} {}", sha, i + 1, now + waits[i])) << i;
    // Not due a moment before its time: no request at all.
    clock_.set(now + waits[i] - 1);
    fake_.clear_log();
    EXPECT_EQ(sync().processed, 0u);
    EXPECT_EQ(backend_requests(), 0u);
    // The retry time itself counts as due: one millisecond earlier nothing was processed, and at
    // this value the next turn of the loop fails again.
    clock_.set(now + waits[i]);
  }
  // The fifth failure. The row is deleted, not just marked as no longer pending.
  sync();
  EXPECT_EQ(row("deck", "d1/a.png"), "none");
}

TEST_F(PictureSyncTest, AnUnavailableBlobWaitsUpToSixtyFourHoursAndIsNeverDropped) {
  const std::string sha = absent_sha('b');
  ref("quiz", "q1/b.webp", sha);
  fake_.script_blob_address(sha, reply(403, R"({"error":"blob_corrupt"})"));
  // Ten rounds go well past the fifth failure that would drop a blob the backend lacks; here the
  // row must still be there, with its tries counted on.
  for (int t = 1; t <= 10; ++t) {
    const std::int64_t now = clock_.now_millis();
    sync();
    // The shift stops at 7, so t = 1 gives 30 minutes, t = 8 gives 30 * 128 = 3,840 minutes or 64
    // hours, and t = 9 and 10 give the same.
    const std::int64_t wait = (30 * kMinute) << (std::min(t, 8) - 1);
    EXPECT_EQ(row("quiz", "q1/b.webp"), fmt::format("{} 0 1 {} {}", sha, t, now + wait)) << t;
    clock_.set(now + wait);
  }
  EXPECT_EQ(picture_backoff_ms(8), 64 * kHour);
  // The count has to be capped before it is used as a shift; shifting by a number this large would
  // be undefined.
  EXPECT_EQ(picture_backoff_ms(INT64_MAX), 64 * kHour);
}

TEST_F(PictureSyncTest, ASuccessAfterTwoFailuresKeepsTheTriesAndEndsPending) {
  const std::string sha = put_blob(kPicturePng);
  ref("deck", "d1/a.png", sha);
  // The address request succeeds and the download itself answers 404, twice. A 404 there counts as
  // a failure of the blob, with the same waits as a missing address.
  fake_.script(FakeBackend::sync_blob_download_path(sha), reply(404, ""), 2);
  sync();
  clock_.advance(30 * kMinute);
  sync();
  clock_.advance(kHour);
  const auto r = sync();
  EXPECT_EQ(r.present, 1u);
  const std::int64_t retry_at = clock_.now_millis();  // the last wait ended now
  // Success clears pending and fills in the size but leaves tries at 2 and the old retry time, so
  // neither of them tells whether a picture is still wanted.
  EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} {} 0 2 {}", sha, kPicturePng.size(), retry_at));
  // A fetched blob is also noted among the known ones, once.
  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs WHERE sha = '" + sha + "'"), 1);
}

// A failed address request or a digest that does not match leaves no file; the first is tried
// again at the next run, the second waits.
TEST_F(PictureSyncTest, FailuresLeaveNoFileAndOnlyBlobFaultsBackOff) {
  const std::string sha = put_blob(kPicturePng);
  // The address is asked for first and the bytes are then fetched from it. An empty optional
  // leaves that step to the fake's own answer, so each case breaks just one of the two.
  struct Case {
    std::string name;
    std::optional<ScriptedReply> address;
    std::optional<ScriptedReply> get;
    std::string tries;  // after the run
  };
  // The first five say nothing about the blob itself, so tries and retry time stay 0 and the
  // reference is due at once. The last one delivers the picture with one byte too many: the digest
  // differs, which counts as a first failure and waits 30 minutes.
  const Case cases[] = {
      {"deep reply", reply(200, std::string(100'000, '[')), {}, "0 0"},
      {"key twice", reply(200, R"({"url":"https://a/b","url":"https://a/c"})"), {}, "0 0"},
      {"http url", reply(200, R"({"url":"http://127.0.0.1/x"})"), {}, "0 0"},
      {"backend 500", reply(500, "{}"), {}, "0 0"},
      {"get 500", {}, reply(500, ""), "0 0"},
      {"wrong digest", {}, reply(200, kPicturePng + "!", "application/octet-stream"), fmt::format("1 {}", clock_.now_millis() + 30 * kMinute)},
  };
  for (const auto& c : cases) {
    fake_.clear_scripts();
    ref("deck", "d1/a.png", sha);
    // Puts tries and retry time back to zero, so the expected tail of the row depends on this case
    // alone.
    exec_reset();
    if (c.address) fake_.script_blob_address(sha, *c.address, 1);
    if (c.get) fake_.script(FakeBackend::sync_blob_download_path(sha), *c.get, 1);
    fake_.clear_log();
    const auto r = sync();
    EXPECT_EQ(r.failed, 1u) << c.name;
    EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} 0 1 {}", sha, c.tries)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(pictures_ / "deck" / "d1" / "a.png")) << c.name;
    // A temporary file would also show here: the directory was either not made or holds nothing.
    EXPECT_TRUE(!std::filesystem::exists(pictures_ / "deck" / "d1") ||
                std::filesystem::is_empty(pictures_ / "deck" / "d1")) << c.name;
  }
}

TEST_F(PictureSyncTest, AFetchedPictureIsSealedUnderTheAccountsPictureDirectory) {
  const std::string sha = put_blob(kPicturePng);
  ref("deck", "d1/a.png", sha);
  // A streamed write killed before its commit left this; the next write of the name removes it.
  std::filesystem::create_directories(pictures_ / "deck" / "d1");
  const auto leftover = pictures_ / "deck" / "d1" / "a.png.0123456789abcdef.vtmp";
  // The temporary file of another name. The clean-up belongs to the name being written, so this
  // one has to survive.
  const auto unrelated = pictures_ / "deck" / "d1" / "b.png.0123456789abcdef.vtmp";
  for (const auto& p : {leftover, unrelated}) std::ofstream(p) << "half";
  const auto r = sync();
  EXPECT_EQ(r.present, 1u);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(unrelated));

  const auto file = dir_.path() / "accounts" / tokens_.user_id / "pictures" / "deck" / "d1" / "a.png";
  std::ifstream in(file, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Seven characters with the length given, since the header holds a zero byte that would
  // otherwise cut the string short.
  EXPECT_EQ(image.substr(0, 7), std::string("TELVV1\0", 7));
  EXPECT_EQ(image.find("PNG"), std::string::npos);
  const auto plain = read_picture_file(pictures_, key_, "deck", "d1/a.png");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), kPicturePng);
  // A key made from seed 12 instead of 11 gets no picture, though path and file are right.
  EXPECT_FALSE(read_picture_file(pictures_, test::picture_test_key(12), "deck", "d1/a.png"));

  // Matching on disk now: the next due run answers present without asking the backend.
  exec_pending();
  fake_.clear_log();
  EXPECT_EQ(sync().present, 1u);
  EXPECT_EQ(backend_requests(), 0u);
}

TEST_F(PictureSyncTest, NamesOutsideTheStoresAreDroppedWithoutARequest) {
  // In turn: an unknown store, no extension, an upper-case extension, a climb out of the store, a
  // pdf in a store that takes none, and one directory level too many. The sha is well formed in
  // all six, so the names alone decide.
  const struct {
    std::string store, path;
  } bad[] = {{"photo", "d1/a.png"}, {"deck", "d1/noext"}, {"deck", "d1/a.PNG"}, {"deck", "../d1/a.png"},
             {"quiz", "q1/doc.pdf"}, {"deck", "d1/a.png/x.png"}};
  for (const auto& b : bad) ref(b.store, b.path, absent_sha('c'));
  const auto r = sync();
  EXPECT_EQ(r.dropped, std::size(bad));
  EXPECT_EQ(backend_requests(), 0u);
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs"), 0);
  EXPECT_TRUE(picture_file_path(pictures_, "attachment", "q1/doc.pdf"));
  // Dropping happens before any file work, so not even the picture directory is made.
  EXPECT_FALSE(std::filesystem::exists(pictures_));
}

TEST_F(PictureSyncTest, ARateLimitedChunkIsRecordedReportedAndEndsTheRun) {
  const std::string good = put_blob(kPicturePng);
  ref("deck", "d1/a.png", absent_sha('1'));
  ref("deck", "d1/b.png", absent_sha('2'));
  ref("deck", "d1/c.png", good);
  ref("deck", "d1/d.png", absent_sha('3'));
  ScriptedReply slow_down = reply(429, R"({"error":"rate_limited"})");
  // The first 429 names no wait and the second asks for 300 seconds. The run reports the 300, so a
  // reply without the header does not lower it.
  fake_.script_blob_address(absent_sha('1'), slow_down);
  slow_down.headers.emplace_back("retry-after", "300");
  fake_.script_blob_address(absent_sha('2'), slow_down);
  // A second chunk that must never start.
  for (int i = 0; i < 8; ++i) ref("deck", fmt::format("d2/{}.png", i), absent_sha('9'));

  auto req = request();
  // This position sorts before every reference here and skips none. It is set so that the empty
  // resume in the result shows the old position is not handed back.
  req.resume = PicturePosition{"deck", "d0/z.png"};
  const auto r = run(sync_pictures(req));
  EXPECT_EQ(r.retry_after_secs, 300u);
  EXPECT_FALSE(r.resume.has_value());
  // The first chunk is d1/a to d1/d and d2/0 to d2/3. It was worked through, but a rate-limited
  // chunk is not counted as processed, hence the 0 in progress as well.
  EXPECT_EQ(r.processed, 0u);
  EXPECT_EQ(r.present, 1u);
  // Two rate-limited, the absent d1/d.png and the four absent ones in d2: 2 + 1 + 4 = 7.
  EXPECT_EQ(r.failed, 7u);
  EXPECT_EQ(progress_, std::vector<std::uint64_t>{0});
  EXPECT_EQ(row("deck", "d1/c.png"), fmt::format("{} {} 0 0 0", good, kPicturePng.size()));
  // Position 65 skips the 64 characters of the sha and a space. A rate limit is no fault of the
  // blob, so tries and retry time stay 0, while d1/d.png in the same chunk gets its first wait.
  EXPECT_EQ(row("deck", "d1/a.png").substr(65), "0 1 0 0");
  EXPECT_EQ(row("deck", "d1/d.png").substr(65), fmt::format("0 1 1 {}", clock_.now_millis() + 30 * kMinute));
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), 8u);

  // Without a retry-after the run waits a minute.
  fake_.clear_scripts();
  fake_.script("/v1/premium-blobs-download", reply(429, "{}"));
  EXPECT_EQ(sync().retry_after_secs, 60u);
}

TEST_F(PictureSyncTest, TwoUnreachableChunksInARowEndTheRun) {
  // By path order: chunk 1 unreachable, chunk 2 seven unreachable and one on disk, chunks 3 and 4
  // unreachable, chunk 5 never asked for.
  const std::string good = put_blob(kPicturePng);
  ScriptedReply cut = reply(200, std::string(4000, 'x'), "application/octet-stream");
  // The reply is cut off on the way, which counts as unreachable and not as a wrong digest.
  cut.drop = true;
  for (int i = 0; i < 40; ++i) {
    // Reference 12 lies in the second chunk, 8 to 15. Its success starts the count of unreachable
    // chunks again, so the run ends after chunks 3 and 4 and not after 1 and 2.
    const std::string sha = i == 12 ? good : fmt::format("{:064x}", i + 1);
    ref("deck", fmt::format("d1/p{:02}.png", i), sha);
    if (sha == good) continue;
    fake_.script_blob_address(sha, reply(200, R"({"url":")" + fake_.origin() + "/cut/" + std::to_string(i) + R"("})"));
    fake_.script("/cut/" + std::to_string(i), cut);
  }
  const auto r = sync();
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(r.processed, 32u);
  EXPECT_EQ(r.present, 1u);
  EXPECT_EQ(r.failed, 31u);
  ASSERT_TRUE(r.resume);
  // The last reference of chunk 4, so a run resumed from here starts with p32.
  EXPECT_EQ(r.resume->path, "d1/p31.png");
  EXPECT_EQ(progress_, (std::vector<std::uint64_t>{8, 16, 24, 32}));
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), 32u);
  // Unreachable references stay due as they were.
  EXPECT_EQ(row("deck", "d1/p00.png").substr(65), "0 1 0 0");
}

TEST_F(PictureSyncTest, ASignOutBetweenChunksEndsTheRunWithoutAnotherRequest) {
  for (int i = 0; i < 12; ++i) ref("deck", fmt::format("d1/p{:02}.png", i), absent_sha('e'));
  auto req = request();
  req.progress = [this](std::uint64_t n) {
    progress_.push_back(n);
    // The run must not hold the account's mutex while it reports progress. With try_lock a held
    // mutex fails the test, where lock would hang it.
    ASSERT_TRUE(core_->mutex.try_lock());
    core_->state.session.reset();
    core_->mutex.unlock();
  };
  const auto r = run(sync_pictures(req));
  EXPECT_TRUE(r.account_changed);
  // The session is gone after the first 8 of 12, and the account is checked again before the other
  // 4 are asked for.
  EXPECT_EQ(r.processed, 8u);
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), 8u);
  // Another user signed in counts the same.
  sign_in_directly();
  req = request();
  // Somebody is signed in again, but not the user the request was made for, so the run stops
  // before its first request.
  req.user_id = "7d1c2b3a-0000-4c55-9a6e-2f4f4c1d7e02";
  fake_.clear_log();
  EXPECT_TRUE(run(sync_pictures(req)).account_changed);
  EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(PictureSyncTest, AtMostEightFetchesRunAtOnce) {
  const std::string sha = put_blob(kPicturePng);
  ScriptedReply slow = reply(200, kPicturePng, "application/octet-stream");
  // The delay keeps downloads open long enough to overlap; with instant replies the highest count
  // in flight would say little.
  slow.delay = std::chrono::milliseconds(40);
  fake_.script(FakeBackend::sync_blob_download_path(sha), slow);
  for (int i = 0; i < 20; ++i) ref("deck", fmt::format("d1/p{:02}.png", i), sha);
  fake_.reset_most_in_flight();
  auto req = request();
  req.pause = std::chrono::milliseconds(1);
  const auto r = run(sync_pictures(req));
  EXPECT_EQ(r.present, 20u);
  EXPECT_EQ(r.processed, 20u);
  EXPECT_LE(fake_.most_in_flight(), 8);
  // The lower bound shows that fetches do run side by side, as one at a time would also pass the
  // upper one.
  EXPECT_GE(fake_.most_in_flight(), 2);
  EXPECT_EQ(progress_, (std::vector<std::uint64_t>{8, 16, 20}));
}

TEST_F(PictureSyncTest, DueReferencesAreTakenInPathOrderAfterTheResumePosition) {
  ref("quiz", "q1/a.png", absent_sha('1'));
  ref("deck", "d2/a.png", absent_sha('2'));
  ref("deck", "d1/b.png", absent_sha('3'));
  // Not pending, so it is missing from each list below although its path sorts first in deck.
  ref("deck", "d1/a.png", absent_sha('4'), false);
  ref("attachment", "t1/a.pdf", absent_sha('5'));
  auto due = [&](std::optional<PicturePosition> resume, std::int64_t limit) {
    auto r = call([&](store::Connection& c) { return picture_refs_due_job(c, resume, limit, clock_.now_millis()); });
    std::string out;
    for (const auto& d : r.value()) out += d.store + "/" + d.path + " ";
    return out;
  };
  EXPECT_EQ(due({}, 10), "attachment/t1/a.pdf deck/d1/b.png deck/d2/a.png quiz/q1/a.png ");
  EXPECT_EQ(due(PicturePosition{"deck", "d1/b.png"}, 10), "deck/d2/a.png quiz/q1/a.png ");
  // The position need not name an existing reference: zz sorts after the paths in deck, so the
  // list goes on with the next store.
  EXPECT_EQ(due(PicturePosition{"deck", "zz"}, 10), "quiz/q1/a.png ");
  EXPECT_EQ(due({}, 2), "attachment/t1/a.pdf deck/d1/b.png ");
}

}  // namespace
