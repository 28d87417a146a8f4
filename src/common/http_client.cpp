/*
 * Runs HTTP requests over libcurl, either to completion on the calling thread or as a stream that
 * a worker thread fills and a reader empties. Both ways validate the request, then perform
 * configures an easy handle and drive loops on its multi handle, while callbacks record progress
 * and any reason for stopping in the Transfer. Blocking calls borrow handles from the client's
 * pool; each stream makes and frees its own. Cancelling changes a flag or the epoch first and
 * wakes the registered multi handles afterwards, so a woken transfer finds the change.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace telv::common {

std::string_view to_code(HttpError e) {
  switch (e) {
    case HttpError::invalid_request: return "invalid_request";
    case HttpError::resolve: return "resolve";
    case HttpError::connect: return "connect";
    case HttpError::tls: return "tls";
    case HttpError::timeout: return "timeout";
    case HttpError::too_large: return "too_large";
    case HttpError::aborted: return "aborted";
    case HttpError::transport: return "transport";
  }
  return "transport";
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// call_once makes threads that arrive together wait until the one initialisation is done. Both the
// client's constructor and the URL check call this, since a URL can be checked before a client
// exists.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError error_from_curl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::resolve;
    case CURLE_COULDNT_CONNECT: return HttpError::connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpError::tls;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::aborted;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::invalid_request;
    default: return HttpError::transport;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

// What ends running transfers from another thread: an epoch that `cancel_running` raises, a
// closed flag, and the multi handles of the transfers running now, woken out of their wait.
struct HttpClient::Cancel {
  // Compared with the value a Transfer took at its start: raising it from 4 to 5 ends the
  // transfers that hold 4, while one that starts afterwards holds 5 and runs.
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<bool> closed{false};
  std::mutex mu;
  std::set<CURLM*> active;

  void wake_all() {
    // The lock keeps each handle valid while it is woken: drive takes a handle out of the set
    // under the same mutex before the handle can be pooled or freed.
    std::lock_guard l(mu);
    for (CURLM* m : active) curl_multi_wakeup(m);
  }
};

namespace {

using Cancel = HttpClient::Cancel;

// Every transfer of the process, for `close_every_client`. Never destroyed: a transfer may still
// be ending while the program's static objects go.
struct EveryClient {
  std::atomic<bool> closed{false};
  std::mutex mu;
  std::set<CURLM*> active;
};

EveryClient& every_client() {
  static auto* every = new EveryClient;
  return *every;
}

}  // namespace

// One transfer's callbacks and what they learned.
struct HttpClient::Transfer {
  HttpSink* sink = nullptr;
  const std::atomic<bool>* abort = nullptr;
  Cancel* cancel = nullptr;
  std::uint64_t epoch = 0;  // the cancel epoch when the transfer began
  std::size_t max_body = 0;
  bool head_only = false;  // a HEAD request: a Content-Length announces no body
  std::size_t received = 0;
  bool headers_done = false;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::optional<HttpError> stop_reason;  // set when a callback ended the transfer
  CURL* easy = nullptr;

  bool announced_past_cap() const {
    if (head_only || status == 204 || status == 304) return false;
    for (const auto& h : headers) {
      if (h.name.size() != 14 || !iequals(h.name, "content-length")) continue;
      std::uint64_t n = 0;
      const auto r = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
      // The first Content-Length decides. With max_body at 1000, "1000" is within the cap and
      // "1001" is past it, as is a number too large for 64 bits. Text that is not a number
      // announces nothing, and on_write still counts the bytes as they arrive.
      return r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && n > max_body);
    }
    return false;
  }

  bool cancelled() const {
    if (abort != nullptr && abort->load()) return true;
    if (every_client().closed.load()) return true;
    return cancel != nullptr && (cancel->closed.load() || cancel->epoch.load() != epoch);
  }
};

namespace {

using Transfer = HttpClient::Transfer;

// libcurl hands over one header line per call. Lines collect in headers until the blank line ends
// the block; only then is the status fixed, the cap checked and the sink told. Returning a count
// other than len makes libcurl end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response begins (after 1xx ones)
    t->headers.clear();
    return len;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;  // an interim response; the real one follows
    t->status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
    t->headers_done = true;
    // A body announced past the cap is refused before any of it arrives.
    if (t->announced_past_cap()) {
      t->stop_reason = HttpError::too_large;
      return 0;
    }
    if (t->sink != nullptr && t->sink->on_headers && !t->sink->on_headers(t->status, t->headers)) {
      t->stop_reason = HttpError::aborted;
      return 0;
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return len;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->cancelled()) {
    t->stop_reason = HttpError::aborted;
    return 0;
  }
  // Written as a subtraction so that neither side can wrap: with max_body 1000 and 900 received, a
  // piece of 200 exceeds the 100 left and is refused whole, before the sink sees any of it.
  if (len > t->max_body - std::min(t->max_body, t->received)) {
    t->stop_reason = HttpError::too_large;
    return 0;
  }
  t->received += len;
  if (t->sink != nullptr && t->sink->on_data && !t->sink->on_data(std::string_view(data, len))) {
    t->stop_reason = HttpError::aborted;
    return 0;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) {
    t->stop_reason = HttpError::aborted;
    return 1;
  }
  return 0;
}

// An easy handle with the multi handle that drives it. The multi handle keeps the connection
// cache, so a later request to the same origin reuses a kept-alive connection and TLS session;
// and its wait can be woken from another thread, which is how a transfer is ended at once
// rather than at libcurl's next progress call.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

Handle make_handle() {
  Handle h{curl_easy_init(), curl_multi_init()};
  if (h.easy == nullptr || h.multi == nullptr) {
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
    return {};
  }
  return h;
}

void free_handle(Handle h) {
  if (h.easy != nullptr) curl_easy_cleanup(h.easy);
  if (h.multi != nullptr) curl_multi_cleanup(h.multi);
}

// Drives the configured transfer to its end, or until it is cancelled.
CURLcode drive(const Handle& h, Transfer& t) {
  if (t.cancelled()) {
    t.stop_reason = HttpError::aborted;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  if (t.cancel != nullptr) {
    std::lock_guard l(t.cancel->mu);
    t.cancel->active.insert(h.multi);
  }
  {
    std::lock_guard l(every_client().mu);
    every_client().active.insert(h.multi);
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(h.multi, &left)) {
      // The result must be read now, because libcurl drops the message once the easy handle is
      // removed.
      if (m->msg == CURLMSG_DONE && m->easy_handle == h.easy) {
        result = m->data.result;
        done = true;
      }
    }
    if (done) break;
    // Checked after each round and before the wait. A cancel that lands between this check and the
    // poll is not lost: libcurl remembers a wakeup, and the next poll returns at once.
    if (t.cancelled()) {
      t.stop_reason = HttpError::aborted;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // The wait ends on socket activity, a libcurl timer or a wakeup; 1000 ms is the longest it
    // sleeps before the flags are read again.
    if (curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  if (t.cancel != nullptr) {
    std::lock_guard l(t.cancel->mu);
    t.cancel->active.erase(h.multi);
  }
  {
    std::lock_guard l(every_client().mu);
    every_client().active.erase(h.multi);
  }
  // Detaches the easy handle so that a later drive can add it again. Kept-alive connections stay
  // in the multi handle's cache.
  curl_multi_remove_handle(h.multi, h.easy);
  return result;
}

// Runs one transfer on `easy`. The result is the CURLcode mapped to an error, with the transfer's
// record in `t` either way.
std::optional<HttpError> perform(const Handle& handle, const HttpClientConfig& config, const HttpRequest& request,
                                 Transfer& t) {
  CURL* easy = handle.easy;
  t.easy = easy;
  t.max_body = request.max_body;
  t.head_only = request.method == "HEAD";
  Slist headers;
  for (const auto& h : request.headers) {
    // libcurl's way of sending a header with an empty value is "Name;".
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return HttpError::transport;
    (void)headers.release();
    // For a non-empty list curl_slist_append returns the same head it was given. Without the
    // release, reset would free the very list it is about to own. When the append fails, the old
    // list is still owned and is freed on return.
    headers.reset(next);
  }
  // A large POST would otherwise wait for "100 Continue", which many servers never send.
  if (curl_slist* next = curl_slist_append(headers.get(), "Expect:"); next != nullptr) {
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (request.head_timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);  // none: the stream's reader bounds the wait
  } else {
    const auto timeout = request.timeout.value_or(config.timeout);
    // libcurl takes 0 as no limit, so a timeout of 0 or below becomes 1 ms.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
  }
  if (request.stall_timeout) {
    // Ends a transfer that stays below 1 byte per second for the given time. A time of 0 would
    // switch the check off, hence the floor of 1.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, request.stall_timeout->count())));
  }
  if (config.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, config.ca_file->c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST without a body still gets an empty one: given no data pointer, libcurl would call its
  // read callback, which by default reads standard input.
  if (request.body || request.method == "POST") {
    static const char nothing[] = "";
    const char* data = request.body ? request.body->data() : nothing;
    const std::size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    // libcurl keeps this pointer without copying the data, so the request's body must stay
    // unchanged until drive returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  // Only streams carry an abort flag, and only they get the progress callback. Pooled transfers
  // notice a cancel in drive's loop and in on_write.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, t.abort != nullptr ? 0L : 1L);

  const CURLcode code = drive(handle, t);
  // The handle keeps pointers into this frame: clear them before it goes back to the pool.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  if (code == CURLE_OK) {
    if (!t.headers_done) {  // a response without a header block (HTTP/0.9) is not one we accept
      return HttpError::transport;
    }
    return std::nullopt;
  }
  // When a callback stops the transfer, libcurl reports just a write or abort code. The recorded
  // reason, such as too_large, is the exact one and goes first.
  if (t.stop_reason) return t.stop_reason;
  return error_from_curl(code);
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Refusing carriage return and line feed keeps a value from ending its line and starting another
// header. Tabs and bytes from 0x80 up pass.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

bool is_valid_http_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
      })) {
    return false;
  }
  std::string_view rest;
  if (url.size() > 7 && iequals(url.substr(0, 7), "http://")) {
    rest = url.substr(7);
  } else if (url.size() > 8 && iequals(url.substr(0, 8), "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const bool ok = curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok && !rest.empty() && rest.front() != '/';
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Result<void, HttpError> HttpClient::validate(const HttpRequest& request) {
  if (!is_valid_http_url(request.url)) return fail(HttpError::invalid_request);
  // A method must be a token like a header name: a space or line break in it would change the
  // request line.
  if (!is_valid_header_name(request.method)) return fail(HttpError::invalid_request);
  for (const auto& h : request.headers) {
    if (!is_valid_header_name(h.name) || !is_valid_header_value(h.value)) return fail(HttpError::invalid_request);
  }
  return {};
}

// Easy handles are kept for reuse: each keeps its own connection cache, so a later request to
// the same origin can reuse a kept-alive connection and TLS session.
struct HttpClient::Pool {
  std::mutex mu;
  std::vector<Handle> idle;
  static constexpr std::size_t max_idle = 16;

  Handle acquire() {
    {
      std::lock_guard l(mu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        // Without this, options of the previous request, such as a custom method or a stall limit,
        // would carry over into the next one. Open connections survive the reset.
        curl_easy_reset(h.easy);
        return h;
      }
    }
    return make_handle();
  }
  void release(Handle h) {
    std::lock_guard l(mu);
    // acquire makes a new handle instead of waiting, so a burst can create more than 16; those
    // that return to a full pool are freed.
    if (idle.size() < max_idle) {
      idle.push_back(h);
    } else {
      free_handle(h);
    }
  }
  ~Pool() {
    for (const Handle& h : idle) free_handle(h);
  }
};

HttpClient::HttpClient(HttpClientConfig config)
    : config_(std::move(config)), pool_(std::make_unique<Pool>()), cancel_(std::make_shared<Cancel>()) {
  global_init();
}

void HttpClient::cancel_running() const {
  // Raised before the wakeup: a transfer woken first could read the old epoch and go back to
  // waiting.
  cancel_->epoch.fetch_add(1);
  cancel_->wake_all();
}

void HttpClient::close() const {
  cancel_->closed.store(true);
  cancel_->wake_all();
}

void HttpClient::close_every_client() {
  EveryClient& every = every_client();
  // Set before the handles are woken. A transfer that registers after the loop below gets no
  // wakeup, but finds the flag in its own check before it waits.
  every.closed.store(true);
  std::lock_guard l(every.mu);
  for (CURLM* m : every.active) curl_multi_wakeup(m);
}

HttpClient::~HttpClient() = default;

// One transfer on a pooled handle, open to `cancel_running` and `close`.
std::optional<HttpError> HttpClient::run_pooled(const HttpRequest& request, HttpSink& sink, Transfer& t) const {
  t.sink = &sink;
  t.cancel = cancel_.get();
  // Taken before the handle is acquired and the transfer registered, so a cancel_running in
  // between still ends this call.
  t.epoch = cancel_->epoch.load();
  const Handle handle = pool_->acquire();
  if (handle.easy == nullptr) return HttpError::transport;
  const auto error = perform(handle, config_, request, t);
  pool_->release(handle);
  return error;
}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (auto v = validate(request); !v) return fail(v.error());
  HttpResponse response;
  HttpSink sink;
  sink.on_data = [&response](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  Transfer t;
  const auto error = run_pooled(request, sink, t);
  // Without a head there is no response to return, so the call fails. Once the head is in, the
  // call succeeds even if the transfer broke later: the body keeps what arrived, and body_error
  // says why it stopped.
  if (!t.headers_done) return fail(error.value_or(HttpError::transport));
  response.status = t.status;
  response.headers = std::move(t.headers);
  response.body_error = error;
  return response;
}

Result<std::uint16_t, HttpError> HttpClient::send_streaming(const HttpRequest& request, HttpSink& sink) const {
  if (auto v = validate(request); !v) return fail(v.error());
  Transfer t;
  const auto error = run_pooled(request, sink, t);
  // Stricter than send: an error after the head fails the call too, though the sink may already
  // have taken part of the body.
  if (error) return fail(*error);
  return t.status;
}

// What the transfer thread and the reader share.
struct HttpStream::State {
  std::mutex mu;
  std::condition_variable cv;
  bool headers_ready = false;
  bool finished = false;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  std::optional<HttpError> error;
  std::atomic<bool> abort{false};
  CURLM* multi = nullptr;  // while the transfer runs: woken by `abort`
  std::thread worker;
};

namespace {
// The transfer thread stops reading while this much is waiting for the reader.
constexpr std::size_t stream_buffer_limit = std::size_t{1} << 20;
}  // namespace

HttpStream::HttpStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpStream::~HttpStream() {
  // Must precede the join: the worker may be asleep in on_data with a full buffer or waiting on
  // the network, and would hold up the destructor.
  abort();
  if (state_->worker.joinable()) state_->worker.join();
}

// Read without the lock: the worker writes the status and headers before it sets headers_ready, so
// they may be read once wait_head has succeeded.
std::uint16_t HttpStream::status() const { return state_->status; }
const std::vector<HttpHeader>& HttpStream::headers() const { return state_->headers; }

void HttpStream::abort() {
  {
    std::lock_guard l(state_->mu);
    // Set under the mutex although it is atomic: a waiter that has just tested its condition and
    // is about to sleep would otherwise miss the notify below.
    state_->abort = true;
    if (state_->multi != nullptr) curl_multi_wakeup(state_->multi);
  }
  state_->cv.notify_all();
}

Result<std::optional<std::string>, HttpError> HttpStream::next() {
  std::unique_lock l(state_->mu);
  state_->cv.wait(l, [&] { return !state_->pieces.empty() || state_->finished || state_->abort; });
  // Buffered pieces go out before an error, an abort or the end is reported, so the reader gets
  // what arrived even when the transfer failed later.
  if (!state_->pieces.empty()) {
    std::string piece = std::move(state_->pieces.front());
    state_->pieces.pop_front();
    state_->buffered -= piece.size();
    l.unlock();
    state_->cv.notify_all();
    return std::optional<std::string>(std::move(piece));
  }
  if (state_->abort && !state_->finished) return fail(HttpError::aborted);
  if (state_->error) return fail(*state_->error);
  return std::optional<std::string>();
}

Result<std::optional<std::string>, HttpError> HttpStream::next_for(std::chrono::milliseconds wait) {
  {
    std::unique_lock l(state_->mu);
    if (!state_->cv.wait_for(l, wait, [&] { return !state_->pieces.empty() || state_->finished || state_->abort; })) {
      // An empty string means that nothing came in time, while next gives an empty optional at the
      // end of the body; callers must tell the two apart.
      return std::optional<std::string>(std::string());
    }
  }
  // The lock has been dropped, but with a single reader the condition still holds: finished and
  // abort are not reset, and only the reader removes pieces. So next returns without waiting.
  return next();
}

Result<std::unique_ptr<HttpStream>, HttpError> HttpClient::start_stream(const HttpRequest& request) const {
  if (auto v = validate(request); !v) return fail(v.error());
  auto state = std::make_shared<HttpStream::State>();
  // The worker holds copies of the request and the configuration and shares the Cancel, so it
  // needs neither the client nor the caller's request to stay alive. The epoch is read here, on
  // the calling thread, so a cancel_running that comes before the worker starts still ends this
  // stream.
  state->worker = std::thread([state, request, config = config_, cancel = cancel_,
                               epoch = cancel_->epoch.load()]() mutable {
    HttpSink sink;
    sink.on_headers = [&state](std::uint16_t status, const std::vector<HttpHeader>& headers) {
      {
        std::lock_guard l(state->mu);
        state->status = status;
        state->headers = headers;
        state->headers_ready = true;
      }
      state->cv.notify_all();
      return true;
    };
    sink.on_data = [&state](std::string_view piece) {
      std::unique_lock l(state->mu);
      // Holds libcurl back until the reader catches up. The test looks at what is already
      // buffered, not at the new piece: with 1048575 bytes waiting, a piece of 16384 still goes in
      // and makes 1064959.
      state->cv.wait(l, [&] { return state->buffered < stream_buffer_limit || state->abort; });
      if (state->abort) return false;
      state->pieces.emplace_back(piece);
      state->buffered += piece.size();
      l.unlock();
      state->cv.notify_all();
      return true;
    };
    Transfer t;
    t.sink = &sink;
    t.abort = &state->abort;
    t.cancel = cancel.get();
    t.epoch = epoch;
    const Handle handle = make_handle();
    std::optional<HttpError> error = HttpError::transport;
    if (handle.easy != nullptr) {
      {
        std::lock_guard l(state->mu);
        state->multi = handle.multi;
      }
      error = perform(handle, config, request, t);
      {
        std::lock_guard l(state->mu);
        // abort wakes this handle under the same mutex, so the pointer must be cleared before the
        // handle is freed.
        state->multi = nullptr;
      }
      free_handle(handle);
    }
    {
      std::lock_guard l(state->mu);
      // The error and the finished flag change under one lock, so a reader who sees the end also
      // sees its cause.
      state->error = error;
      state->finished = true;
    }
    state->cv.notify_all();
  });
  return std::make_unique<HttpStream>(std::move(state));
}

Result<void, HttpError> HttpStream::wait_head(std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock l(state_->mu);
  const auto head_in = [&] { return state_->headers_ready || state_->finished || state_->abort; };
  if (wait) {
    if (!state_->cv.wait_for(l, *wait, head_in)) return fail(HttpError::timeout);
  } else {
    // open_stream waits without a limit only when the request has no head_timeout. In that case
    // perform has set an overall timeout, which ends the transfer and with it this wait.
    state_->cv.wait(l, head_in);
  }
  // A head that arrived counts as success even if the transfer has failed or been aborted since;
  // next reports that.
  if (state_->headers_ready) return {};
  if (state_->abort && !state_->finished) return fail(HttpError::aborted);
  return fail(state_->error.value_or(HttpError::transport));
}

Result<std::unique_ptr<HttpStream>, HttpError> HttpClient::open_stream(const HttpRequest& request) const {
  auto stream = start_stream(request);
  if (!stream) return fail(stream.error());
  // A head that does not come in time, or a failure before it: the stream's end stops the
  // transfer and waits for its thread.
  if (auto head = (*stream)->wait_head(request.head_timeout); !head) return fail(head.error());
  return stream;
}

}  // namespace telv::common
