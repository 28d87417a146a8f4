/*
 * Fetches a narration over HTTP into memory and returns it only when both size and SHA-256 match
 * what the caller expects. The blocking function sorts the answer's status into failure kinds,
 * gathers the body piece by piece while counting, and hashes it at the end. The coroutine runs
 * that function on the blocking pool and passes its result on.
 */
#include "audio/narration_download.h"

#include "audio/narration_files.h"
#include "common/crypto.h"
#include "common/encoding.h"

#include <charconv>

namespace telv::audio {

namespace {

using Error = NarrationDownloadError;

// An exact length announced by the answer, when it reads as one.
std::optional<std::uint64_t> announced_length(const common::HttpStream& stream) {
  for (const auto& h : stream.headers()) {
    // "content-length" has 14 characters, so names of another length are skipped without being
    // lowered.
    if (h.name.size() != 14) continue;
    std::string lower;
    for (char c : h.name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "content-length") continue;
    std::uint64_t n = 0;
    const char* first = h.value.data();
    const char* last = first + h.value.size();
    while (first != last && (*first == ' ' || *first == '\t')) ++first;
    while (last != first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    const auto [end, ec] = std::from_chars(first, last, n);
    // The number must fill the whole trimmed value: "12" is read as 12, while "12, 12" stops at
    // the comma and gives none.
    if (ec == std::errc() && end == last && first != last) return n;
    // A length past 64 bits is above any limit too.
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

common::Result<common::Bytes, NarrationDownloadError> download_narration_blocking(
    const common::HttpClient& http, const std::string& url, std::uint64_t expected_bytes,
    const std::string& expected_sha256, const NarrationProgress& progress, NarrationDownloadLimits limits) {
  common::HttpRequest request;
  request.url = url;
  request.head_timeout = limits.head;
  // The client refuses a longer announced body before reading it, as too large, whatever the cap.
  request.max_body = static_cast<std::size_t>(NARRATION_MAX_BYTES);
  auto opened = http.open_stream(request);
  if (!opened) return common::fail(opened.error() == common::HttpError::too_large ? Error::TooLarge : Error::Offline);
  common::HttpStream& stream = **opened;
  const std::uint16_t status = stream.status();
  if (status == 400 || status == 401 || status == 403) return common::fail(Error::Refused);
  if (status == 404 || status == 410) return common::fail(Error::Gone);
  if (status < 200 || status > 299) return common::fail(Error::Offline);
  // A missing or unreadable length passes here; the count in the loop below still holds the limit.
  if (const auto length = announced_length(stream); length && *length > NARRATION_MAX_BYTES) {
    return common::fail(Error::TooLarge);
  }

  common::Bytes body;
  // The smaller of the two sizes bounds the allocation made before a single byte has arrived.
  body.reserve(static_cast<std::size_t>(std::min(expected_bytes, NARRATION_MAX_BYTES)));
  std::uint64_t received = 0;
  for (;;) {
    auto piece = stream.next_for(limits.piece);
    if (!piece) return common::fail(piece.error() == common::HttpError::too_large ? Error::TooLarge : Error::Offline);
    // An empty optional marks the end of the body, unlike an empty piece, which fails below.
    if (!*piece) break;
    // The stream hands out no empty piece but on a wait that ran out.
    if ((*piece)->empty()) return common::fail(Error::Offline);
    const std::uint64_t n = (*piece)->size();
    // Checked before copying: with 1000 bytes expected and 900 received, a piece of 200 ends the
    // transfer and `body` stays at 900.
    if (received + n > NARRATION_MAX_BYTES || received + n > expected_bytes) return common::fail(Error::TooLarge);
    const auto bytes = common::as_bytes(**piece);
    body.insert(body.end(), bytes.begin(), bytes.end());
    received += n;
    if (progress) progress(received, expected_bytes);
  }
  // The loop has already refused a longer body, so a difference here means it ended early.
  if (received != expected_bytes) return common::fail(Error::Offline);
  const auto digest = common::sha256(body);
  // Compared as text, so the expected hash must be in lower-case hex.
  if (common::hex_lower(digest) != expected_sha256) return common::fail(Error::Mismatch);
  return body;
}

asio::awaitable<common::Result<common::Bytes, NarrationDownloadError>> download_narration(
    account::AccountCore& core, std::string url, std::uint64_t expected_bytes, std::string expected_sha256,
    NarrationProgress progress, NarrationDownloadLimits limits) {
  const std::shared_ptr<const common::HttpClient> http = core.http;
  // The lambda refers to this coroutine's own parameters and `http`, so the frame must outlive the
  // blocking work; it is awaited here for that reason.
  auto downloading = core.runtime.spawn_blocking([&] {
    return download_narration_blocking(*http, url, expected_bytes, expected_sha256, progress, limits);
  });
  co_return co_await std::move(downloading);
}

}  // namespace telv::audio
