#pragma once
// A handout's narration on this device: the backend's answer naming the file to fetch, the cues
// that tie narration time to handout blocks, and the sealed files in the exam's content store
// (the narration file, named by its own SHA-256 and shared by every account, and each account's
// metadata record per handout). Every file operation blocks, reports failure as false or none
// and prints nothing: the caller decides what the interface sees.
#include "account/backend_client.h"
#include "common/bytes.h"
#include "common/crypto.h"
#include "content/audio_index.h"
#include "platform/runtime.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::audio {

using content::AudioMeta;

// No narration file may be larger; the same bound holds for the size the backend announces.
inline constexpr std::uint64_t NARRATION_MAX_BYTES = 26'214'400;

// The backend's answer for one handout's narration.
struct AudioFetch {
  std::string handout_id;
  std::string sha256;  // 64 lower-case hex digits
  std::string url;     // "https://", signed and short-lived
  std::uint64_t bytes = 0;  // 1 ..= NARRATION_MAX_BYTES
  std::int64_t duration_ms = 0;  // above 0
  syncformat::Json cues;  // the container object, kept as it came
  std::string source_doc_hash;
  bool stale = false;
};

struct AudioFetchOutcome {
  enum class Kind { Ready, NoAudio, NotFound, Busy, Failed };
  Kind kind = Kind::Failed;
  std::optional<AudioFetch> fetch;  // Ready only
  std::string code;                 // Failed only: "malformed", the backend's code or "http_<status>"
};

AudioFetchOutcome parse_audio_fetch(const account::BackendReply& reply, std::string_view handout_id);

// A narration time in ms (at least 0) and the handout block that begins there.
struct NarrationCue {
  std::int64_t ms = 0;
  std::string block;
};

// One element of the "cues" array; none when it does not read or lies before the start.
std::optional<NarrationCue> parse_narration_cue(const syncformat::Json& element);
// The cues of a container {"cues": [...]}, sorted by time; equal times keep their order.
std::vector<NarrationCue> parse_narration_cues(const syncformat::Json& cues_value);

// Exactly 64 characters "0"-"9"/"a"-"f": the only names a narration file may have.
bool is_narration_sha256(std::string_view sha256);

// The exam's "<sha256>.opus"; none when the hash or the exam code is refused.
std::optional<std::filesystem::path> audio_file_path(const std::filesystem::path& root, std::string_view exam_code,
                                                     std::string_view sha256);
bool audio_file_exists(const std::filesystem::path& root, std::string_view exam_code, std::string_view sha256);
// audio_file_exists as one task of the blocking pool.
asio::awaitable<bool> audio_file_cached(platform::Runtime& runtime, std::filesystem::path root,
                                        std::string exam_code, std::string sha256);

bool write_audio_file(const std::filesystem::path& root, const common::Key32& key, std::string_view exam_code,
                      std::string_view sha256, common::ByteView bytes);
std::optional<common::Bytes> read_audio_file(const std::filesystem::path& root, const common::Key32& key,
                                             std::string_view exam_code, std::string_view sha256);

bool write_audio_meta(const std::filesystem::path& root, const common::Key32& key, std::string_view exam_code,
                      std::string_view user_id, std::string_view handout_id, const AudioMeta& meta);

// What the device already holds for one handout of one account.
struct CachedAudio {
  std::optional<AudioMeta> meta;            // only while its narration file exists
  std::optional<std::string> index_sha256;  // the stored index's file for the handout
};

CachedAudio check_cached_audio(const std::filesystem::path& root, const common::Key32& key,
                               std::string_view exam_code, std::string_view user_id, std::string_view handout_id);

}  // namespace telv::audio
