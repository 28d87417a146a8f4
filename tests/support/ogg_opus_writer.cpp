/*
 * Turns float samples into an Ogg Opus file in memory. encode_opus makes one packet per frame,
 * opus_pages puts two header packets in front and works out the granule positions, paginate cuts
 * packets into segments and pages, and ogg_bytes serialises the pages. The stages pass plain
 * structs, so a caller can alter pages before they are written, and the checksum then covers the
 * altered page. Samples are interleaved at 48 kHz.
 */
#include "support/ogg_opus_writer.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

namespace telv::test_support {

namespace {

constexpr double rate = 48000.0;

// All channels of a frame get the same value. The length is rounded to the nearest frame: 0.5 s
// gives 24,000 frames, or 48,000 floats in stereo.
std::vector<float> generate(double seconds, int channels, auto&& sample) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> pcm(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = sample(static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c) pcm[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
  }
  return pcm;
}

void put_u32le(common::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Ogg's CRC-32 takes the high bit first, starts at 0 and has no final inversion, so the reflected
// CRC of zlib would not match.
std::uint32_t ogg_crc(const common::Bytes& b) {
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::uint8_t v : b) crc = (crc << 8) ^ table[((crc >> 24) ^ v) & 0xff];
  return crc;
}

}  // namespace

std::vector<float> sine_pcm(double hz, double seconds, int channels, float amplitude) {
  return generate(seconds, channels,
                  [&](double t) { return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t)); });
}

std::vector<float> sweep_pcm(double from_hz, double to_hz, double seconds, int channels, float amplitude) {
  // The frequency changes by k Hz per second and the phase is its integral. From 100 to 1100 Hz in
  // 2 s, k is 500 and the sweep ends after 1200 cycles, the mean 600 Hz times 2 s.
  const double k = (to_hz - from_hz) / seconds;
  return generate(seconds, channels, [&](double t) {
    return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * (from_hz * t + 0.5 * k * t * t)));
  });
}

std::vector<float> silence_pcm(double seconds, int channels) {
  return generate(seconds, channels, [](double) { return 0.0f; });
}

OpusStream encode_opus(std::span<const float> pcm, const OpusEncoding& enc) {
  int error = OPUS_OK;
  OpusEncoder* e = opus_encoder_create(48000, enc.channels, OPUS_APPLICATION_AUDIO, &error);
  if (e == nullptr || error != OPUS_OK) throw std::runtime_error("opus encoder");
  opus_encoder_ctl(e, OPUS_SET_BITRATE(enc.bitrate));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
  OpusStream s;
  s.channels = enc.channels;
  s.pre_skip = lookahead;
  const auto ch = static_cast<std::size_t>(enc.channels);
  s.pcm_samples = static_cast<std::int64_t>(pcm.size() / ch);
  // Enough frames to carry the look-ahead too, so the last input sample comes out of a decoder.
  const auto frame = static_cast<std::size_t>(enc.frame_samples);
  const std::size_t total = static_cast<std::size_t>(s.pcm_samples) + static_cast<std::size_t>(lookahead);
  // Rounded up: 48,000 samples with a look-ahead of 312 and frames of 960 make 51 packets.
  const std::size_t frames = (total + frame - 1) / frame;
  std::vector<float> in(frame * ch);
  std::vector<unsigned char> out(4000);
  for (std::size_t f = 0; f < frames; ++f) {
    // The buffer is reused, so without this a short last frame, or one wholly past the input,
    // would be padded with old samples instead of silence.
    std::fill(in.begin(), in.end(), 0.0f);
    const std::size_t from = f * frame * ch;
    if (from < pcm.size()) std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(from), std::min(in.size(), pcm.size() - from), in.begin());
    const int n = opus_encode_float(e, in.data(), enc.frame_samples, out.data(), static_cast<opus_int32>(out.size()));
    if (n < 0) throw std::runtime_error("opus encode");
    s.audio.emplace_back(out.begin(), out.begin() + n);
  }
  opus_encoder_destroy(e);
  return s;
}

common::Bytes opus_head(int channels, int pre_skip, std::int16_t gain_q8, std::uint8_t mapping, std::uint8_t version) {
  common::Bytes h = common::to_bytes("OpusHead");
  h.resize(19, 0);
  h[8] = version;
  h[9] = static_cast<std::uint8_t>(channels);
  h[10] = static_cast<std::uint8_t>(pre_skip & 0xff);
  h[11] = static_cast<std::uint8_t>(pre_skip >> 8);
  put_u32le(h, 12, 48000);
  // Through uint16_t, so a negative gain keeps its two's complement bytes: -256, which is -1 dB in
  // Q8, is written 00 FF.
  h[16] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(gain_q8) & 0xff);
  h[17] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(gain_q8) >> 8);
  h[18] = mapping;
  if (mapping != 0) {
    // Family 1 carries a mapping table: stream count, coupled count, one entry per channel.
    h.push_back(static_cast<std::uint8_t>(channels));
    h.push_back(0);
    for (int c = 0; c < channels; ++c) h.push_back(static_cast<std::uint8_t>(c));
  }
  return h;
}

common::Bytes opus_tags() {
  common::Bytes t = common::to_bytes("OpusTags");
  const std::string vendor = "telv test";
  t.resize(8 + 4);
  put_u32le(t, 8, static_cast<std::uint32_t>(vendor.size()));
  t.insert(t.end(), vendor.begin(), vendor.end());
  t.resize(t.size() + 4, 0);  // no user comments
  return t;
}

std::vector<OggPage> paginate(std::span<const common::Bytes> packets, std::span<const std::int64_t> granule_after,
                              std::size_t packets_per_page, std::size_t max_segments) {
  std::vector<OggPage> pages;
  OggPage page;
  std::size_t on_page = 0;
  auto close = [&] {
    page.sequence = static_cast<std::uint32_t>(pages.size());
    pages.push_back(std::move(page));
    page = OggPage{};
    on_page = 0;
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    std::size_t at = 0;
    // A segment holds up to 255 bytes and a shorter one ends the packet: 600 bytes lace as 255,
    // 255, 90, and 510 bytes as 255, 255, 0. An empty packet still takes one segment of 0.
    for (;;) {
      if (page.lacing.size() == max_segments) {
        close();
        page.header_type = 1;  // the packet goes on
      }
      const std::size_t n = std::min<std::size_t>(p.size() - at, 255);
      page.lacing.push_back(static_cast<std::uint8_t>(n));
      page.body.insert(page.body.end(), p.begin() + static_cast<std::ptrdiff_t>(at),
                       p.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      if (n < 255) break;
    }
    // Overwritten by each packet that ends on this page, so the last one counts; -1 is Ogg's mark
    // for no position.
    page.granule = i < granule_after.size() ? granule_after[i] : -1;
    if (++on_page == packets_per_page) close();
  }
  // Flushes a partly filled page. With no packets it still makes one empty page, so front and back
  // below exist.
  if (!page.lacing.empty() || pages.empty()) close();
  pages.front().header_type |= 2;
  pages.back().header_type |= 4;
  return pages;
}

std::vector<OggPage> opus_pages(const OpusStream& s, std::size_t packets_per_page, std::int16_t gain_q8) {
  std::vector<common::Bytes> packets{opus_head(s.channels, s.pre_skip, gain_q8), opus_tags()};
  std::vector<std::int64_t> granules{0, 0};
  std::int64_t end = 0;
  for (const auto& a : s.audio) {
    packets.push_back(a);
    // Granules count decoded samples with the pre-skip included. For 51 packets of 960, end
    // reaches 48,960, and the cut below brings it to 312 + 48,000 = 48,312.
    end += opus_packet_get_nb_samples(a.data(), static_cast<opus_int32>(a.size()), 48000);
    granules.push_back(end);
  }
  // The last granule marks where the input sound ends, cutting the padding off the last packet.
  granules.back() = std::min<std::int64_t>(end, s.pre_skip + s.pcm_samples);
  // Headers each on a page of their own, as the mapping requires.
  auto pages = paginate(std::span(packets).first(1), std::span(granules).first(1), 1);
  auto tags = paginate(std::span(packets).subspan(1, 1), std::span(granules).subspan(1, 1), 1);
  auto audio = paginate(std::span(packets).subspan(2), std::span(granules).subspan(2), packets_per_page);
  // Each paginate call flags its own first and last page and numbers from 0. The flags are reset
  // here so that the stream begins once, on the head page, and ends once, on the last audio page;
  // the sequence is renumbered after joining.
  pages.front().header_type = 2;
  tags.front().header_type = 0;
  audio.front().header_type &= static_cast<std::uint8_t>(~2u);
  pages.insert(pages.end(), tags.begin(), tags.end());
  pages.insert(pages.end(), audio.begin(), audio.end());
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i].sequence = static_cast<std::uint32_t>(i);
  return pages;
}

common::Bytes ogg_bytes(std::span<const OggPage> pages) {
  common::Bytes out;
  for (const auto& pg : pages) {
    common::Bytes b = common::to_bytes("OggS");
    // The zeros also blank the checksum field at 22, since the CRC is taken over the whole page
    // with that field zero.
    b.resize(27, 0);
    b[5] = pg.header_type;
    const auto g = static_cast<std::uint64_t>(pg.granule);
    for (int i = 0; i < 8; ++i) b[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(g >> (8 * i));
    put_u32le(b, 14, pg.serial);
    put_u32le(b, 18, pg.sequence);
    // The count is a single byte, so a page can hold at most 255 segments.
    b[26] = static_cast<std::uint8_t>(pg.lacing.size());
    b.insert(b.end(), pg.lacing.begin(), pg.lacing.end());
    b.insert(b.end(), pg.body.begin(), pg.body.end());
    std::uint32_t crc = ogg_crc(b);
    // XOR with a nonzero constant changes any value, so the stored checksum cannot match by
    // chance.
    if (pg.wrong_checksum) crc ^= 0xdeadbeef;
    put_u32le(b, 22, crc);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

common::Bytes ogg_opus_file(std::span<const float> pcm, const OpusEncoding& enc) {
  const auto pages = opus_pages(encode_opus(pcm, enc));
  return ogg_bytes(pages);
}

}  // namespace telv::test_support
