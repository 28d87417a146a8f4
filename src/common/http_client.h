#pragma once
// The program's one HTTP client, over libcurl: TLS against the system trust store (or a CA file
// that tests set), a total time-out per request, proxies from libcurl's standard environment
// settings, and bodies either collected whole under a size cap or streamed piece by piece.
// Every call blocks its thread; async callers run it on the blocking pool. Header values and
// URLs are checked before anything is sent, because libcurl passes CR and LF through.
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::common {

// Why a request produced no response, or why its body ended early. The wire text of each kind
// is in the table in http_client.cpp.
enum class HttpError {
  invalid_request,  // a URL or header was refused before sending
  resolve,          // the host name did not resolve
  connect,          // no connection
  tls,              // the TLS handshake or the peer's certificate failed
  timeout,          // the request's time-out passed
  too_large,        // the body went over the request's cap
  aborted,          // the caller stopped the transfer
  transport,        // any other failure of the connection
};
std::string_view to_code(HttpError e);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::optional<std::string> body;  // sent as is; the caller names its content type
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // For `open_stream` only: bounds the wait for the response head instead, and the transfer then
  // runs without a total time-out; the reader bounds each piece with `HttpStream::next_for`.
  std::optional<std::chrono::milliseconds> head_timeout;
  // The most body bytes the caller accepts; more ends the transfer with `too_large`.
  std::size_t max_body = std::size_t{64} << 20;
  // A transfer that stops moving (less than one byte a second, head or body, for this long)
  // ends with `timeout`: long downloads set it, so that a peer gone silent does not hold them
  // until their whole time-out.
  std::optional<std::chrono::seconds> stall_timeout;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // of the final response, names as received
  std::string body;
  // Set when the body could not be read to its end after the headers arrived.
  std::optional<HttpError> body_error;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Receives a streamed response: `on_headers` once when the status and headers are in, then
// `on_data` for each piece of the body. Returning false from either stops the transfer.
struct HttpSink {
  std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& headers)> on_headers;
  std::function<bool(std::string_view piece)> on_data;
};

// A response whose body is still arriving; the transfer runs on its own thread.
class HttpStream {
 public:
  struct State;
  explicit HttpStream(std::shared_ptr<State> state);
  ~HttpStream();  // stops the transfer and waits for its thread
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  std::uint16_t status() const;
  const std::vector<HttpHeader>& headers() const;
  // Blocks until the status and headers are in, at most `wait` when given (then `timeout`). An
  // `abort` meanwhile ends the wait at once with `aborted`; so does the transfer's failure, with
  // its error.
  Result<void, HttpError> wait_head(std::optional<std::chrono::milliseconds> wait);
  // Blocks for the next piece of the body: a piece, nothing at the clean end, or the error that
  // ended the transfer early.
  Result<std::optional<std::string>, HttpError> next();
  // Like `next`, but gives up after `wait` and returns an empty piece.
  Result<std::optional<std::string>, HttpError> next_for(std::chrono::milliseconds wait);
  // Stops the transfer from any thread; a blocked `next` returns `aborted`.
  void abort();

 private:
  std::shared_ptr<State> state_;
};

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};
  // Trusted instead of the system store when set (tests with a generated CA).
  std::optional<std::filesystem::path> ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientConfig& config() const { return config_; }

  // Sends and collects the whole body. An error means no response headers arrived; a failure
  // while reading the body comes back as a response with `body_error` set.
  Result<HttpResponse, HttpError> send(const HttpRequest& request) const;

  // Sends and hands the response to `sink` as it arrives. The result is the status, or the
  // error that ended the transfer (`aborted` when the sink stopped it).
  Result<std::uint16_t, HttpError> send_streaming(const HttpRequest& request, HttpSink& sink) const;

  // Sends and returns as soon as the response headers are in; the body is read from the stream.
  Result<std::unique_ptr<HttpStream>, HttpError> open_stream(const HttpRequest& request) const;
  // Sends and returns at once, before the response head: the caller waits for it with
  // `HttpStream::wait_head`, and can `abort` the stream from another thread meanwhile.
  Result<std::unique_ptr<HttpStream>, HttpError> start_stream(const HttpRequest& request) const;

  // Checks a request the way sending does, without sending it.
  static Result<void, HttpError> validate(const HttpRequest& request);

  // Ends every transfer running now, streams included, within moments: each fails `aborted`.
  // Transfers started afterwards run as usual. Sign-out uses it so that nothing of the ended
  // session keeps downloading.
  void cancel_running() const;
  // Ends every transfer as `cancel_running` does and refuses all later ones (`aborted`): the
  // program is ending and must not wait for a stalled peer.
  void close() const;
  // `close` for every client of the process, those made later included: the program is ending,
  // and no transfer of any client (the account's, the updater's, a sync pass's) may hold it.
  static void close_every_client();

  struct Cancel;
  struct Transfer;

 private:
  std::optional<HttpError> run_pooled(const HttpRequest& request, HttpSink& sink, Transfer& t) const;

  struct Pool;
  HttpClientConfig config_;
  std::unique_ptr<Pool> pool_;
  std::shared_ptr<Cancel> cancel_;
};

// A header name: one or more token characters. A header value: no control characters other
// than horizontal tab, no DEL. A URL: "http" or "https", no control characters or spaces.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
bool is_valid_http_url(std::string_view url);

}  // namespace telv::common
