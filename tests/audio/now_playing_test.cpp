// Now Playing's rules apart from the desktop: when the desktop is told about playback, and where
// the remote's skips and jumps land.
#include "audio/now_playing.h"

#include <gtest/gtest.h>

#include <limits>

namespace telv::audio {
namespace {

TEST(NowPlaying, TheDesktopHearsOfEachWholeSecondEachPlayOrPauseEachRateAndEachSeek) {
  std::optional<NowPlayingMemory> memory;
  struct Step {
    std::int64_t ms;
    bool playing;
    bool told;
    float rate = 1.0f;
    std::uint64_t seeks = 0;
    bool seeked = false;
  };
  const Step steps[] = {
      {12'300, true, true},  {12'900, true, false}, {12'900, false, true}, {12'950, false, false},
      {13'000, false, true}, {-40, false, true},    {999, false, false},
      // A jump within the same second is news, and is told as a jump; so is a new rate.
      {400, false, true, 1.0f, 1, true}, {400, false, false, 1.0f, 1}, {400, false, true, 2.0f, 1},
      {900, true, true, 2.0f, 1},
  };
  for (const Step& s : steps) {
    const auto news = now_playing_changed(memory, now_playing_progress(s.ms, s.playing, s.rate, s.seeks));
    EXPECT_EQ(news.has_value(), s.told) << s.ms << " " << s.playing;
    if (news) EXPECT_EQ(news->seeked, s.seeked) << s.ms << " " << s.playing;
  }
  // A new narration forgets the memory: its first status is news even at the same second, and no
  // jump, whatever the player's count of seeks.
  memory.reset();
  const auto first = now_playing_changed(memory, now_playing_progress(0, false, 1.0f, 7));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->seeked);

  const auto p = now_playing_progress(12'345, true);
  EXPECT_EQ(p.secs, 12u);
  EXPECT_EQ(p.nanos, 345'000'000u);
}

TEST(NowPlaying, SkipsAndJumpsStayInsideTheEpisode) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t position;
    std::uint64_t duration;
    std::int64_t offset;
    std::int64_t target;
  };
  const Case cases[] = {
      {10'000, 300'000, 15'000, 25'000},    // next at 0:10
      {10'000, 300'000, -15'000, 0},        // previous at 0:10
      {295'000, 300'000, 15'000, 300'000},  // next at 4:55
      {10'000, 300'000, kMax, 300'000},
      {10'000, 300'000, kMin, 0},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1, kMax},
      {0, 0, 15'000, 0},  // nothing loaded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seek_target_ms(c.position, c.duration, c.offset), c.target) << c.position << " " << c.offset;
  }
  // A remote's amounts of up to 2^64 - 1 us, truncated to whole ms.
  EXPECT_EQ(media_micros_to_ms(9'223'372'036'854'775'808ull), 9'223'372'036'854'775);
  EXPECT_EQ(media_micros_to_ms(std::numeric_limits<std::uint64_t>::max()), 18'446'744'073'709'551);
  EXPECT_EQ(media_micros_to_ms(1'999), 1);
}

}  // namespace
}  // namespace telv::audio
