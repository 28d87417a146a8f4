/*
 * Turns an episode's packets into chunks of samples with the gain applied, and moves to a new
 * position by decoding up to it. Reading and seeking both pull packets through
 * opus_source_decode_next, which refills the one packet buffer and resets its read offset. The
 * cursor counts timeline samples, pre-skip included, and has to advance together with the read
 * offset, since the end of the episode is judged by the cursor alone.
 */
#include "audio/opus_source.h"

#include <opus.h>

#include <algorithm>
#include <climits>

namespace telv::audio {

void OpusDecoderDeleter::operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }

std::unique_ptr<OpusSource> opus_source_new(std::shared_ptr<const Episode> episode) {
  int error = OPUS_OK;
  OpusDecoder* d = opus_decoder_create(48000, 1, &error);
  if (d == nullptr || error != OPUS_OK) {
    if (d != nullptr) opus_decoder_destroy(d);
    return nullptr;
  }
  auto s = std::make_unique<OpusSource>();
  s->episode = std::move(episode);
  s->decoder.reset(d);
  s->buffer.assign(OpusSource::max_packet_samples, 0.0f);
  return s;
}

bool opus_source_decode_next(OpusSource& s) {
  // A source that was never positioned starts at the first packet. Its cursor is still 0, so the
  // pre-skip samples would be handed out too; opus_source_seek is what steps over them.
  if (!s.reader) s.reader.emplace(*s.episode, 0);
  if (s.reader->done()) return false;
  const EpisodePacket p = s.reader->next();
  int n = -1;
  if (p.bytes.size() <= static_cast<std::size_t>(INT_MAX)) {
    n = opus_decode_float(s.decoder.get(), p.bytes.data(), static_cast<opus_int32>(p.bytes.size()), s.buffer.data(),
                          static_cast<int>(OpusSource::max_packet_samples), 0);
  }
  if (n > 0) {
    s.buffer_len = std::min(static_cast<std::size_t>(n), OpusSource::max_packet_samples);
  } else {
    // Silence as long as the packet's own sample count keeps the cursor in step with the timeline,
    // so one damaged packet does not shift what follows.
    s.buffer_len = static_cast<std::size_t>(std::min<std::uint64_t>(p.samples, OpusSource::max_packet_samples));
    std::fill_n(s.buffer.begin(), s.buffer_len, 0.0f);
  }
  s.read_offset = 0;
  return true;
}

std::size_t opus_source_start_packet(const Episode& e, std::int64_t point) {
  return e.packet_at(static_cast<std::uint64_t>(std::max<std::int64_t>(point, 0)));
}

void opus_source_seek(OpusSource& s, std::int64_t position) {
  const Episode& e = *s.episode;
  position = std::clamp<std::int64_t>(position, 0, e.length());
  const std::int64_t target = e.pre_skip + position;  // at most max(end_sample, pre_skip)
  const std::int64_t preroll_point = std::max<std::int64_t>(target - OpusSource::preroll, 0);
  const std::size_t first = opus_source_start_packet(e, preroll_point);
  s.reader.emplace(e, first);
  // Clears what the decoder remembers from the old position; the packets before the target then
  // build its state anew.
  opus_decoder_init(s.decoder.get(), 48000, 1);
  s.buffer_len = 0;
  s.read_offset = 0;
  s.cursor = static_cast<std::int64_t>(e.packet(first).start);
  // Decodes and discards up to the target. With a pre-skip of 312, position 48000 and packets of
  // 960 samples from 0, the target is 48312 and the preroll point 24312, so decoding starts at
  // 24000. After 25 packets the cursor is at 48000, and the next packet is entered at offset 312.
  while (s.cursor < target && opus_source_decode_next(s)) {
    const auto need = static_cast<std::uint64_t>(target - s.cursor);
    const std::size_t skip = need < s.buffer_len ? static_cast<std::size_t>(need) : s.buffer_len;
    s.read_offset = skip;
    s.cursor += static_cast<std::int64_t>(skip);
  }
  // If the packets ran out early, the cursor moves up to the target or the episode's end,
  // whichever comes first. It is never moved back.
  s.cursor = std::max(std::min(target, e.end_sample), s.cursor);
}

std::size_t opus_source_read_chunk(OpusSource& s, float gain, float* chunk) {
  const std::int64_t end = s.episode->end_sample;
  std::size_t filled = 0;
  while (filled < OpusSource::chunk) {
    if (s.cursor >= end) break;
    if (s.read_offset >= s.buffer_len && !opus_source_decode_next(s)) break;
    // Takes the least of what the packet still holds, what the chunk has room for and what remains
    // before the end. A chunk can thus span several packets, and the last one may be short.
    const std::size_t n = std::min({s.buffer_len - s.read_offset, OpusSource::chunk - filled,
                                    static_cast<std::size_t>(end - s.cursor)});
    const float* from = s.buffer.data() + s.read_offset;
    for (std::size_t i = 0; i < n; ++i) chunk[filled + i] = std::clamp(from[i] * gain, -1.0f, 1.0f);
    filled += n;
    s.read_offset += n;
    s.cursor += static_cast<std::int64_t>(n);
  }
  return filled;
}

}  // namespace telv::audio
