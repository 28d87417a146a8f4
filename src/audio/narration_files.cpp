/*
 * Reads the backend's answer about a narration, parses its cues, and keeps audio and metadata as
 * sealed files below a root directory. An audio file is named by its SHA-256, so a path exists
 * only for a well-formed hash. Metadata is stored per exam, user and handout and refers to the
 * audio by that hash; `check_cached_audio` follows this link and also looks the handout up in the
 * index. Refused input and failed file access come back as none, false or a failure kind.
 */
#include "audio/narration_files.h"

#include "vault/sealed_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telv::audio {

using syncformat::Json;
namespace fs = std::filesystem;

namespace {

// A missing member and one that is not a string both give none.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number in 0..=u64 max; a negative or fractional value is none.
std::optional<std::uint64_t> whole_u64(const Json& value) {
  // The unsigned case must come first: `is_number_integer` is true for unsigned values as well,
  // and one above the signed maximum would not survive the read as `int64_t`.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<AudioFetch> read_fetch(const Json& body, std::string_view handout_id) {
  if (!body.is_object()) return std::nullopt;
  AudioFetch f;
  auto id = text_member(body, "handoutId");
  auto sha = text_member(body, "sha256");
  auto url = text_member(body, "url");
  // The id must be the one asked for, so an answer about another handout is refused even if it is
  // otherwise complete.
  if (!id || !sha || !url || *id != handout_id || !is_narration_sha256(*sha)) return std::nullopt;
  if (url->size() < 8 || !url->starts_with("https://")) return std::nullopt;
  const auto duration = body.find("durationMs");
  const auto ms = duration == body.end() ? std::nullopt : account::json_exact_i64(*duration);
  if (!ms || *ms <= 0) return std::nullopt;
  const auto size = body.find("bytes");
  const auto bytes = size == body.end() ? std::nullopt : whole_u64(*size);
  // Keeps the announced size within the limit that the download also enforces; an empty file is
  // refused here.
  if (!bytes || *bytes < 1 || *bytes > NARRATION_MAX_BYTES) return std::nullopt;
  const auto cues = body.find("cues");
  if (cues == body.end() || !cues->is_object()) return std::nullopt;
  f.handout_id = std::move(*id);
  f.sha256 = std::move(*sha);
  f.url = std::move(*url);
  f.bytes = *bytes;
  f.duration_ms = *ms;
  f.cues = *cues;
  // This member and `stale` are optional: when absent or of the wrong type they become "" and
  // false, where a bad required field refuses the whole answer.
  f.source_doc_hash = text_member(body, "sourceDocHash").value_or("");
  const auto stale = body.find("stale");
  f.stale = stale != body.end() && stale->is_boolean() && stale->get<bool>();
  return f;
}

bool write_sealed(const common::Key32& key, const fs::path& path, common::ByteView bytes) {
  std::error_code ec;
  // A directory that already exists sets no error, so repeated writes pass.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  return vault::vault_write_sealed(common::AesGcm(key), path, bytes).has_value();
}

}  // namespace

AudioFetchOutcome parse_audio_fetch(const account::BackendReply& reply, std::string_view handout_id) {
  using Kind = AudioFetchOutcome::Kind;
  if (reply.status < 200 || reply.status > 299) {
    const auto code = account::json_get_string(reply.body, "error");
    // A 404 has two meanings: the error code "no_audio" gives `NoAudio`, and any other code, or
    // none, gives `NotFound`.
    if (reply.status == 404) return {code == "no_audio" ? Kind::NoAudio : Kind::NotFound, std::nullopt, {}};
    if (reply.status == 429 || reply.status == 503) return {Kind::Busy, std::nullopt, {}};
    // Without an error code in the body the status stands in for it: 500 becomes "http_500".
    return {Kind::Failed, std::nullopt, code.value_or("http_" + std::to_string(reply.status))};
  }
  auto fetch = read_fetch(reply.body, handout_id);
  if (!fetch) return {Kind::Failed, std::nullopt, "malformed"};
  return {Kind::Ready, std::move(fetch), {}};
}

std::optional<NarrationCue> parse_narration_cue(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto t = element.find("t");
  if (t == element.end() || !t->is_number()) return std::nullopt;
  auto block = text_member(element, "block");
  if (!block) return std::nullopt;
  // Halves round away from zero; -0.4 ms rounds to zero and is kept as the start.
  const double ms = std::round(t->get<double>() * 1000.0);
  std::int64_t whole = 0;
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(ms)) {
    whole = 0;
  } else if (ms < 0) {
    // A time of -0.002 s becomes -2 ms, and the cue is dropped.
    return std::nullopt;
  } else if (ms >= 9223372036854775808.0) {
    // The bound is 2^63, one above the largest `int64_t`. From there on the cast would be
    // undefined, so the value is clamped.
    whole = std::numeric_limits<std::int64_t>::max();
  } else {
    whole = static_cast<std::int64_t>(ms);
  }
  return NarrationCue{whole, std::move(*block)};
}

std::vector<NarrationCue> parse_narration_cues(const Json& cues_value) {
  std::vector<NarrationCue> out;
  // The argument is the object that wraps the list, as in {"cues": [...]}; a bare array gives no
  // cues.
  if (!cues_value.is_object()) return out;
  const auto list = cues_value.find("cues");
  if (list == cues_value.end() || !list->is_array()) return out;
  for (const auto& e : *list) {
    // A malformed element is left out on its own and the remaining cues are kept.
    if (auto cue = parse_narration_cue(e)) out.push_back(std::move(*cue));
  }
  // Stable, so cues at the same millisecond keep the order in which they were listed.
  std::stable_sort(out.begin(), out.end(), [](const NarrationCue& a, const NarrationCue& b) { return a.ms < b.ms; });
  return out;
}

// Upper-case digits are refused, so one hash has one spelling and one file name, and no path
// separator can get into that name.
bool is_narration_sha256(std::string_view sha256) {
  return sha256.size() == 64 &&
         std::all_of(sha256.begin(), sha256.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<fs::path> audio_file_path(const fs::path& root, std::string_view exam_code, std::string_view sha256) {
  if (!is_narration_sha256(sha256)) return std::nullopt;
  return content::exam_audio_file(root, exam_code, std::string(sha256) + ".opus");
}

bool audio_file_exists(const fs::path& root, std::string_view exam_code, std::string_view sha256) {
  const auto path = audio_file_path(root, exam_code, sha256);
  if (!path) return false;
  std::error_code ec;
  // With the error code overload a failed lookup reads as absent instead of throwing. Only
  // presence is tested; the seal is not opened.
  return fs::exists(*path, ec);
}

asio::awaitable<bool> audio_file_cached(platform::Runtime& runtime, fs::path root, std::string exam_code,
                                        std::string sha256) {
  // The captured references point to parameters held in the coroutine's frame, which must last
  // until the check is done.
  auto checking = runtime.spawn_blocking([&root, &exam_code, &sha256] { return audio_file_exists(root, exam_code, sha256); });
  co_return co_await std::move(checking);
}

// The bytes are not hashed here, so the caller must pass the ones that belong to `sha256`.
bool write_audio_file(const fs::path& root, const common::Key32& key, std::string_view exam_code,
                      std::string_view sha256, common::ByteView bytes) {
  const auto path = audio_file_path(root, exam_code, sha256);
  return path && write_sealed(key, *path, bytes);
}

std::optional<common::Bytes> read_audio_file(const fs::path& root, const common::Key32& key,
                                             std::string_view exam_code, std::string_view sha256) {
  const auto path = audio_file_path(root, exam_code, sha256);
  if (!path) return std::nullopt;
  auto bytes = vault::vault_read_sealed(common::AesGcm(key), *path);
  // A file that is absent and one that cannot be unsealed look the same to the caller.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool write_audio_meta(const fs::path& root, const common::Key32& key, std::string_view exam_code,
                      std::string_view user_id, std::string_view handout_id, const AudioMeta& meta) {
  const auto path = content::audio_meta_path(root, exam_code, user_id, handout_id);
  if (!path) return false;
  const Json record{{"sha256", meta.sha256},
                    {"durationMs", meta.duration_ms},
                    {"cues", meta.cues},
                    {"sourceDocHash", meta.source_doc_hash.value_or("")}};
  // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would throw
  // instead.
  const std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  return write_sealed(key, *path, common::as_bytes(text));
}

CachedAudio check_cached_audio(const fs::path& root, const common::Key32& key, std::string_view exam_code,
                               std::string_view user_id, std::string_view handout_id) {
  const common::AesGcm cipher(key);
  CachedAudio out;
  out.meta = content::read_audio_meta(root, cipher, exam_code, user_id, handout_id);
  // Metadata whose audio file is gone counts as not cached; the record on disk is left as it is.
  if (out.meta && !audio_file_exists(root, exam_code, out.meta->sha256)) out.meta.reset();
  const auto index = content::read_audio_index(root, cipher, exam_code, user_id);
  if (index && index->is_array()) {
    for (const auto& e : *index) {
      // A missing or non-string id is none, which never equals the handout's id, so such entries
      // are passed over.
      if (!e.is_object() || text_member(e, "handoutId") != handout_id) continue;
      // The first matching entry decides, even when it has no hash. This value is independent of
      // `meta`, so the two hashes can differ.
      out.index_sha256 = text_member(e, "sha256");
      break;
    }
  }
  return out;
}

}  // namespace telv::audio
