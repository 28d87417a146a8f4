#pragma once
// Changes the tempo of 48 kHz mono speech without changing its pitch (waveform-similarity
// overlap-add): Hann frames of 1440 samples laid down every 720 output samples, each taken from
// within 576 samples of its nominal place in the input where it best continues the previous frame.
#include <cstddef>
#include <vector>

namespace telv::audio {

class TimeStretcher {
 public:
  static constexpr std::size_t frame = 1440;
  static constexpr std::size_t hop = 720;
  static constexpr std::size_t search = 576;
  static constexpr float min_tempo = 0.75f;
  static constexpr float max_tempo = 2.0f;

  explicit TimeStretcher(float tempo = 1.0f);

  // Applies to the frames taken from now on; clamped to [0.75, 2.0].
  void set_tempo(float tempo);
  float tempo() const { return tempo_; }

  // Takes input and appends whatever output it makes possible to `out`.
  void put(const float* in, std::size_t n, std::vector<float>& out);

  // The input has ended: appends the frames the remaining input still allows and the held
  // overlap, then starts afresh.
  void finish(std::vector<float>& out);

  // Forgets everything held and starts afresh, for input that does not follow what it holds.
  void reset();

 private:
  void emit_frame(std::size_t start, std::vector<float>& out);
  std::size_t best_start(std::size_t lo, std::size_t hi, std::size_t reference) const;

  float tempo_;
  std::vector<float> window_;
  std::vector<float> input_;     // input_[0] is stream sample `base_`
  std::size_t base_ = 0;
  double nominal_ = 0.0;         // nominal start of the next frame, in stream samples
  std::size_t previous_ = 0;     // start of the previous frame, in stream samples
  bool started_ = false;
  std::vector<float> tail_;      // second half of the previous frame, windowed
};

}  // namespace telv::audio
