#include "audio/time_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace telv::audio;

TEST(TimeStretcher, DigitalSilenceStaysSilentWithoutNaN) {
  for (float tempo : {0.75f, 1.3f, 2.0f}) {
    TimeStretcher s(tempo);
    std::vector<float> in(48000, 0.0f);
    // A burst in the middle, so that silent windows are compared with sound and with silence.
    for (std::size_t i = 20000; i < 21000; ++i) in[i] = 0.5f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += 960) s.put(in.data() + at, 960, out);
    s.finish(out);
    ASSERT_FALSE(out.empty());
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
  }
}

// After the end of input has been told, the stretcher starts afresh: the same input again gives
// the same output.
TEST(TimeStretcher, FinishEmitsTheRestAndStartsAfresh) {
  std::vector<float> in(30000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
  TimeStretcher s(1.5f);
  std::vector<float> first, second;
  s.put(in.data(), in.size(), first);
  const std::size_t before_finish = first.size();
  s.finish(first);
  EXPECT_GE(first.size(), before_finish + TimeStretcher::hop);
  s.put(in.data(), in.size(), second);
  s.finish(second);
  EXPECT_EQ(first, second);
  // The first samples come out at full level, not faded in.
  for (std::size_t i = 0; i < TimeStretcher::hop; ++i) ASSERT_NEAR(first[i], in[i], 1e-6f) << i;
}
