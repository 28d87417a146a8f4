#include "audio/episode.h"

#include "common/saturating.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <optional>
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
    case EpisodeError::timeline_out_of_range: return "timeline out of range";
  }
  return "no audio";
}

std::int64_t Episode::length() const { return std::max<std::int64_t>(common::sat_sub(end_sample, pre_skip), 0); }

namespace {

std::size_t leb_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void leb_append(common::Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads the number at `at` and moves past it; the store holds only what `leb_append` wrote.
std::uint64_t leb_read(const common::Bytes& in, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; at < in.size(); shift += 7) {
    const std::uint8_t b = in[at++];
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

}  // namespace

std::uint64_t opus_packet_sample_count(common::ByteView p) {
  if (p.empty() || p.size() > static_cast<std::size_t>(INT32_MAX)) return 0;
  const int n = opus_packet_get_nb_samples(p.data(), static_cast<opus_int32>(p.size()), 48000);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

Episode::Reader::Reader(const Episode& e, std::size_t first) : e_(&e) {
  if (e.checkpoints_.empty()) return;
  const std::size_t cp = std::min(first / checkpoint_every, e.checkpoints_.size() - 1);
  const Checkpoint& c = e.checkpoints_[cp];
  index_ = cp * checkpoint_every;
  data_at_ = static_cast<std::size_t>(c.data_at);
  length_at_ = static_cast<std::size_t>(c.length_at);
  start_ = c.start;
  while (index_ < first && !done()) (void)next();
}

EpisodePacket Episode::Reader::next() {
  const auto n = static_cast<std::size_t>(leb_read(e_->lengths_, length_at_));
  const common::ByteView bytes(e_->data_.data() + data_at_, n);
  const std::uint64_t samples = opus_packet_sample_count(bytes);
  EpisodePacket p{bytes, e_->origin_ + start_, samples};
  data_at_ += n;
  start_ += samples;
  ++index_;
  return p;
}

EpisodePacket Episode::packet(std::size_t i) const { return Reader(*this, i).next(); }

std::size_t Episode::packet_at(std::uint64_t at) const {
  if (count_ == 0 || at < origin_) return 0;
  const std::uint64_t from_origin = at - origin_;
  const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), from_origin,
                                      [](std::uint64_t v, const Checkpoint& c) { return v < c.start; });
  const std::size_t cp = after == checkpoints_.begin() ? 0 : static_cast<std::size_t>(after - checkpoints_.begin() - 1);
  Reader r(*this, cp * checkpoint_every);
  std::size_t found = r.index();
  while (!r.done()) {
    const std::size_t i = r.index();
    if (r.next().start > at) break;
    found = i;
  }
  return found;
}

std::size_t Episode::memory_bytes() const {
  return data_.capacity() + lengths_.capacity() + checkpoints_.capacity() * sizeof(Checkpoint);
}

void Episode::reserve(std::size_t packets, std::size_t packet_bytes, std::size_t length_bytes) {
  data_.reserve(packet_bytes);
  lengths_.reserve(length_bytes);
  checkpoints_.reserve(packets / checkpoint_every + 1);
}

void Episode::append_open(common::ByteView part) { data_.insert(data_.end(), part.begin(), part.end()); }

common::ByteView Episode::open_bytes() const { return common::ByteView(data_.data() + open_at_, data_.size() - open_at_); }

void Episode::close_open(std::uint64_t samples) {
  if (count_ % checkpoint_every == 0) checkpoints_.push_back(Checkpoint{open_at_, lengths_.size(), total_});
  leb_append(lengths_, data_.size() - open_at_);
  total_ += samples;
  ++count_;
  open_at_ = data_.size();
}

void Episode::drop_open() { data_.resize(open_at_); }

void Episode::add_packet(common::ByteView bytes, std::uint64_t samples) {
  append_open(bytes);
  close_open(samples);
}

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

// What the pages hold, read ahead so that the stores are allocated once at their size: the audio
// packets (from the third on) and their bytes. A malformed page ends the count; the real pass
// reports it.
struct Sizes {
  std::size_t packets = 0;
  std::size_t bytes = 0;
  std::size_t length_bytes = 0;
};

Sizes measure_packets(common::ByteView file) {
  Sizes sizes;
  std::size_t offset = 0;
  std::size_t completed = 0;
  std::uint64_t open = 0;
  while (offset < file.size()) {
    auto page = read_page(file, offset);
    if (!page) break;
    for (std::uint8_t v : page->lacing) {
      open += v;
      if (v == 255) continue;
      if (completed++ >= 2) {
        ++sizes.packets;
        sizes.bytes += static_cast<std::size_t>(open);
        sizes.length_bytes += leb_size(open);
      }
      open = 0;
    }
    if (page->header_type & flag_end_of_stream) break;
  }
  return sizes;
}

bool starts_with(const common::Bytes& b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::vector<std::uint64_t> opus_packet_sample_counts(std::span<const common::Bytes> packets) {
  std::vector<std::uint64_t> counts;
  counts.reserve(packets.size());
  for (const auto& p : packets) counts.push_back(opus_packet_sample_count(p));
  return counts;
}

common::Result<std::shared_ptr<const Episode>, EpisodeError> decode_episode(common::ByteView file) {
  if (file.empty()) return common::fail(EpisodeError::no_audio);
  auto episode = std::make_shared<Episode>();
  const Sizes sizes = measure_packets(file);
  episode->reserve(sizes.packets, sizes.bytes, sizes.length_bytes);

  // One pass over the pages. Of the two header packets only the beginnings that are read are
  // kept (a comment header may be large); every later packet goes straight into the episode's
  // store as its parts arrive, and stays when it holds audio.
  constexpr std::size_t header_kept = 19;
  std::array<common::Bytes, 2> headers;
  std::array<std::size_t, 2> header_sizes{};
  std::size_t completed = 0;  // packets completed so far, headers and empty ones included
  bool in_progress = false;
  std::size_t open_size = 0;  // bytes of the packet in progress
  std::uint64_t summed = 0;   // samples of the audio packets completed so far
  std::optional<std::int64_t> origin;
  std::int64_t largest_granule = -1;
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
    std::optional<std::size_t> last_completed;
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
      const common::ByteView part = page->body.subspan(body_at, run);
      body_at += run;
      open_size += run;
      if (completed < 2) {
        common::Bytes& kept = headers[completed];
        const std::size_t take = std::min(part.size(), header_kept - std::min(header_kept, kept.size()));
        kept.insert(kept.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
        header_sizes[completed] += run;
      } else {
        episode->append_open(part);
      }
      if (!completes) continue;
      if (completed >= 2) {
        const std::uint64_t samples = opus_packet_sample_count(episode->open_bytes());
        if (samples > 0) {
          episode->close_open(samples);
        } else {
          episode->drop_open();
        }
        summed += samples;
      }
      last_completed = completed++;
      open_size = 0;
    }
    if (open_size == 0) in_progress = false;
    if (page->granule >= 0) {
      // The first granule on an audio packet places the timeline; a stream may start late.
      if (!origin && last_completed && *last_completed >= 2) {
        origin = std::max<std::int64_t>(common::sat_sub(page->granule, common::sat_from_u64(summed)), 0);
      }
      largest_granule = std::max(largest_granule, page->granule);
    }
    if (page->header_type & flag_end_of_stream) break;
  }
  if (in_progress && completed >= 2) episode->drop_open();
  if (completed < 3) return common::fail(EpisodeError::no_audio);

  const auto& head = headers[0];
  if (head.size() < 19 || !starts_with(head, "OpusHead")) return common::fail(EpisodeError::no_opus_head);
  if (head[8] > 15) return common::fail(EpisodeError::unsupported_version);
  const std::uint8_t channels = head[9];
  if ((channels != 1 && channels != 2) || head[18] != 0) {
    return common::fail(EpisodeError::unsupported_channel_mapping);
  }
  if (header_sizes[1] < 8 || !starts_with(headers[1], "OpusTags")) return common::fail(EpisodeError::no_opus_tags);
  if (episode->packet_count() == 0) return common::fail(EpisodeError::no_audio);
  episode->pre_skip = static_cast<std::uint16_t>(head[10] | head[11] << 8);
  const auto gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[16] | head[17] << 8));
  episode->gain_db = static_cast<float>(gain) / 256.0f;
  episode->channels = channels;

  // A packet of at least one byte holds at most 120 ms, so no file describes more than 5,760
  // samples a byte: a first granule that places the audio later than that claims ages of silence
  // (2^62 samples are three million years), a duration the file cannot hold. Within the bound
  // every position and length computed later stays far inside 64 bits.
  const std::int64_t most = common::sat_mul(common::sat_from_u64(file.size()), 5760);
  const std::int64_t start = origin.value_or(0);
  if (common::sat_add(start, common::sat_from_u64(episode->packets_end())) > most) {
    return common::fail(EpisodeError::timeline_out_of_range);
  }
  episode->set_origin(static_cast<std::uint64_t>(start));
  const auto end = static_cast<std::int64_t>(episode->packets_end());
  episode->end_sample = (largest_granule > episode->pre_skip && largest_granule < end) ? largest_granule : end;
  return std::shared_ptr<const Episode>(std::move(episode));
}

}  // namespace telv::audio
