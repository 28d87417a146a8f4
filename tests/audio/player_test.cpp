#include "audio/player.h"

#include "support/fake_audio_output.h"
#include "support/ogg_opus_writer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using namespace telv::audio;
using namespace telv::test_support;
using telv::platform::StreamErrorKind;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<const Episode> tone_episode(double seconds) {
  auto e = decode_episode(ogg_opus_file(sine_pcm(440.0, seconds), OpusEncoding{.bitrate = 24000}));
  if (!e) ADD_FAILURE() << to_text(e.error());
  return e ? *e : nullptr;
}

// Forty seconds: the episode every state test plays.
const std::shared_ptr<const Episode>& forty() {
  static const auto e = tone_episode(40.0);
  return e;
}
constexpr std::uint64_t forty_ms = 40000;

struct Stamped {
  Clock::time_point at;
  PlayerStatus status;
};

// A player on a fake device, with every status it publishes logged. While it plays, statuses
// also come on their own every 100 ms; to tell a command's status from those, `send` holds the
// player thread inside the callback of a periodic one, queues the command and lets go: the next
// status is then the command's, since the loop takes a queued command before it can publish
// again.
class Rig {
 public:
  explicit Rig(FakeDeviceProfile profile = {.speed = 0})
      : output(std::make_shared<FakeAudioOutput>(profile)), log_(std::make_shared<Log>()) {
    player_.emplace(player_spawn(
        [log = log_, token = std::make_shared<int>()](const PlayerStatus& s) {
          std::unique_lock l(log->mu);
          log->statuses.push_back({Clock::now(), s});
          log->changed.notify_all();
          if (log->hold_next) {
            log->hold_next = false;
            log->held = true;
            log->changed.notify_all();
            log->changed.wait(l, [&] { return !log->held; });
          }
        },
        output));
  }

  const PlayerHandle& player() const { return *player_; }

  std::size_t count() const {
    std::lock_guard l(log_->mu);
    return log_->statuses.size();
  }
  std::vector<Stamped> statuses() const {
    std::lock_guard l(log_->mu);
    return log_->statuses;
  }
  PlayerStatus last() const {
    std::lock_guard l(log_->mu);
    return log_->statuses.empty() ? PlayerStatus{} : log_->statuses.back().status;
  }

  // The status at index `n`, once published.
  PlayerStatus status_at(std::size_t n, std::chrono::milliseconds within = 10s) {
    std::unique_lock l(log_->mu);
    const bool came = log_->changed.wait_for(l, within, [&] { return log_->statuses.size() > n; });
    if (!came) {
      ADD_FAILURE() << "no status #" << n;
      return {};
    }
    return log_->statuses[n].status;
  }

  // Sends through `what` and answers the status that command published.
  PlayerStatus send(const std::function<void(const PlayerHandle&)>& what) {
    std::size_t n = count();
    if (last().playing) {
      std::unique_lock l(log_->mu);
      log_->hold_next = true;
      if (!log_->changed.wait_for(l, 10s, [&] { return log_->held; })) {
        ADD_FAILURE() << "no periodic status to hold";
        return {};
      }
      n = log_->statuses.size();
      what(*player_);
      log_->held = false;
      log_->changed.notify_all();
    } else {
      what(*player_);
    }
    return status_at(n);
  }

  // The first status from index `from` on that satisfies `pred`.
  std::optional<PlayerStatus> wait_for(const std::function<bool(const PlayerStatus&)>& pred, std::size_t from = 0,
                                       std::chrono::seconds within = 30s) {
    std::unique_lock l(log_->mu);
    std::optional<PlayerStatus> found;
    log_->changed.wait_for(l, within, [&] {
      for (std::size_t i = from; i < log_->statuses.size(); ++i) {
        if (pred(log_->statuses[i].status)) {
          found = log_->statuses[i].status;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Destroys the handle while the player thread is held in a periodic status's callback, so
  // that `Shutdown` is the next thing it takes; true once the thread has released its callback.
  bool shut_down_while_playing() {
    std::weak_ptr<Log> log = log_;
    {
      std::unique_lock l(log_->mu);
      log_->hold_next = true;
      if (!log_->changed.wait_for(l, 10s, [&] { return log_->held; })) return false;
      shut_down_at_ = log_->statuses.size();
      player_.reset();
      log_->held = false;
      log_->changed.notify_all();
    }
    // The callback holds the last other reference to the log; the thread drops it as it ends.
    const auto deadline = Clock::now() + 10s;
    while (log_.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return log_.use_count() == 1;
  }
  std::size_t shut_down_at() const { return shut_down_at_; }

  std::shared_ptr<FakeAudioOutput> output;

 private:
  struct Log {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Stamped> statuses;
    bool hold_next = false;
    bool held = false;
  };
  std::shared_ptr<Log> log_;
  std::optional<PlayerHandle> player_;
  std::size_t shut_down_at_ = 0;
};

auto load(std::shared_ptr<const Episode> e, float rate, std::int64_t ms) {
  return [e = std::move(e), rate, ms](const PlayerHandle& h) { player_load(h, e, rate, ms); };
}
auto seek(std::int64_t ms) {
  return [ms](const PlayerHandle& h) { player_seek(h, ms); };
}
void do_resume(const PlayerHandle& h) { player_resume(h); }
void do_pause(const PlayerHandle& h) { player_pause(h); }
void do_unload(const PlayerHandle& h) { player_unload(h); }

}  // namespace

TEST(Player, SpawnsANamedThreadThatStartsEmpty) {
  Rig rig;
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "telv-audio";
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(player_status(rig.player()), PlayerStatus{});
  // Nothing loaded: Resume starts nothing, and every command still publishes.
  EXPECT_EQ(rig.send(do_resume), PlayerStatus{});
  EXPECT_EQ(rig.output->devices_found(), 0);
}

// Where listening began decides how an episode that plays to its end has ended: at most 20 s
// before the end of a 40 s episode (its first half) is hearing it to the end. Both end at its length.
TEST(Player, EpisodeEndsNaturallyOrEarlyByWhereListeningBegan) {
  struct Case {
    std::int64_t start_ms;
    bool natural;
  };
  const Case cases[] = {{19000, true}, {21000, false}};
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const Case& c : cases) {
    rigs.push_back(std::make_unique<Rig>(FakeDeviceProfile{.speed = 10}));
    rigs.back()->send(load(forty(), 1.0f, c.start_ms));
    EXPECT_TRUE(rigs.back()->send(do_resume).playing);
  }
  for (std::size_t i = 0; i < rigs.size(); ++i) {
    SCOPED_TRACE(cases[i].start_ms);
    const auto end = rigs[i]->wait_for([](const PlayerStatus& s) { return s.ended; });
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->playing);
    EXPECT_EQ(end->natural_end, cases[i].natural);
    EXPECT_EQ(end->position_ms, forty_ms);
    EXPECT_EQ(end->duration_ms, forty_ms);
    EXPECT_EQ(rigs[i]->output->streams_live(), 0);
    // From the end, Resume plays again from the start.
    const auto again = rigs[i]->send(do_resume);
    EXPECT_TRUE(again.playing);
    EXPECT_FALSE(again.ended);
    EXPECT_LT(again.position_ms, 1000u);
  }
}

// One road through the commands on a stepped device, so that positions only move when the test
// renders; each step names the status its command publishes.
TEST(Player, CommandsMoveThroughTheStatesAsTheTableSays) {
  Rig rig;
  const auto length_ms = forty_ms;
  struct Step {
    const char* what;
    std::function<void(const PlayerHandle&)> command;
    PlayerStatus want;
    int live_streams;
  };
  // `seeks` counts the seeks since the load, so that a listener tells a jump from playing on.
  auto status = [](std::uint64_t pos, bool loaded, bool playing, std::uint64_t seeks = 0) {
    PlayerStatus s;
    s.seeks = seeks;
    s.position_ms = loaded ? pos : 0;
    s.duration_ms = loaded ? forty_ms : 0;
    s.loaded = loaded;
    s.playing = playing;
    return s;
  };
  const Step steps[] = {
      {"seek with nothing loaded", seek(3000), status(0, false, false), 0},
      {"pause while empty", do_pause, status(0, false, false), 0},
      {"load at 5 s", load(forty(), 1.0f, 5000), status(5000, true, false), 0},
      {"resume", do_resume, status(5000, true, true), 1},
      {"resume while playing changes nothing", do_resume, status(5000, true, true), 1},
      {"load while playing stops, at the new position", load(forty(), 1.0f, 12000), status(12000, true, false), 0},
      {"pause while stopped changes nothing", do_pause, status(12000, true, false), 0},
      {"seek while stopped stays stopped", seek(7000), status(7000, true, false, 1), 0},
      {"load beyond the end lands at the end", load(forty(), 1.0f, 999999999), status(length_ms, true, false), 0},
      {"resume from the end plays from 0", do_resume, status(0, true, true), 1},
      {"seek while playing plays on from there", seek(30000), status(30000, true, true, 1), 1},
      {"a negative seek is 0", seek(-500), status(0, true, true, 2), 1},
      {"pause", do_pause, status(0, true, false, 2), 0},
      {"the largest seek is the end", seek(std::numeric_limits<std::int64_t>::max()), status(length_ms, true, false, 3), 0},
      {"unload empties the player", do_unload, status(0, false, false), 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(rig.send(s.command), s.want);
    EXPECT_EQ(player_status(rig.player()), s.want) << "the shared status is the one published";
    EXPECT_EQ(rig.output->streams_live(), s.live_streams);
  }
}

TEST(Player, SeekingToTheEndWhilePlayingEndsEarlyAtOnce) {
  Rig rig;
  rig.send(load(forty(), 1.0f, 0));
  rig.send(do_resume);
  const auto n = rig.count();
  EXPECT_EQ(rig.send(seek(std::numeric_limits<std::int64_t>::max())).position_ms, forty_ms);
  const auto end = rig.wait_for([](const PlayerStatus& s) { return s.ended; }, n);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->natural_end);
  EXPECT_FALSE(end->playing);
  EXPECT_EQ(end->position_ms, forty_ms);
}

TEST(Player, RateRuleHoldsEveryRate) {
  Rig rig;
  rig.send(load(forty(), 1.0f, 0));
  struct Case {
    float rate;
    float want;
  };
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {std::numeric_limits<float>::infinity(), 1.0f},
                        {5.0f, 2.0f},
                        {0.1f, 0.75f},
                        {1.25f, 1.25f}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(rig.send([&](const PlayerHandle& h) { player_set_rate(h, c.rate); }).rate, c.want);
    EXPECT_EQ(rig.send(load(forty(), c.rate, 0)).rate, c.want) << "Load applies the same rule";
  }
  // A playing stream takes the new rate as it is, without a new stream.
  rig.send(do_resume);
  EXPECT_EQ(rig.send([](const PlayerHandle& h) { player_set_rate(h, 1.5f); }).rate, 1.5f);
  EXPECT_EQ(rig.output->streams_built(), 1);
}

// Errors the stream reports while playing: some are passing, 8 rebuilds the stream where the
// sound was, every other kind stops it there with "device_lost". One buffer is rendered before
// each error, so the position where the sound stopped is known.
TEST(Player, StreamErrorsArePassedOverRebuiltOrStopTheSound) {
  const std::size_t buffer = 480;  // 10 ms at 48 kHz
  struct Case {
    StreamErrorKind kind;
    bool playing;
    bool rebuilt;
    bool lost;
  };
  const Case cases[] = {
      {StreamErrorKind::device_busy, true, false, false},
      {StreamErrorKind::realtime_refused, true, false, false},
      {StreamErrorKind::xrun, true, false, false},
      {StreamErrorKind::stream_invalidated, true, true, false},
      {StreamErrorKind::device_not_available, false, false, true},
      {StreamErrorKind::device_changed, false, false, true},
      {StreamErrorKind::other, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Rig rig({.buffer_frames = buffer, .speed = 0});
    rig.send(load(forty(), 1.0f, 2000));
    rig.send(do_resume);
    ASSERT_EQ(rig.output->step(10), 10u);
    const std::uint64_t heard_ms = 2000 + 10 * 10;
    const auto s = rig.send([&](const PlayerHandle&) { rig.output->raise_error(c.kind, "test"); });
    EXPECT_EQ(s.playing, c.playing);
    EXPECT_EQ(s.position_ms, heard_ms);
    EXPECT_EQ(rig.output->streams_built(), c.rebuilt ? 2 : 1);
    EXPECT_EQ(rig.output->streams_live(), c.playing ? 1 : 0);
    EXPECT_EQ(s.error == PlayerError::device_lost, c.lost);
    EXPECT_FALSE(s.ended);
    if (c.lost) {
      // A later error from the gone stream finds nothing to stop.
      EXPECT_EQ(rig.send([&](const PlayerHandle&) { rig.output->raise_error(StreamErrorKind::device_not_available); }),
                s);
      // Resume tries a fresh stream and clears the error.
      const auto again = rig.send(do_resume);
      EXPECT_TRUE(again.playing);
      EXPECT_FALSE(again.error);
      EXPECT_EQ(again.position_ms, heard_ms);
    }
  }
}

// A failed start leaves the player stopped with the cause; the next Resume or Load clears it.
TEST(Player, FailedStartIsKeptUntilTheNextResumeOrLoad) {
  Rig rig;
  rig.output->set_profile({.refuse_start = true, .speed = 0});
  rig.send(load(forty(), 1.0f, 3000));
  auto failed = rig.send(do_resume);
  EXPECT_FALSE(failed.playing);
  EXPECT_EQ(failed.error, PlayerError::no_device);
  EXPECT_EQ(failed.position_ms, 3000u);
  EXPECT_EQ(rig.output->streams_live(), 0);
  EXPECT_FALSE(rig.send(load(forty(), 1.0f, 3000)).error);

  rig.output->set_profile({.rate = 0.0, .speed = 0});
  EXPECT_EQ(rig.send(do_resume).error, PlayerError::decoder);
  rig.output->set_profile({.speed = 0});
  const auto playing = rig.send(do_resume);
  EXPECT_TRUE(playing.playing);
  EXPECT_FALSE(playing.error);
}

TEST(Player, ShutdownWhilePlayingEndsTheThreadWithoutALastStatus) {
  Rig rig({.speed = 1});
  rig.send(load(forty(), 1.0f, 0));
  rig.send(do_resume);
  ASSERT_TRUE(rig.shut_down_while_playing());
  EXPECT_EQ(rig.count(), rig.shut_down_at());
  EXPECT_EQ(rig.output->streams_live(), 0);
}

// The position follows the frames the device has taken: each one carries rate x 48000 / device
// rate samples of the episode, counted from where playback started.
TEST(Player, PositionFollowsTheFramesTheDeviceTook) {
  struct Case {
    double device_rate;
    float rate;
    std::int64_t start_ms;
  };
  const Case cases[] = {{48000.0, 1.5f, 1000}, {44100.0, 1.0f, 0}, {44100.0, 2.0f, 5000}, {32000.0, 0.75f, 2500}};
  constexpr std::size_t buffer = 512;
  std::vector<std::unique_ptr<Rig>> rigs;
  for (const Case& c : cases) {
    rigs.push_back(std::make_unique<Rig>(FakeDeviceProfile{.rate = c.device_rate, .buffer_frames = buffer, .speed = 0}));
    rigs.back()->send(load(forty(), c.rate, c.start_ms));
    rigs.back()->send(do_resume);
  }
  std::size_t frames = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> after;
    for (auto& rig : rigs) {
      ASSERT_EQ(rig->output->step(4), 4u);
      after.push_back(rig->count());
    }
    frames += 4 * buffer;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(testing::Message() << c.device_rate << " Hz at " << c.rate << ", " << frames << " frames");
      // The status being published while the test rendered may predate the last frames; the one
      // after it cannot.
      const auto s = rigs[i]->status_at(after[i] + 1);
      const double want_ms = static_cast<double>(c.start_ms) +
                             static_cast<double>(frames) * c.rate * 48000.0 / c.device_rate / 48.0;
      const double one_buffer_ms = buffer * c.rate * 1000.0 / c.device_rate;
      EXPECT_NEAR(static_cast<double>(s.position_ms), want_ms, one_buffer_ms);
    }
  }
}

// While it plays, the player publishes on its own at least 100 ms apart, with positions that only
// move forward.
TEST(Player, PeriodicStatusesAreSpacedAndInOrder) {
  Rig rig({.speed = 10});
  rig.send(load(forty(), 1.0f, 0));
  rig.send(do_resume);
  const auto from = rig.count();
  const auto later = rig.status_at(from + 8);
  EXPECT_TRUE(later.playing);
  const auto log = rig.statuses();
  for (std::size_t i = from; i < from + 8; ++i) {
    const auto gap = log[i].at - log[i - 1].at;
    EXPECT_GE(gap, 100ms - 1ms) << i;  // the callback's own clock reads a little after the loop's
    EXPECT_GE(log[i].status.position_ms, log[i - 1].status.position_ms) << i;
  }
  EXPECT_GT(log[from + 7].status.position_ms, log[from].status.position_ms);
}

TEST(Player, SendsToAnEndedThreadAreDropped) {
  auto [sender, receiver] = channel_new<PlayerCommand>();
  PlayerHandle handle(sender, std::make_shared<SharedPlayerStatus>());
  { auto gone = std::move(receiver); }
  auto copy = std::make_shared<Episode>(*forty());
  std::weak_ptr<const Episode> sent = copy;
  player_load(handle, std::move(copy), 1.0f, 0);
  EXPECT_TRUE(sent.expired()) << "the dropped Load released its episode";
  player_resume(handle);
}

// Returning from main while the player plays ends the program normally: the thread is never
// joined, with its handle destroyed before the end or during it.
TEST(Player, ProgramReturningFromMainWhilePlayingExitsCleanly) {
  for (const char* mode : {"local", "static"}) {
    SCOPED_TRACE(mode);
    const std::string cmd = std::string(TELV_PLAYER_EXIT_PROBE) + " " + mode;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}
