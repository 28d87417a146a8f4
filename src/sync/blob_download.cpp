/*
 * Fetches one blob by its SHA-256 in two steps: a post to the backend yields a signed https
 * address, then a GET on the blocking pool reads the body, which counts as bytes only when its
 * digest equals the id asked for. Both entry points share the address step and the mapping of a
 * finished GET to an outcome; they differ in whether the body is held in memory or passed on in
 * pieces. What is known about the blob itself comes back as a successful BlobFetch, while
 * transport trouble, bad replies and unclassified statuses are SyncApiError failures.
 */
#include "sync/blob_download.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "content/signed_get.h"
#include "syncformat/blob_refs.h"

#include <memory>
#include <optional>
#include <variant>

namespace telv::sync {
namespace {

using Outcome = common::Result<BlobFetch, SyncApiError>;

BlobFetch settled(BlobFetch::Kind kind) {
  BlobFetch f;
  f.kind = kind;
  return f;
}

// An absent code equals none of these, because an empty optional compares unequal to a string.
bool is_unavailable_code(const std::optional<std::string>& code) {
  return code == "blob_corrupt" || code == "blob_get_failed" || code == "blob_too_large";
}

// The signed address of the blob, or how the request for it settled the download already.
asio::awaitable<common::Result<std::variant<std::string, BlobFetch>, SyncApiError>> blob_address(
    const std::string& sha, const EngineHttpClient& http, account::AccountCore& account) {
  using Address = std::variant<std::string, BlobFetch>;
  auto posting = engine_post(account, http, "/v1/premium-blobs-download", Json{{"sha256", sha}});
  auto reply = co_await std::move(posting);
  if (!reply) {
    const SyncApiError& e = reply.error();
    if (e.kind == SyncApiError::Kind::http) {
      // Any 404 settles as missing, whatever its code, but 403 and 413 need a known one: 403 with
      // "blob_corrupt" is unavailable, 403 without a code falls through and is returned as the
      // failure it was.
      if (e.http.status == 404) co_return Address(settled(BlobFetch::Kind::missing));
      if ((e.http.status == 403 || e.http.status == 413) && is_unavailable_code(e.http.code)) {
        co_return Address(settled(BlobFetch::Kind::unavailable));
      }
    }
    co_return common::fail(reply.error());
  }
  // The address is fetched as given, so only a TLS address of some length is taken from a reply.
  const std::optional<Json>& body = reply->body;
  if (!body || !body->is_object()) co_return common::fail(SyncApiError::bad_reply());
  const auto it = body->find("url");
  if (it == body->end() || !it->is_string()) co_return common::fail(SyncApiError::bad_reply());
  std::string url = it->get<std::string>();
  if (url.size() < 8 || !url.starts_with("https://")) co_return common::fail(SyncApiError::bad_reply());
  co_return Address(std::move(url));
}

// How a finished GET ends the download, the digest aside: nothing when its body is whole.
std::optional<Outcome> get_outcome(const content::SignedGet& got) {
  using Kind = content::SignedGet::Kind;
  switch (got.kind) {
    case Kind::fetched: return std::nullopt;
    case Kind::too_large: return Outcome(settled(BlobFetch::Kind::unavailable));
    case Kind::transport: return Outcome(common::fail(SyncApiError::offline()));
    case Kind::refused: break;
  }
  // Just the refused kind gets here. A 404 from storage means unavailable, not missing, since the
  // backend did hand out an address for the blob; a status such as 500 becomes an http failure
  // with the code "blob_get_failed".
  if (got.status == 403 || got.status == 404) return Outcome(settled(BlobFetch::Kind::unavailable));
  return Outcome(common::fail(
      SyncApiError::http_failure(HttpFailure{got.status, std::string("blob_get_failed"), std::nullopt, std::nullopt})));
}

}  // namespace

asio::awaitable<common::Result<BlobFetch, SyncApiError>> blobs_download(std::string sha, const EngineHttpClient& http,
                                                                        account::AccountCore& account) {
  auto addressing = blob_address(sha, http, account);
  auto address = co_await std::move(addressing);
  if (!address) co_return common::fail(std::move(address.error()));
  // The backend's reply has already decided the download, so no GET is made.
  if (auto* done = std::get_if<BlobFetch>(&*address)) co_return std::move(*done);
  // The pool task takes its own reference, so the client lives until the GET is over.
  std::shared_ptr<const common::HttpClient> client = http.http;
  auto getting = account.runtime.spawn_blocking([client, url = std::get<std::string>(*address)] {
    return content::signed_get(*client, url, blob_get_timeout, blob_max_bytes);
  });
  content::SignedGet got = co_await std::move(getting);
  if (auto end = get_outcome(got)) co_return std::move(*end);
  if (syncformat::sha256_hex(common::ByteView(got.body)) != sha) co_return settled(BlobFetch::Kind::unavailable);
  BlobFetch f;
  f.kind = BlobFetch::Kind::bytes;
  // Read before the move below, after which the length of got.body can't be relied on.
  f.size = got.body.size();
  f.bytes = std::move(got.body);
  co_return f;
}

asio::awaitable<common::Result<BlobFetch, SyncApiError>> blobs_download_streamed(std::string sha,
                                                                                 const EngineHttpClient& http,
                                                                                 account::AccountCore& account,
                                                                                 BlobSink sink) {
  auto addressing = blob_address(sha, http, account);
  auto address = co_await std::move(addressing);
  if (!address) co_return common::fail(std::move(address.error()));
  if (auto* done = std::get_if<BlobFetch>(&*address)) co_return std::move(*done);
  struct Digest {
    common::Sha256 hash;
    std::uint64_t size = 0;
  };
  // Shared with the pool task, which adds to it piece by piece; it is read here after the await
  // has returned, so the two sides don't touch it at once and no lock is needed.
  auto digest = std::make_shared<Digest>();
  std::shared_ptr<const common::HttpClient> client = http.http;
  auto getting = account.runtime.spawn_blocking([client, url = std::get<std::string>(*address), digest, &sink] {
    return content::signed_get_streamed(*client, url, blob_get_timeout, blob_max_bytes, [&](std::string_view piece) {
      // Hash and size take in the piece before the sink does, and the sink's answer decides
      // whether the transfer goes on.
      digest->hash.update(common::as_bytes(piece));
      digest->size += piece.size();
      return sink(piece);
    });
  });
  content::SignedGet got = co_await std::move(getting);
  // Comes before the digest is finished, so a transfer that was cut short is reported by its own
  // cause and not as a mismatch.
  if (auto end = get_outcome(got)) co_return std::move(*end);
  const auto d = digest->hash.finish();
  // By now the sink has been given the whole body, so whatever it stored must stay provisional
  // until the caller sees Kind::bytes.
  if (common::hex_lower(common::ByteView(d.data(), d.size())) != sha) co_return settled(BlobFetch::Kind::unavailable);
  BlobFetch f;
  f.kind = BlobFetch::Kind::bytes;
  f.size = digest->size;
  co_return f;
}

}  // namespace telv::sync
