/*
 * Damages small Ogg Opus files at random and feeds them to decode_episode, which must return
 * either an episode whose timeline holds together or an error with a text. Page offsets are taken
 * from the intact file first, then one to four mutations are applied to the copy. The generator
 * has a fixed seed, so a failing run can be repeated.
 */
#include "audio/episode.h"

#include "support/ogg_opus_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace telv::audio;
using namespace telv::test_support;
using telv::common::Bytes;

namespace {

// Where each page of a well-formed file begins.
std::vector<std::size_t> page_offsets(const Bytes& b) {
  std::vector<std::size_t> at;
  // A page is a 27-byte header, whose last byte counts the segments, then one length byte per
  // segment, then the body. Lengths 255 and 10 make a page of 27 + 2 + 265 = 294 bytes. The table
  // reads are not bounds-checked, so the input must be undamaged.
  for (std::size_t i = 0; i + 27 <= b.size();) {
    at.push_back(i);
    std::size_t body = 0;
    for (std::size_t k = 0; k < b[i + 26]; ++k) body += b[i + 27 + k];
    i += 27 + b[i + 26] + body;
  }
  return at;
}

void put_i64le(Bytes& b, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Everything a loaded episode promises its players.
void expect_sound_episode(const Episode& e) {
  ASSERT_GT(e.packet_count(), 0u);
  ASSERT_TRUE(e.channels == 1 || e.channels == 2);
  // The timeline may begin after zero, so the first packet sets the origin and each later one must
  // start where the last ended.
  std::uint64_t at = e.packet(0).start;
  for (Episode::Reader r(e, 0); !r.done();) {
    const EpisodePacket p = r.next();
    ASSERT_EQ(p.start, at);
    ASSERT_GT(p.samples, 0u);
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet may be.
    ASSERT_LE(p.samples, 5760u);
    ASSERT_LE(p.start, static_cast<std::uint64_t>(INT64_MAX) - p.samples);
    at = p.start + p.samples;
  }
  // The end may fall inside the last packet, so it is only bounded from above.
  ASSERT_LE(e.end_sample, static_cast<std::int64_t>(at));
  ASSERT_GE(e.length(), 0);
}

}  // namespace

TEST(DecodeEpisodeFuzz, AnyMutationLoadsOrFailsWithOneOfTheTexts) {
  const std::vector<Bytes> fixtures = {
      ogg_opus_file(sine_pcm(440.0, 0.1)),
      ogg_opus_file(sweep_pcm(100.0, 8000.0, 0.1, 2), OpusEncoding{.channels = 2}),
      ogg_bytes(opus_pages(encode_opus(silence_pcm(0.06)), 2)),
      [] {  // packets spanning pages
        // At this bitrate a 20 ms packet is nominally 640 bytes, or three segments, more than the
        // two allowed on a page.
        auto s = encode_opus(sine_pcm(440.0, 0.08), OpusEncoding{.bitrate = 256000});
        std::vector<Bytes> packets{opus_head(1, s.pre_skip), opus_tags()};
        packets.insert(packets.end(), s.audio.begin(), s.audio.end());
        return ogg_bytes(paginate(packets, std::vector<std::int64_t>{0, 0, 1000, 2000, 3000, 4000}, 3, 2));
      }(),
  };
  std::mt19937_64 rng(20261216);
  // The result lies in 0 to n - 1, and n must not be zero; that is why the mutation loop stops
  // once the file is empty.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::int64_t huge[] = {INT64_MAX, INT64_MAX - 1, INT64_MAX - 960, INT64_MIN, -1, 0,
                               std::int64_t{1} << 62, static_cast<std::int64_t>(rng())};
  int loaded = 0;
  for (int run = 0; run < 100'000; ++run) {
    Bytes b = fixtures[pick(fixtures.size())];
    const auto pages = page_offsets(b);
    const int mutations = 1 + static_cast<int>(pick(4));
    for (int m = 0; m < mutations && !b.empty(); ++m) {
      // These offsets go stale once a mutation cuts or inserts bytes, so the cases that use one
      // check it against the current size.
      const std::size_t page = pages[pick(pages.size())];
      switch (pick(6)) {
        case 0:  // flipped bytes
          // The mask is 1 to 255, never 0, so the byte always changes.
          b[pick(b.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
          break;
        case 1:  // cut file
          b.resize(pick(b.size()));
          break;
        case 2:  // huge granule
          if (page + 14 <= b.size()) put_i64le(b, page + 6, huge[pick(std::size(huge))]);
          break;
        case 3:  // absurd lacing: long segment tables and 255s
          if (page + 27 <= b.size()) {
            b[page + 26] = static_cast<std::uint8_t>(pick(256));
            for (std::size_t k = page + 27; k < std::min(b.size(), page + 27 + 255); ++k) {
              if (pick(3) == 0) b[k] = 255;
            }
          }
          break;
        case 4:  // header flags
          if (page + 6 <= b.size()) b[page + 5] = static_cast<std::uint8_t>(pick(8));
          break;
        default:  // a page's bytes repeated
          if (page < b.size()) {
            const std::size_t n = std::min<std::size_t>(b.size() - page, 1 + pick(300));
            // The bytes are copied out first because the insertion can move the buffer they come
            // from.
            Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(page), b.begin() + static_cast<std::ptrdiff_t>(page + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), copy.begin(), copy.end());
          }
          break;
      }
    }
    auto e = decode_episode(b);
    if (e) {
      ++loaded;
      expect_sound_episode(**e);
      // A failed ASSERT in the helper returns from the helper only, so the run has to be stopped
      // here.
      if (HasFatalFailure()) return;
    } else {
      ASSERT_FALSE(to_text(e.error()).empty());
    }
  }
  // The mutations must leave a fair share loadable, or the checks above prove little.
  EXPECT_GT(loaded, 5'000);
}
