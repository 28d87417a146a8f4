#pragma once
// The download of one blob by its id: the backend hands out a signed storage address, and the
// bytes come from there with no backend header. Used by pull for long texts and by picture sync
// for files; a blob that the backend holds but cannot serve whole and intact is "unavailable",
// a state that backs off rather than retrying at once.
#include "account/account_core.h"
#include "common/bytes.h"
#include "common/result.h"
#include "sync/engine_client.h"
#include "sync/sync_api_error.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace telv::sync {

// The largest blob accepted (20 MiB), refused before its body is read when the reply says so.
inline constexpr std::uint64_t blob_max_bytes = 20'971'520;
inline constexpr std::chrono::milliseconds blob_get_timeout{60'000};

// The success of a download: the bytes, or the blob is gone, or it cannot be used.
struct BlobFetch {
  enum class Kind { bytes, missing, unavailable } kind = Kind::missing;
  common::Bytes bytes;  // Kind::bytes only; empty when the body went to a sink
  std::uint64_t size = 0;  // Kind::bytes: the body's length
};

// Where a streamed download's body goes piece by piece; false stops the transfer (a failure).
using BlobSink = std::function<bool(std::string_view piece)>;

// Asks for the blob's address, GETs it and checks its digest.
asio::awaitable<common::Result<BlobFetch, SyncApiError>> blobs_download(std::string sha, const EngineHttpClient& http,
                                                                        account::AccountCore& account);

// The same download with the body handed to `sink` as it arrives and never held; Kind::bytes
// (with `bytes` empty) only when the whole body arrived and its digest is `sha`. A transfer the
// sink stopped is offline.
asio::awaitable<common::Result<BlobFetch, SyncApiError>> blobs_download_streamed(std::string sha,
                                                                                 const EngineHttpClient& http,
                                                                                 account::AccountCore& account,
                                                                                 BlobSink sink);

}  // namespace telv::sync
