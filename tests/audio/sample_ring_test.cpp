#include "audio/sample_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace telv::audio;

TEST(SampleRing, EmptyFullAndOneFreeSlotAtAnyCapacity) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{24000}}) {
    SCOPED_TRACE(capacity);
    auto [producer, consumer] = ring_new(capacity);
    float out = -1.0f;
    EXPECT_FALSE(ring_pop(consumer, out));
    EXPECT_EQ(ring_free(producer), capacity);
    for (std::size_t i = 0; i < capacity; ++i) ring_push(producer, static_cast<float>(i));
    EXPECT_EQ(ring_free(producer), 0u);
    ring_push(producer, -7.0f);  // finds no room: not written
    ASSERT_TRUE(ring_pop(consumer, out));
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(ring_free(producer), 1u);
    for (std::size_t i = 1; i < capacity; ++i) {
      ASSERT_TRUE(ring_pop(consumer, out));
      EXPECT_EQ(out, static_cast<float>(i));
    }
    EXPECT_FALSE(ring_pop(consumer, out));
    EXPECT_EQ(ring_free(producer), capacity);
  }
}

// Batches of every size up to the capacity walk the indices across 2C - 1 -> 0 many times over;
// each sample must come out once and in order.
TEST(SampleRing, IndicesWrapWithoutLosingOrRepeatingSamples) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{24000}}) {
    SCOPED_TRACE(capacity);
    auto [producer, consumer] = ring_new(capacity);
    float next_in = 0.0f;
    float next_out = 0.0f;
    const std::size_t rounds = capacity < 100 ? 50 : 7;
    for (std::size_t r = 0; r < rounds; ++r) {
      const std::size_t batch = 1 + (r * 7919) % capacity;
      for (std::size_t i = 0; i < batch; ++i) ring_push(producer, next_in++);
      EXPECT_EQ(ring_free(producer), capacity - batch);
      float out = 0.0f;
      for (std::size_t i = 0; i < batch; ++i) {
        ASSERT_TRUE(ring_pop(consumer, out));
        ASSERT_EQ(out, next_out++);
      }
      ASSERT_FALSE(ring_pop(consumer, out));
    }
  }
}

TEST(SampleRing, TwoThreadsCarryEverySampleInOrder) {
  constexpr std::uint32_t total = 10'000'000;  // floats hold every integer below 2^24 exactly
  auto [producer, consumer] = ring_new(4096);
  std::thread render([c = std::move(consumer)]() mutable {
    std::uint32_t expected = 0;
    std::uint32_t wrong = 0;
    float out = 0.0f;
    while (expected < total) {
      if (!ring_pop(c, out)) {
        std::this_thread::yield();
        continue;
      }
      wrong += out != static_cast<float>(expected) ? 1 : 0;
      ++expected;
    }
    EXPECT_EQ(wrong, 0u);
  });
  std::uint32_t sent = 0;
  while (sent < total) {
    std::size_t room = ring_free(producer);
    if (room == 0) {
      std::this_thread::yield();
      continue;
    }
    for (; room > 0 && sent < total; --room) ring_push(producer, static_cast<float>(sent++));
  }
  render.join();
}

// Each order of destruction, on the same thread and on two threads: the block is freed once
// (AddressSanitizer reports a double free or a leak otherwise).
TEST(SampleRing, EitherEndMayGoFirst) {
  for (bool consumer_first : {true, false}) {
    auto [producer, consumer] = ring_new(16);
    ring_push(producer, 1.0f);
    if (consumer_first) {
      { auto gone = std::move(consumer); }
      ring_push(producer, 2.0f);
    } else {
      { auto gone = std::move(producer); }
      float out = 0.0f;
      EXPECT_TRUE(ring_pop(consumer, out));
    }
  }
  // Both ends let go at the same moment on two threads, so either may be the last.
  for (int run = 0; run < 200; ++run) {
    auto [producer, consumer] = ring_new(16);
    ring_push(producer, 1.0f);
    std::thread render([c = std::move(consumer)]() mutable { RingConsumer gone = std::move(c); });
    { RingProducer gone = std::move(producer); }
    render.join();
  }
}
