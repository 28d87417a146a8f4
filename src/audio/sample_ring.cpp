/*
 * Creates the block that both ring ends share and controls how long it lives as the ends are moved
 * and destroyed. Each end holds a plain pointer to the block and gives it up through release_end,
 * so either thread may finish first. Moving an end empties the source, which keeps one end from
 * being released twice.
 */
#include "audio/sample_ring.h"

#include <algorithm>
#include <new>

namespace telv::audio {

namespace {

constexpr std::uint8_t released_bit = 0x80;

// The second end to let go frees the block; the first only marks it.
void release_end(detail::RingBlock* block) {
  if (block == nullptr) return;
  // fetch_or returns the old value: the first end reads 0 and leaves, the second reads 0x80 and
  // deletes.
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
  // With capacity 4, read 6 and write 1, three slots are taken and free_slots gives 4 + 6 - 1 - 8
  // = 1.
  return detail::free_slots(p.cached_read_, p.write_, p.block_->capacity);
}

}  // namespace telv::audio
