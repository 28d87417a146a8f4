#pragma once
// A single-producer, single-consumer ring of mono samples between the player thread and the
// real-time render thread. It never blocks, never allocates after creation and takes no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace telv::audio {

namespace detail {

// Each index has a cache line of its own, so that the two threads never write the same line.
struct alignas(128) RingBlock {
  alignas(128) std::atomic<std::size_t> read{0};
  alignas(128) std::atomic<std::size_t> write{0};
  alignas(128) float* slots = nullptr;
  std::size_t capacity = 0;
  std::atomic<std::uint8_t> release{0};
};

// Indices run over 0 ... 2C - 1 so that a full ring and an empty one differ.
inline std::size_t next_index(std::size_t i, std::size_t capacity) { return i + 1 == 2 * capacity ? 0 : i + 1; }
inline std::size_t slot_of(std::size_t i, std::size_t capacity) { return i < capacity ? i : i - capacity; }
inline std::size_t free_slots(std::size_t read, std::size_t write, std::size_t capacity) {
  const std::size_t f = capacity + read - write;
  return read > write ? f - 2 * capacity : f;
}

}  // namespace detail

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

// Stores one sample; a sample that finds the ring full is not written. Each push and each pop
// publishes its index at once; the other end's index is reloaded only when the ring looks full
// (producer) or empty (consumer). Both sit in the header so that the render loop inlines them.
inline void ring_push(RingProducer& p, float sample) {
  auto* b = p.block_;
  const std::size_t capacity = b->capacity;
  if (detail::free_slots(p.cached_read_, p.write_, capacity) == 0) {
    p.cached_read_ = b->read.load(std::memory_order_acquire);
    if (detail::free_slots(p.cached_read_, p.write_, capacity) == 0) return;
  }
  b->slots[detail::slot_of(p.write_, capacity)] = sample;
  p.write_ = detail::next_index(p.write_, capacity);
  b->write.store(p.write_, std::memory_order_release);
}

// Takes the oldest sample; false when the ring is empty.
inline bool ring_pop(RingConsumer& c, float& sample) {
  auto* b = c.block_;
  if (c.read_ == c.cached_write_) {
    c.cached_write_ = b->write.load(std::memory_order_acquire);
    if (c.read_ == c.cached_write_) return false;
  }
  const std::size_t capacity = b->capacity;
  sample = b->slots[detail::slot_of(c.read_, capacity)];
  c.read_ = detail::next_index(c.read_, capacity);
  b->read.store(c.read_, std::memory_order_release);
  return true;
}

}  // namespace telv::audio
