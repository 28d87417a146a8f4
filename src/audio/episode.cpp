#include "audio/episode.h"

#include "common/saturating.h"

#include <opus.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace telv::audio {

std::string_view to_text(EpisodeError e) {
  switch (e) {
    case EpisodeError::no_audio: return "no audio";
    case EpisodeError::truncated_page: return "truncated page";
    case EpisodeError::not_an_ogg_page: return "not an ogg page";
    case EpisodeError::more_than_one_stream: return "more than one stream";
    case EpisodeError::broken_packet: return "broken packet";
    case EpisodeError::no_opus_head: return "no OpusHead";
    case EpisodeError::unsupported_version: return "unsupported version";
    case EpisodeError::unsupported_channel_mapping: return "unsupported channel mapping";
    case EpisodeError::no_opus_tags: return "no OpusTags";
  }
  return "no audio";
}

std::int64_t Episode::length() const { return std::max<std::int64_t>(common::sat_sub(end_sample, pre_skip), 0); }

namespace {

constexpr std::size_t page_header_size = 27;
constexpr std::uint8_t flag_continued = 0x01;
constexpr std::uint8_t flag_end_of_stream = 0x04;

std::uint32_t read_u32le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::int64_t read_i64le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);  // two's complement, as the field is defined
}

struct Page {
  std::uint8_t header_type = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  common::ByteView lacing;
  common::ByteView body;
};

// Reads the page at `offset`; on success `offset` moves past its body.
common::Result<Page, EpisodeError> read_page(common::ByteView file, std::size_t& offset) {
  const std::size_t left = file.size() - offset;
  if (left < page_header_size) return common::fail(EpisodeError::truncated_page);
  const std::uint8_t* p = file.data() + offset;
  if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return common::fail(EpisodeError::not_an_ogg_page);
  const std::size_t segments = p[26];
  if (left - page_header_size < segments) return common::fail(EpisodeError::truncated_page);
  Page page;
  page.header_type = p[5];
  page.granule = read_i64le(p + 6);
  page.serial = read_u32le(p + 14);
  page.lacing = file.subspan(offset + page_header_size, segments);
  std::size_t body_size = 0;
  for (std::uint8_t v : page.lacing) body_size += v;
  if (left - page_header_size - segments < body_size) return common::fail(EpisodeError::truncated_page);
  page.body = file.subspan(offset + page_header_size + segments, body_size);
  offset += page_header_size + segments + body_size;
  return page;
}

// The number of packets the pages complete, read ahead so that the packet list is allocated once.
// A malformed page ends the count; the real pass reports it.
std::size_t count_packets(common::ByteView file) {
  std::size_t offset = 0;
  std::size_t count = 0;
  while (offset < file.size()) {
    auto page = read_page(file, offset);
    if (!page) break;
    for (std::uint8_t v : page->lacing) count += v < 255 ? 1 : 0;
    if (page->header_type & flag_end_of_stream) break;
  }
  return count;
}

struct RawStream {
  std::vector<EpisodePacket> packets;  // every completed packet; timeline fields filled in later
  // (packet index, granule) for the last packet completed on each page with a granule of 0 or more.
  std::vector<std::pair<std::size_t, std::int64_t>> granules;
  std::int64_t largest_granule = -1;
};

common::Result<RawStream, EpisodeError> read_packets(common::ByteView file) {
  RawStream raw;
  raw.packets.reserve(count_packets(file));
  common::Bytes current;
  bool in_progress = false;
  std::uint32_t serial = 0;
  bool first = true;
  std::size_t offset = 0;
  while (offset < file.size()) {
    auto page = read_page(file, offset);
    if (!page) return common::fail(page.error());
    if (first) {
      serial = page->serial;
      first = false;
    } else if (page->serial != serial) {
      return common::fail(EpisodeError::more_than_one_stream);
    }
    if (!(page->header_type & flag_continued) && in_progress) return common::fail(EpisodeError::broken_packet);
    in_progress = true;  // continued, or a fresh empty packet
    bool completed_here = false;
    std::size_t body_at = 0;
    const auto lacing = page->lacing;
    for (std::size_t i = 0; i < lacing.size();) {
      // One run of lacing values up to and including the first below 255 is one append.
      std::size_t run = 0;
      bool completes = false;
      for (; i < lacing.size(); ++i) {
        run += lacing[i];
        if (lacing[i] < 255) {
          completes = true;
          ++i;
          break;
        }
      }
      const auto* src = page->body.data() + body_at;
      if (current.empty()) {
        current.assign(src, src + run);
      } else {
        current.insert(current.end(), src, src + run);
      }
      body_at += run;
      if (completes) {
        if (current.capacity() != current.size()) current.shrink_to_fit();
        raw.packets.push_back(EpisodePacket{std::move(current), 0, 0});
        current = common::Bytes();
        completed_here = true;
      }
    }
    if (current.empty()) in_progress = false;
    if (page->granule >= 0) {
      if (completed_here) raw.granules.emplace_back(raw.packets.size() - 1, page->granule);
      raw.largest_granule = std::max(raw.largest_granule, page->granule);
    }
    if (page->header_type & flag_end_of_stream) break;
  }
  return raw;
}

bool starts_with(const common::Bytes& b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

std::uint64_t packet_sample_count(const common::Bytes& p) {
  if (p.empty() || p.size() > static_cast<std::size_t>(INT32_MAX)) return 0;
  const int n = opus_packet_get_nb_samples(p.data(), static_cast<opus_int32>(p.size()), 48000);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace

std::vector<std::uint64_t> opus_packet_sample_counts(std::span<const common::Bytes> packets) {
  std::vector<std::uint64_t> counts;
  counts.reserve(packets.size());
  for (const auto& p : packets) counts.push_back(packet_sample_count(p));
  return counts;
}

common::Result<std::shared_ptr<const Episode>, EpisodeError> decode_episode(common::ByteView file) {
  if (file.empty()) return common::fail(EpisodeError::no_audio);
  auto raw = read_packets(file);
  if (!raw) return common::fail(raw.error());
  auto& packets = raw->packets;
  if (packets.size() < 3) return common::fail(EpisodeError::no_audio);

  const auto& head = packets[0].bytes;
  if (head.size() < 19 || !starts_with(head, "OpusHead")) return common::fail(EpisodeError::no_opus_head);
  if (head[8] > 15) return common::fail(EpisodeError::unsupported_version);
  const std::uint8_t channels = head[9];
  if ((channels != 1 && channels != 2) || head[18] != 0) {
    return common::fail(EpisodeError::unsupported_channel_mapping);
  }
  if (packets[1].bytes.size() < 8 || !starts_with(packets[1].bytes, "OpusTags")) {
    return common::fail(EpisodeError::no_opus_tags);
  }
  auto episode = std::make_shared<Episode>();
  episode->pre_skip = static_cast<std::uint16_t>(head[10] | head[11] << 8);
  const auto gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[16] | head[17] << 8));
  episode->gain_db = static_cast<float>(gain) / 256.0f;
  episode->channels = channels;

  // The audio packets' lengths, in place (the same counts as opus_packet_sample_counts).
  for (std::size_t i = 2; i < packets.size(); ++i) packets[i].samples = packet_sample_count(packets[i].bytes);

  // Granules come from the file and may be anything a signed 64-bit field holds: the timeline is
  // summed with saturation, and a packet that would end past the largest position is left out,
  // so that every later sum over starts and lengths stays in range.
  std::int64_t origin = 0;
  std::size_t g = 0;
  while (g < raw->granules.size() && raw->granules[g].first < 2) ++g;
  if (g < raw->granules.size()) {
    std::int64_t sum = 0;
    for (std::size_t i = 2; i <= raw->granules[g].first; ++i) sum = common::sat_add(sum, common::sat_from_u64(packets[i].samples));
    origin = std::max<std::int64_t>(common::sat_sub(raw->granules[g].second, sum), 0);
  }

  // The kept packets move down over the headers and the left-out ones: one list, no second copy.
  std::size_t kept = 0;
  std::int64_t position = origin;
  for (std::size_t i = 2; i < packets.size(); ++i) {
    const auto count = static_cast<std::int64_t>(packets[i].samples);  // at most 5760
    if (count == 0 || position > common::i64_max - count) continue;
    packets[i].start = static_cast<std::uint64_t>(position);
    if (kept != i) packets[kept] = std::move(packets[i]);
    ++kept;
    position += count;
  }
  packets.resize(kept);
  if (packets.empty()) return common::fail(EpisodeError::no_audio);
  episode->packets = std::move(packets);

  const std::int64_t largest = raw->largest_granule;
  episode->end_sample = (largest > episode->pre_skip && largest < position) ? largest : position;
  return std::shared_ptr<const Episode>(std::move(episode));
}

}  // namespace telv::audio
