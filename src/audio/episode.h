#pragma once
// A narration file checked and split into its Opus packets on the 48 kHz sample timeline. Nothing
// is decoded to sound here: the player decodes the packets while it plays.
#include "common/bytes.h"
#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace telv::audio {

// Why a file is not a playable narration. Each code has one fixed text (`to_text`).
enum class EpisodeError {
  no_audio,
  truncated_page,
  not_an_ogg_page,
  more_than_one_stream,
  broken_packet,
  no_opus_head,
  unsupported_version,
  unsupported_channel_mapping,
  no_opus_tags,
  // The first granule puts the audio later on the timeline than the audio itself lasts: a
  // duration no file of this size holds.
  timeline_out_of_range,
};
std::string_view to_text(EpisodeError e);

// One packet as the player reads it: its bytes inside the episode and its place on the timeline.
struct EpisodePacket {
  common::ByteView bytes;
  std::uint64_t start = 0;    // timeline position of the packet's first sample
  std::uint64_t samples = 0;  // length at 48000 Hz, above 0
};

// Immutable once built; the application and the player thread share it by reference. The
// packets lie back to back in one store, their lengths in a second one as variable-length
// numbers, with a checkpoint every `checkpoint_every` packets: an episode costs about its file's
// size whatever its packets, where a record per packet would cost tens of bytes for each
// one-byte packet. A packet's length in samples is read again from its first bytes when needed.
class Episode {
 public:
  static constexpr std::size_t checkpoint_every = 64;

  std::uint16_t pre_skip = 0;
  std::int64_t end_sample = 0;  // where the audible signal ends
  float gain_db = 0.0f;
  std::uint8_t channels = 1;  // as declared; playback always mixes down to one

  // The audible length in samples: end_sample - pre_skip, at least 0.
  std::int64_t length() const;

  std::size_t packet_count() const { return count_; }
  // Packet `i` (below packet_count), found from the checkpoint before it.
  EpisodePacket packet(std::size_t i) const;
  // The last packet starting at or before timeline position `at`, else the first.
  std::size_t packet_at(std::uint64_t at) const;
  // The timeline position just past the last packet.
  std::uint64_t packets_end() const { return origin_ + total_; }
  // Bytes held for the packets (store capacities included).
  std::size_t memory_bytes() const;

  // Reads packets in order from any one of them, without going back to a checkpoint each time.
  class Reader {
   public:
    Reader(const Episode& e, std::size_t first);
    bool done() const { return index_ >= e_->count_; }
    std::size_t index() const { return index_; }
    EpisodePacket next();  // only while not done

   private:
    const Episode* e_;
    std::size_t index_ = 0;
    std::size_t data_at_ = 0;
    std::size_t length_at_ = 0;
    std::uint64_t start_ = 0;  // from the origin
  };

  // Building. The timeline starts at `origin` (which may be set once the packets are in); each
  // packet follows the one before. `samples` must be what `opus_packet_sample_counts` gives for
  // the bytes, and above 0.
  void reserve(std::size_t packets, std::size_t packet_bytes, std::size_t length_bytes);
  void add_packet(common::ByteView bytes, std::uint64_t samples);
  void set_origin(std::uint64_t origin) { origin_ = origin; }
  std::uint64_t origin() const { return origin_; }
  // A packet may arrive in parts (it spans pages): its bytes are appended as they come and it is
  // then closed, or dropped when it holds no audio.
  void append_open(common::ByteView part);
  common::ByteView open_bytes() const;
  void close_open(std::uint64_t samples);
  void drop_open();

 private:
  struct Checkpoint {
    std::uint64_t data_at = 0;
    std::uint64_t length_at = 0;
    std::uint64_t start = 0;  // from the origin
  };
  common::Bytes data_;     // the packets' bytes, back to back
  common::Bytes lengths_;  // each packet's byte length, LEB128
  std::vector<Checkpoint> checkpoints_;
  std::size_t count_ = 0;
  std::size_t open_at_ = 0;  // where the packet being built begins in `data_`
  std::uint64_t origin_ = 0;
  std::uint64_t total_ = 0;  // samples of every packet
};

common::Result<std::shared_ptr<const Episode>, EpisodeError> decode_episode(common::ByteView file);

// Each packet's sample count at 48000 Hz; 0 for an empty or invalid packet.
std::vector<std::uint64_t> opus_packet_sample_counts(std::span<const common::Bytes> packets);
std::uint64_t opus_packet_sample_count(common::ByteView packet);

}  // namespace telv::audio
