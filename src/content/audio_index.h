#pragma once
// The narration index of an installed exam: which handouts have a narration, the file's hash,
// its length and whether it is out of date. Fetched per exam, stored per account in the sealed
// content store, it decides which narration metadata of the account stays; a narration file
// stays while any account's metadata names it.
#include "account/account_core.h"
#include "account/backend_client.h"
#include "common/bytes.h"
#include "common/crypto.h"
#include "content/content_store.h"
#include "store/store_cache.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::content {

struct AudioIndexItem {
  std::string handout_id;
  std::string sha256;
  std::int64_t duration_ms = 0;  // above 0
  bool stale = false;
};

// None for a status outside 2xx or an enabled index without an "items" array; an empty list
// when the index is not enabled. Items that do not read, or last no time, are skipped.
std::optional<std::vector<AudioIndexItem>> parse_audio_index(const account::BackendReply& reply);

// The narration metadata of one handout, as the narration subsystem writes it.
struct AudioMeta {
  std::string sha256;
  std::int64_t duration_ms = 0;
  syncformat::Json cues;  // the container {"cues": [...]}, kept as it is
  std::optional<std::string> source_doc_hash;
};

// root/<code>/"handouts"/"audio"; none unless the code is safe.
std::optional<std::filesystem::path> exam_audio_dir(const std::filesystem::path& root, std::string_view exam_code);
// exam_audio_dir/<name>; none unless the name is safe.
std::optional<std::filesystem::path> exam_audio_file(const std::filesystem::path& root, std::string_view exam_code,
                                                     std::string_view name);
// The account's "<handout id>.meta.json"; none unless the handout id is safe and not "*.json".
std::optional<std::filesystem::path> audio_meta_path(const std::filesystem::path& root, std::string_view exam_code,
                                                     std::string_view user_id, std::string_view handout_id);

// Readers: blocking, and none on any failure.
std::optional<syncformat::Json> read_audio_index(const std::filesystem::path& root, const common::AesGcm& cipher,
                                                 std::string_view exam_code, std::string_view user_id);
std::optional<AudioMeta> read_audio_meta(const std::filesystem::path& root, const common::AesGcm& cipher,
                                         std::string_view exam_code, std::string_view user_id,
                                         std::string_view handout_id);
// Each "<handout id>.meta.json" of the account's narration directory with its record (none when
// it does not read); none when the directory cannot be listed.
std::optional<std::vector<std::pair<std::string, std::optional<AudioMeta>>>> list_audio_metas(
    const std::filesystem::path& root, const common::AesGcm& cipher, std::string_view exam_code,
    std::string_view user_id);

// Writes the account's sealed "index.json", then prunes the account's metadata the index no
// longer supports and the narration files no account's metadata names. Blocking; every failure
// ends it silently (false).
bool store_audio_index(const std::filesystem::path& root, const std::vector<AudioIndexItem>& items,
                       std::string_view exam_code, std::string_view user_id, const common::Key32& key);

// Handout id → {"durationMs", "stale"} over the exams' stored indexes, in ascending code order,
// a later exam replacing an earlier one's entry in place. Blocking.
syncformat::Json read_audio_index_status(const std::filesystem::path& root, const common::Key32& key,
                                         std::string_view user_id, const std::set<std::string>& exam_codes);

// The narration index of one exam, then the upkeep of its stored handouts. Every failure is
// swallowed.
asio::awaitable<void> refresh_handout_audio_index(std::string exam_code, std::shared_ptr<ContentStore> store,
                                                  std::shared_ptr<store::StoreCache> cache,
                                                  std::shared_ptr<account::AccountCore> core);

// "local/handout-audio-index": {handout id: {"durationMs", "stale"}} of the installed exams;
// every failure gives an empty object.
asio::awaitable<syncformat::Json> handout_audio_index_route(std::shared_ptr<ContentStore> store,
                                                            std::shared_ptr<store::StoreCache> cache,
                                                            platform::Runtime& runtime, std::string user_id);

}  // namespace telv::content
