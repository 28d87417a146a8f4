#include "audio/sample_ring.h"

#include <algorithm>
#include <new>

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

}  // namespace detail

namespace {

constexpr std::uint8_t released_bit = 0x80;

// Indices run over 0 ... 2C - 1 so that a full ring and an empty one differ.
std::size_t next_index(std::size_t i, std::size_t capacity) { return i + 1 == 2 * capacity ? 0 : i + 1; }
std::size_t slot_of(std::size_t i, std::size_t capacity) { return i < capacity ? i : i - capacity; }
std::size_t free_slots(std::size_t read, std::size_t write, std::size_t capacity) {
  std::size_t f = capacity + read - write;
  return read > write ? f - 2 * capacity : f;
}

// The second end to let go frees the block; the first only marks it.
void release_end(detail::RingBlock* block) {
  if (block == nullptr) return;
  if (block->release.fetch_or(released_bit, std::memory_order_acq_rel) & released_bit) {
    delete[] block->slots;
    delete block;
  }
}

}  // namespace

RingProducer& RingProducer::operator=(RingProducer&& other) noexcept {
  if (this != &other) {
    release_end(block_);
    block_ = std::exchange(other.block_, nullptr);
    write_ = other.write_;
    cached_read_ = other.cached_read_;
  }
  return *this;
}

RingProducer::~RingProducer() { release_end(block_); }

RingConsumer& RingConsumer::operator=(RingConsumer&& other) noexcept {
  if (this != &other) {
    if (block_ != nullptr) block_->read.store(read_, std::memory_order_release);
    release_end(block_);
    block_ = std::exchange(other.block_, nullptr);
    read_ = other.read_;
    cached_write_ = other.cached_write_;
  }
  return *this;
}

RingConsumer::~RingConsumer() {
  if (block_ != nullptr) block_->read.store(read_, std::memory_order_release);
  release_end(block_);
}

std::pair<RingProducer, RingConsumer> ring_new(std::size_t capacity) {
  capacity = std::max<std::size_t>(capacity, 1);
  auto* block = new detail::RingBlock;
  block->slots = new float[capacity]();
  block->capacity = capacity;
  std::pair<RingProducer, RingConsumer> ends;
  ends.first.block_ = block;
  ends.second.block_ = block;
  return ends;
}

std::size_t ring_free(RingProducer& p) {
  p.cached_read_ = p.block_->read.load(std::memory_order_acquire);
  return free_slots(p.cached_read_, p.write_, p.block_->capacity);
}

void ring_push(RingProducer& p, float sample) {
  auto* b = p.block_;
  const std::size_t capacity = b->capacity;
  if (free_slots(p.cached_read_, p.write_, capacity) == 0) {
    p.cached_read_ = b->read.load(std::memory_order_acquire);
    if (free_slots(p.cached_read_, p.write_, capacity) == 0) return;
  }
  b->slots[slot_of(p.write_, capacity)] = sample;
  p.write_ = next_index(p.write_, capacity);
  b->write.store(p.write_, std::memory_order_release);
}

bool ring_pop(RingConsumer& c, float& sample) {
  auto* b = c.block_;
  if (c.read_ == c.cached_write_) {
    c.cached_write_ = b->write.load(std::memory_order_acquire);
    if (c.read_ == c.cached_write_) return false;
  }
  const std::size_t capacity = b->capacity;
  sample = b->slots[slot_of(c.read_, capacity)];
  c.read_ = next_index(c.read_, capacity);
  b->read.store(c.read_, std::memory_order_release);
  return true;
}

}  // namespace telv::audio
