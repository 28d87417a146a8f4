/*
 * Checks decode_episode on small Ogg Opus files built in memory, each altered in a chosen way. One
 * table lists damage that must be refused and the error it gives; another lists oddities that must
 * still load and what the episode then holds. Further tests cover error texts, sample counts per
 * packet, and memory use with lookup by sample position. Most files come from one shared encoded
 * tone, paged by small_pages or pages_of, and the cases change pages before they are turned into
 * bytes.
 */
#include "audio/episode.h"

#include "support/ogg_opus_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace telv::audio;
using namespace telv::test_support;
using telv::common::Bytes;

namespace {

// Five packets of a tone: enough to show every page rule while staying a few hundred bytes.
const OpusStream& small_stream() {
  // Encoded once and shared, so cases may keep references to its packets. The tone is 0.08 s, or
  // 3840 samples: exactly four packets of 960, and the pre-skip pushes the end into a fifth.
  static const OpusStream s = [] {
    const auto pcm = sine_pcm(440.0, 0.08);
    return encode_opus(pcm);
  }();
  return s;
}

// With two packets a page, p[0] is the head, p[1] the tags, p[2] and p[3] hold two audio packets
// each, and the last page holds the fifth. Cases below rely on these positions.
std::vector<OggPage> small_pages(std::size_t per_page = 2) { return opus_pages(small_stream(), per_page); }

// Head, tags and the given audio packets, one packet per page, granules summed from `first_granule`.
std::vector<OggPage> pages_of(std::vector<Bytes> audio, Bytes head = opus_head(1, 312), Bytes tags = opus_tags()) {
  std::vector<Bytes> packets{std::move(head), std::move(tags)};
  for (auto& a : audio) packets.push_back(std::move(a));
  // An empty granule list leaves the granules to paginate, and the last argument puts one packet
  // on each page.
  return paginate(packets, {}, 1);
}

Bytes bytes_of(const std::vector<OggPage>& pages) { return ogg_bytes(pages); }

const Bytes empty_packet{};
const Bytes invalid_toc_packet{0x03};  // code 3 without its frame-count byte

struct ErrorCase {
  const char* name;
  // A function, so a file is built only when its row runs.
  std::function<Bytes()> file;
  EpisodeError error;
};

}  // namespace

TEST(DecodeEpisode, RefusesEachFaultWithItsText) {
  const auto& audio = small_stream().audio;
  // The arguments of opus_head are channels, pre-skip, gain, mapping family and version. The
  // short-header rows stop one byte early: 18 of the 19 bytes an identification header needs, and
  // 7 of the 8 in the comment magic. Version 16 is the first with a non-zero upper half, which
  // marks an incompatible format.
  const ErrorCase cases[] = {
      {"empty input", [] { return Bytes{}; }, EpisodeError::no_audio},
      {"headers only", [] { return bytes_of(pages_of({})); }, EpisodeError::no_audio},
      {"no packet with a length", [] { return bytes_of(pages_of({empty_packet, invalid_toc_packet})); },
       EpisodeError::no_audio},
      {"short page header", [] { auto p = small_pages(); p.back().header_type &= 0xfb; auto b = bytes_of(p);
         // Clearing bit 2 removes the end-of-stream flag, without which the reader would stop
         // before the added bytes. Those are 26 bytes, one short of a page header.
         b.insert(b.end(), b.begin(), b.begin() + 26); return b; }, EpisodeError::truncated_page},
      {"segment table past the end", [] { auto p = small_pages(); p.back().header_type &= 0xfb; auto b = bytes_of(p);
         // The added bytes are a header and a single table entry. The second-last byte is the
         // segment count, so setting it to 2 promises one entry more than there is.
         b.insert(b.end(), b.begin(), b.begin() + 27 + 1); b[b.size() - 2] = 2; return b; },
       EpisodeError::truncated_page},
      {"body past the end", [] { auto b = bytes_of(small_pages()); b.resize(b.size() - 1); return b; },
       EpisodeError::truncated_page},
      {"no capture pattern", [] { auto b = bytes_of(small_pages()); b[0] = 'o'; return b; }, EpisodeError::not_an_ogg_page},
      {"stream version 1", [] { auto b = bytes_of(small_pages()); b[4] = 1; return b; }, EpisodeError::not_an_ogg_page},
      {"second serial number", [] { auto p = small_pages(); p[2].serial += 1; return bytes_of(p); },
       EpisodeError::more_than_one_stream},
      {"continuation not flagged", [&] { auto p = paginate(std::vector<Bytes>{opus_head(1, 312), opus_tags(), Bytes(600, 0xfc), audio[0]}, {}, 4, 3);
         // The 600-byte packet needs segments of 255, 255 and 90, and with three segments a page
         // it runs on into p[1]. Clearing bit 0 there denies that the page continues a packet.
         p[1].header_type &= 0xfe; return bytes_of(p); }, EpisodeError::broken_packet},
      {"identification header too short", [&] { auto h = opus_head(1, 312); h.resize(18); return bytes_of(pages_of({audio[0]}, h)); },
       EpisodeError::no_opus_head},
      {"identification magic", [&] { auto h = opus_head(1, 312); h[4] = 'h'; return bytes_of(pages_of({audio[0]}, h)); },
       EpisodeError::no_opus_head},
      {"version 16", [&] { return bytes_of(pages_of({audio[0]}, opus_head(1, 312, 0, 0, 16))); }, EpisodeError::unsupported_version},
      {"three channels", [&] { return bytes_of(pages_of({audio[0]}, opus_head(3, 312))); },
       EpisodeError::unsupported_channel_mapping},
      {"no channels", [&] { return bytes_of(pages_of({audio[0]}, opus_head(0, 312))); },
       EpisodeError::unsupported_channel_mapping},
      {"mapping family 1", [&] { return bytes_of(pages_of({audio[0]}, opus_head(2, 312, 0, 1))); },
       EpisodeError::unsupported_channel_mapping},
      {"comment header too short", [&] { return bytes_of(pages_of({audio[0]}, opus_head(1, 312), telv::common::to_bytes("OpusTag"))); },
       EpisodeError::no_opus_tags},
      {"comment magic", [&] { return bytes_of(pages_of({audio[0]}, opus_head(1, 312), telv::common::to_bytes("OpusTagz"))); },
       EpisodeError::no_opus_tags},
      // A first granule that starts the audio ages late: more time than the file's bytes hold.
      {"first granule 2^62", [] { auto p = small_pages(); p[2].granule = std::int64_t{1} << 62; return bytes_of(p); },
       EpisodeError::timeline_out_of_range},
      {"granule near 2^63", [] { auto p = small_pages(); p[2].granule = INT64_MAX - 10; p.back().granule = INT64_MAX;
         // Only ten samples fit between the first audio granule and INT64_MAX, while the next
         // packet alone adds 960.
         return bytes_of(p); }, EpisodeError::timeline_out_of_range},
  };
  for (const auto& c : cases) {
    auto e = decode_episode(c.file());
    ASSERT_FALSE(e) << c.name;
    // Comparing texts makes a mismatch readable, and works because the texts all differ.
    EXPECT_EQ(to_text(e.error()), to_text(c.error)) << c.name;
  }
}

TEST(DecodeEpisode, ErrorTextsAreTheFixedOnes) {
  // These strings are fixed, so rewording one fails here. A new error value goes unchecked until
  // it gets a row.
  const std::pair<EpisodeError, const char*> texts[] = {
      {EpisodeError::no_audio, "no audio"},
      {EpisodeError::truncated_page, "truncated page"},
      {EpisodeError::not_an_ogg_page, "not an ogg page"},
      {EpisodeError::more_than_one_stream, "more than one stream"},
      {EpisodeError::broken_packet, "broken packet"},
      {EpisodeError::no_opus_head, "no OpusHead"},
      {EpisodeError::unsupported_version, "unsupported version"},
      {EpisodeError::unsupported_channel_mapping, "unsupported channel mapping"},
      {EpisodeError::no_opus_tags, "no OpusTags"},
      {EpisodeError::timeline_out_of_range, "timeline out of range"},
  };
  for (const auto& [e, text] : texts) EXPECT_EQ(to_text(e), text);
}

namespace {

struct LoadCase {
  const char* name;
  std::function<Bytes()> file;
  // An ASSERT that fails inside a check leaves only the function it is in, so the remaining cases
  // still run.
  std::function<void(const Episode&)> check;
};

// The stream's audio packets, in order, with contiguous starts from `origin`.
void expect_packets(const Episode& e, const std::vector<Bytes>& audio, std::uint64_t origin = 0) {
  // The count is settled first, because the loop asks for packets by index up to audio.size().
  ASSERT_EQ(e.packet_count(), audio.size());
  std::uint64_t at = origin;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const EpisodePacket p = e.packet(i);
    EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.end()), audio[i]) << i;
    EXPECT_EQ(p.start, at) << i;
    // The helper fits only streams of 20 ms packets, 960 samples at 48 kHz.
    EXPECT_EQ(p.samples, 960u) << i;
    at += p.samples;
  }
}

}  // namespace

TEST(DecodeEpisode, ReadsPagesAsTheyCome) {
  const auto& s = small_stream();
  const auto& audio = s.audio;
  // Granules count the pre-skip too, so the end lies that much beyond the audio; length() takes it
  // off again and gives the 3840 samples of the tone.
  const std::int64_t well_formed_end = s.pre_skip + s.pcm_samples;
  // Granules place the audio but must not break it. A first granule of 5 would start two packets
  // at 5 - 1920, below zero, so the start is held at 0. A final granule of 3940 ends the audio 100
  // samples into the fifth packet. With -1 on every page there is no position to go by, and the
  // end is the packets' sum, 4800.
  const LoadCase cases[] = {
      {"well formed", [] { return bytes_of(small_pages()); },
       [&](const Episode& e) {
         expect_packets(e, audio);
         EXPECT_EQ(e.pre_skip, s.pre_skip);
         EXPECT_EQ(e.end_sample, well_formed_end);
         EXPECT_EQ(e.length(), s.pcm_samples);
         EXPECT_EQ(e.channels, 1);
         EXPECT_EQ(e.gain_db, 0.0f);
       }},
      {"last page without end of stream", [] { auto p = small_pages(); p.back().header_type &= 0xfb; return bytes_of(p); },
       [&](const Episode& e) { expect_packets(e, audio); }},
      {"bytes after the end of stream", [] { auto p = small_pages(); auto b = bytes_of(p);
         // A whole second file and a stray byte follow the end-of-stream page. Reading stops at
         // that flag, so neither counts as another stream or a broken page.
         const auto extra = bytes_of(pages_of({Bytes(10, 1)}));
         b.insert(b.end(), extra.begin(), extra.end()); b.push_back('x'); return b; },
       [&](const Episode& e) { expect_packets(e, audio); }},
      {"packet spanning pages", [&] {
         std::vector<Bytes> packets{opus_head(1, 312), opus_tags()};
         packets.insert(packets.end(), audio.begin(), audio.end());
         return bytes_of(paginate(packets, {}, 10, 1)); },  // one segment per page
       [&](const Episode& e) { expect_packets(e, audio); }},
      {"continued flag with nothing in progress", [] { auto p = small_pages(); for (auto& pg : p) pg.header_type |= 1; return bytes_of(p); },
       [&](const Episode& e) { expect_packets(e, audio); }},
      {"wrong checksum and a gap in the sequence", [] { auto p = small_pages(); p[1].wrong_checksum = true;
         // Neither a bad checksum nor a jump in page numbers is a reason to refuse the file; the
         // packets load unchanged.
         p[3].sequence += 7; return bytes_of(p); },
       [&](const Episode& e) { expect_packets(e, audio); }},
      {"empty and invalid packets left out", [&] { return bytes_of(pages_of({empty_packet, audio[0], invalid_toc_packet, audio[1]})); },
       [&](const Episode& e) { expect_packets(e, {audio[0], audio[1]}); }},
      {"three packets, one of them audible", [&] { return bytes_of(pages_of({audio[2]})); },
       [&](const Episode& e) { expect_packets(e, {audio[2]}); }},
      {"late first granule", [&] { auto p = small_pages(); for (auto& pg : p) if (pg.granule > 0) pg.granule += 48000; return bytes_of(p); },
       [&](const Episode& e) {
         // The first audio page ends after two packets, at 1920 + 48000. Taking those 1920 samples
         // off puts the first packet at 48000.
         expect_packets(e, audio, 48000);
         EXPECT_EQ(e.end_sample, well_formed_end + 48000);
       }},
      {"early first granule", [&] { auto p = small_pages(); p[2].granule = 5; return bytes_of(p); },
       [&](const Episode& e) { expect_packets(e, audio, 0); }},
      {"final granule cuts the last packet", [&] { auto p = small_pages(); p.back().granule = 4 * 960 + 100; return bytes_of(p); },
       [&](const Episode& e) { EXPECT_EQ(e.end_sample, 4 * 960 + 100); }},
      {"no granule at all", [&] { auto p = small_pages(); for (auto& pg : p) pg.granule = -1; return bytes_of(p); },
       [&](const Episode& e) { expect_packets(e, audio); EXPECT_EQ(e.end_sample, 5 * 960); }},
      {"largest granule not above pre-skip", [&] { auto p = small_pages(); for (auto& pg : p) pg.granule = std::min<std::int64_t>(pg.granule, 300);
         // Capped at 300, the granules would end the audio before the pre-skip is over, so they
         // are set aside and the end of the packets is used.
         return bytes_of(p); },
       [&](const Episode& e) { EXPECT_EQ(e.end_sample, static_cast<std::int64_t>(e.packets_end())); }},
      {"gain -256", [&] { return bytes_of(pages_of({audio[0]}, opus_head(1, 312, -256))); },
       [](const Episode& e) { EXPECT_EQ(e.gain_db, -1.0f); }},
      {"two channels", [] { return ogg_opus_file(sine_pcm(440.0, 0.1, 2), OpusEncoding{.channels = 2}); },
       [](const Episode& e) { EXPECT_EQ(e.channels, 2); EXPECT_EQ(e.packet_count(), 6u); }},
  };
  // The later rows check the header fields: gain is stored in 1/256 dB, so -256 reads as -1 dB.
  // The two-channel tone of 0.1 s fills five packets exactly, and its pre-skip needs a sixth.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = decode_episode(c.file());
    ASSERT_TRUE(e) << to_text(e.error());
    c.check(**e);
  }
}

TEST(OpusPacketSampleCounts, CountsFromTheTableOfContents) {
  // The top five bits of the first byte choose the frame length and the low two how frames are
  // counted. 0x0b means 20 ms frames with a count byte, here 3, giving 3 × 960 = 2880. 63 such
  // frames would be 60480 samples, over the 5760 limit, so that packet counts as 0, like one that
  // is empty or cut short.
  const std::vector<Bytes> packets = {
      {}, {0x03}, {0xfb, 0x3f},  // empty; code 3 without a count; 63 frames of 20 ms
      {0xf8}, {0x00}, {0x0b, 0x03},  // one 20 ms CELT frame; one 10 ms SILK frame; three 20 ms frames
  };
  EXPECT_EQ(opus_packet_sample_counts(packets), (std::vector<std::uint64_t>{0, 0, 0, 960, 480, 2880}));
}

// Tiny packets must not cost a record each: a file of one-byte packets is held in about its own
// size, and every packet is still found where the timeline puts it.
TEST(DecodeEpisode, AFileOfOneBytePacketsCostsAboutItsSize) {
  constexpr std::size_t count = 100'000;
  std::vector<Bytes> packets{opus_head(1, 312), opus_tags()};
  packets.insert(packets.end(), count, Bytes{0xf8});  // one 20 ms frame each
  // A page can list at most 255 segments, and each of these packets takes one, so pages are as
  // full as they can be. The file comes to a little over two bytes a packet.
  const Bytes file = bytes_of(paginate(packets, {}, 255));
  const auto e = decode_episode(file);
  ASSERT_TRUE(e) << to_text(e.error());
  const Episode& episode = **e;
  ASSERT_EQ(episode.packet_count(), count);
  EXPECT_EQ(episode.packets_end(), count * 960);
  // The limit works out at about three bytes a packet. A single 64-bit start stored for each would
  // take eight and fail.
  EXPECT_LE(episode.memory_bytes(), file.size() + file.size() / 2) << "file " << file.size();
  for (const std::size_t i : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65}, count / 2, count - 1}) {
    const EpisodePacket p = episode.packet(i);
    EXPECT_EQ(p.start, i * 960) << i;
    EXPECT_EQ(p.samples, 960u) << i;
    EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.end()), Bytes{0xf8}) << i;
    // Looking up a sample undoes the start: the first and last samples of a packet both lead back
    // to it. For packet 64 these are 61440 and 62399, and 62400 already belongs to packet 65.
    EXPECT_EQ(episode.packet_at(i * 960), i) << i;
    EXPECT_EQ(episode.packet_at(i * 960 + 959), i) << i;
  }
}
