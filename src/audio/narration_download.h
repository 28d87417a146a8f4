#pragma once
// The transfer of a narration file from the signed address the backend handed out. The wait for
// the answer head and for every piece of the body is bounded, the transfer as a whole is not: a
// slow line that keeps delivering finishes. The bytes are accepted only at the announced size
// and hash, and the failure kinds keep an expired address, a connection problem and a bad file
// apart.
#include "account/account_core.h"
#include "common/bytes.h"
#include "common/http_client.h"
#include "common/result.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace telv::audio {

enum class NarrationDownloadError {
  Refused,   // 400, 401, 403: the address has expired or was refused
  Gone,      // 404, 410
  Offline,   // no head in time, a transport failure, another status, a stalled or short body
  TooLarge,  // above the announced size or the narration limit
  Mismatch,  // the bytes are not the announced file
};

struct NarrationDownloadLimits {
  std::chrono::milliseconds head{30'000};
  std::chrono::milliseconds piece{30'000};
};

// Called after every piece with the bytes received so far and the announced size, on the
// thread that reads the transfer.
using NarrationProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Blocking: runs on the blocking pool.
common::Result<common::Bytes, NarrationDownloadError> download_narration_blocking(
    const common::HttpClient& http, const std::string& url, std::uint64_t expected_bytes,
    const std::string& expected_sha256, const NarrationProgress& progress, NarrationDownloadLimits limits = {});

// On the account core's HTTP client (its proxy and trust settings), with none of the backend's
// headers: the address carries its own signature.
asio::awaitable<common::Result<common::Bytes, NarrationDownloadError>> download_narration(
    account::AccountCore& core, std::string url, std::uint64_t expected_bytes, std::string expected_sha256,
    NarrationProgress progress, NarrationDownloadLimits limits = {});

}  // namespace telv::audio
