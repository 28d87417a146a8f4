#pragma once
// Fetches the pictures that synced documents name and this device lacks: one run takes a page of
// due references, fetches them eight at a time and records each chunk's outcomes, stopping when
// the backend asks to slow down, when two chunks in a row found it unreachable, or when the
// account changes. A picture is streamed into its sealed file and committed only when its digest
// matches: no picture is ever held whole in memory.
#include "account/account_core.h"
#include "common/bytes.h"
#include "store/account_db.h"
#include "sync/engine_client.h"
#include "sync/picture_refs.h"
#include "sync/sync_app.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telv::sync {

inline constexpr std::size_t picture_chunk = 8;
inline constexpr std::int64_t picture_page_limit = 600;
inline constexpr std::uint64_t picture_default_retry_secs = 60;

struct PictureSyncRequest {
  std::filesystem::path dir;
  std::optional<PicturePosition> resume;
  std::optional<std::chrono::milliseconds> pause;  // after every chunk (first sync), none in a pass
  SyncTimer* timer = nullptr;                       // what the pause sleeps on; the runtime's own when null
  std::string user_id;
  std::function<void(std::uint64_t processed)> progress;
  std::int64_t page_limit = picture_page_limit;
  EngineHttpClient http;
  std::shared_ptr<account::AccountCore> account;
  std::shared_ptr<store::AccountDb> db;
  common::Key32 key;
};

struct PictureSyncResult {
  std::optional<std::uint64_t> retry_after_secs;
  std::optional<PicturePosition> resume;
  std::uint64_t present = 0;
  std::uint64_t dropped = 0;
  std::uint64_t failed = 0;
  std::uint64_t processed = 0;
  bool offline = false;
  bool account_changed = false;
};

// Never fails as a whole: a page that cannot be read is an empty run.
asio::awaitable<PictureSyncResult> sync_pictures(PictureSyncRequest request);

// One reference: present without a request when the sealed file already matches `sha`.
asio::awaitable<PictureOutcome> fetch_picture(std::filesystem::path dir, std::string store, std::string path,
                                              std::string sha, common::Key32 key, EngineHttpClient http,
                                              std::shared_ptr<account::AccountCore> account);

}  // namespace telv::sync
