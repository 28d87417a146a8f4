#pragma once
// Converts 48 kHz mono to the output device's rate at a fixed ratio, in chunks of exactly 960
// input samples.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace telv::audio {

class Resampler {
 public:
  static constexpr std::size_t chunk = 960;

  // Fails for a rate of 0 or one the converter refuses.
  static std::optional<Resampler> create(unsigned device_rate);

  // Converts one chunk of `chunk` samples, appending the output.
  void process(const float* in, std::vector<float>& out);
  // Appends what the converter still holds back once the input has ended.
  void flush(std::vector<float>& out);

  unsigned device_rate() const { return device_rate_; }

 private:
  struct Deleter {
    void operator()(void* soxr) const;
  };
  Resampler(void* soxr, unsigned device_rate) : soxr_(soxr), device_rate_(device_rate) {}
  void run(const float* in, std::size_t n, std::vector<float>& out);

  std::unique_ptr<void, Deleter> soxr_;
  unsigned device_rate_;
};

}  // namespace telv::audio
