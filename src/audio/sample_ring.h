#pragma once
// A single-producer, single-consumer ring of mono samples between the player thread and the
// real-time render thread. It never blocks, never allocates after creation and takes no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace telv::audio {

namespace detail {
struct RingBlock;
}

// The player thread's end.
class RingProducer {
 public:
  RingProducer() = default;
  RingProducer(RingProducer&& other) noexcept { *this = std::move(other); }
  RingProducer& operator=(RingProducer&& other) noexcept;
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;
  ~RingProducer();

 private:
  friend std::pair<RingProducer, class RingConsumer> ring_new(std::size_t capacity);
  friend std::size_t ring_free(RingProducer& p);
  friend void ring_push(RingProducer& p, float sample);
  detail::RingBlock* block_ = nullptr;
  std::size_t write_ = 0;
  std::size_t cached_read_ = 0;
};

// The render thread's end.
class RingConsumer {
 public:
  RingConsumer() = default;
  RingConsumer(RingConsumer&& other) noexcept { *this = std::move(other); }
  RingConsumer& operator=(RingConsumer&& other) noexcept;
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;
  ~RingConsumer();

 private:
  friend std::pair<RingProducer, RingConsumer> ring_new(std::size_t capacity);
  friend bool ring_pop(RingConsumer& c, float& sample);
  detail::RingBlock* block_ = nullptr;
  std::size_t read_ = 0;
  std::size_t cached_write_ = 0;
};

// A ring of `capacity` slots (at least 1).
std::pair<RingProducer, RingConsumer> ring_new(std::size_t capacity);

// The free slots, with the read index reloaded.
std::size_t ring_free(RingProducer& p);

// Stores one sample; a sample that finds the ring full is not written.
void ring_push(RingProducer& p, float sample);

// Takes the oldest sample; false when the ring is empty.
bool ring_pop(RingConsumer& c, float& sample);

}  // namespace telv::audio
