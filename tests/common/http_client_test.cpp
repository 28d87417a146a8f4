/*
 * Drives the HTTP client against a local fake server that answers each path from a script and logs
 * what reached it. Tests script a reply, send through one of the client's ways of sending, then
 * compare the result with the fake's log. A failure before the reply's head is the call's error,
 * while a collected reply that breaks later keeps its status and carries a body_error. Tests that
 * end a transfer early first wait until the fake has seen it, or has sent part of it, so that
 * there is something to end.
 */
#include "common/http_client.h"

#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace telv::common;
using telv::testing::FakeBackend;
using telv::testing::FakeBackendOptions;
using telv::testing::ScriptedReply;
using namespace std::chrono_literals;

namespace {

// The CA file is set only for an https fake; a plain http one leaves it unset. Tests of cancelling
// and stalling pass a long timeout, so that the client's own limit cannot be what ended the
// transfer.
HttpClient make_client(const FakeBackend& fake, std::chrono::milliseconds timeout = 5s) {
  HttpClientConfig config{"TELV-Desktop/test", timeout, std::nullopt};
  if (fake.origin().starts_with("https")) config.ca_file = fake.ca_file();
  return HttpClient(config);
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

}  // namespace

TEST(HttpClient, SendsHeadersAndBodyAndReadsTheReply) {
  FakeBackend fake;
  ScriptedReply echo = telv::testing::reply(201, R"({"ok":true})");
  echo.headers = {{"x-reply", "yes"}};
  fake.script("/echo", echo);
  HttpClient client = make_client(fake);
  HttpRequest req;
  req.method = "POST";
  req.url = fake.origin() + "/echo?a=1";
  req.headers = {{"x-one", "1"}, {"content-type", "application/json"}};
  req.body = R"({"hello":"world"})";
  auto res = client.send(req);
  ASSERT_TRUE(res.has_value()) << to_code(res.error());
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  // Scripted as "x-reply" and found as "X-Reply": the lookup ignores case.
  EXPECT_EQ(res->header("X-Reply"), "yes");
  EXPECT_FALSE(res->body_error.has_value());

  const auto log = fake.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/echo?a=1");
  EXPECT_EQ(log[0].body, R"({"hello":"world"})");
  EXPECT_EQ(log[0].header("x-one"), "1");
  // This comes from the client's config; the request itself set no user agent.
  EXPECT_EQ(log[0].header("user-agent"), "TELV-Desktop/test");
  // With an Expect header a client may hold back the body until the server answers 100, so none
  // may be added.
  EXPECT_FALSE(log[0].header("expect").has_value());
}

TEST(HttpClient, RefusesControlCharactersBeforeSending) {
  FakeBackend fake;
  HttpClient client = make_client(fake);
  struct Case {
    const char* what;
    std::string url;
    HttpHeader header;
  };
  const std::string ok = fake.origin() + "/v1/x";
  const Case cases[] = {
      {"CR LF in a value", ok, {"x-telv-device", "dev\r\nx-injected: 1"}},
      {"LF alone in a value", ok, {"Authorization", "Bearer abc\ndef"}},
      {"NUL in a value", ok, {"x-a", std::string("a\0b", 3)}},
      {"DEL in a value", ok, {"x-a", "a\x7f"}},
      {"space in a name", ok, {"x a", "1"}},
      {"empty name", ok, {"", "1"}},
      {"CR LF in the URL", fake.origin() + "/v1/x\r\nHost: evil", {"x-a", "1"}},
      {"tab in the URL", fake.origin() + "/v1/\tx", {"x-a", "1"}},
      {"not http", "ftp://127.0.0.1/x", {"x-a", "1"}},
      {"no host", "http:///x", {"x-a", "1"}},
  };
  // Every case goes through all three ways of sending, so a check missing from one of them shows
  // up here. Each case has one flaw, and its other part is valid, so the refusal can be pinned to
  // that flaw.
  for (const auto& c : cases) {
    HttpRequest req = get(c.url);
    req.headers = {c.header};
    auto res = client.send(req);
    ASSERT_FALSE(res.has_value()) << c.what;
    EXPECT_EQ(res.error(), HttpError::invalid_request) << c.what;
    HttpSink sink;
    EXPECT_EQ(client.send_streaming(req, sink).error(), HttpError::invalid_request) << c.what;
    EXPECT_EQ(client.open_stream(req).error(), HttpError::invalid_request) << c.what;
  }
  EXPECT_TRUE(fake.requests().empty());

  HttpRequest tab = get(ok);
  tab.headers = {{"x-a", "a\tb"}};
  // The path has no script, so only the arrival of a reply is checked, not its status.
  EXPECT_TRUE(client.send(tab).has_value()) << "a tab is a legal header character";
}

TEST(HttpClient, HttpsTrustsTheConfiguredCaOnly) {
  FakeBackendOptions options;
  options.https = true;
  FakeBackend fake(options);
  fake.script("/hello", telv::testing::reply(200, "hi", "text/plain"));

  auto trusted = make_client(fake).send(get(fake.origin() + "/hello"));
  ASSERT_TRUE(trusted.has_value()) << to_code(trusted.error());
  EXPECT_EQ(trusted->body, "hi");

  // With no CA file given, the fake's certificate has nothing to vouch for it and the handshake
  // fails.
  HttpClient system_store(HttpClientConfig{"TELV-Desktop/test", 5s, std::nullopt});
  auto untrusted = system_store.send(get(fake.origin() + "/hello"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), HttpError::tls);
  // Only the first request is in the log: the failed handshake ended the second before any HTTP
  // was exchanged.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(HttpClient, TransportFailuresBeforeHeadersAreErrors) {
  FakeBackend fake;
  ScriptedReply slow;
  slow.delay = 3s;
  fake.script("/slow", slow);
  HttpClient client = make_client(fake);

  HttpRequest req = get(fake.origin() + "/slow");
  // The request's own 200 ms must win over the client's 5 s. The reply is due after 3 s, so ending
  // within 2 s shows that the call did not wait for it.
  req.timeout = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto res = client.send(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), HttpError::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // Read the port while the fake is running; once it has stopped, nothing listens there and the
  // connection is refused.
  const int port = fake.port();
  fake.stop();
  auto refused = client.send(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HttpError::connect);
}

TEST(HttpClient, BodyFailuresAfterHeadersKeepTheStatus) {
  FakeBackend fake;
  fake.script("/big", telv::testing::reply(200, std::string(10'000, 'x'), "text/plain"));
  ScriptedReply dropped = telv::testing::reply(200, std::string(4'000, 'y'), "text/plain");
  dropped.drop = true;
  fake.script("/dropped", dropped);
  HttpClient client = make_client(fake);

  HttpRequest capped = get(fake.origin() + "/big");
  // The cap of 1,000 bytes is passed in the middle of a 10,000 byte body, after the head has been
  // read. The call therefore still succeeds with status 200, and the overrun is reported in
  // body_error.
  capped.max_body = 1'000;
  auto big = client.send(capped);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->body_error, HttpError::too_large);

  capped.max_body = 10'000;  // exactly the body's size is within the cap
  auto exact = client.send(capped);
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->body_error.has_value());
  EXPECT_EQ(exact->body.size(), 10'000u);

  auto cut = client.send(get(fake.origin() + "/dropped"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 200);
  // Which error a dropped connection gives is left open; what counts is that a short body is not
  // passed off as complete.
  EXPECT_TRUE(cut->body_error.has_value());
}

TEST(HttpClient, StreamsPiecesAsTheyArriveAndAborts) {
  FakeBackend fake;
  ScriptedReply events = telv::testing::reply(200, "", "text/event-stream");
  events.pieces = {"data: 1\n\n", "data: 2\n\n"};
  events.piece_gap = 50ms;
  fake.script("/events", events);
  ScriptedReply stalled = events;
  stalled.stall = true;
  fake.script("/stalled", stalled);
  HttpClient client = make_client(fake);

  auto stream = client.open_stream(get(fake.origin() + "/events"));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->status(), 200);
  std::string all;
  // next() has three outcomes: an error, a piece, or an empty optional once the body has ended
  // normally.
  for (;;) {
    auto piece = (*stream)->next();
    ASSERT_TRUE(piece.has_value());
    if (!*piece) break;
    all += **piece;
  }
  EXPECT_EQ(all, "data: 1\n\ndata: 2\n\n");

  auto held = client.open_stream(get(fake.origin() + "/stalled"));
  ASSERT_TRUE(held.has_value());
  std::string got;
  // Counts bytes rather than pieces, since the network may split or join them. Both scripts send
  // the same 18 bytes, after which this one goes quiet without ending.
  while (got.size() < all.size()) {
    auto piece = (*held)->next();
    ASSERT_TRUE(piece.has_value() && *piece);
    got += **piece;
  }
  // Running out of time is not an error: it gives an empty string, which differs from the empty
  // optional that marks the end.
  EXPECT_EQ((*held)->next_for(100ms).value(), std::optional<std::string>(""));
  // The pause lets the main thread get into next() first, so that the abort has to wake a blocked
  // read from another thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    (*held)->abort();
  });
  auto after = (*held)->next();
  // Join before the assertion: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable terminates the program.
  stopper.join();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), HttpError::aborted);

  // The callback form stops as soon as the sink says so.
  int pieces = 0;
  HttpSink sink;
  // The first call makes pieces 1, and 1 < 1 is false, so the sink asks to stop at once.
  sink.on_data = [&](std::string_view) { return ++pieces < 1; };
  auto stopped = client.send_streaming(get(fake.origin() + "/stalled"), sink);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), HttpError::aborted);
  EXPECT_EQ(pieces, 1);
}

namespace {

// Waits until the fake has been asked `n` times for `path`.
bool wait_for_requests(const FakeBackend& fake, std::string_view path, std::size_t n) {
  // The deadline turns a request that never arrives into a false result instead of a hanging test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fake.requests_to(path).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

// A peer that stops sending must not hold whoever is ending the transfers (sign-out, the program
// ending): every kind of transfer ends `aborted`, long before the client's own time-out.
TEST(HttpClient, CancelEndsEveryRunningTransferAndCloseRefusesLaterOnes) {
  FakeBackend fake;
  ScriptedReply stalled = telv::testing::reply(200, "", "application/octet-stream");
  stalled.pieces = {"partial"};
  stalled.stall = true;
  fake.script("/stalled", stalled);
  fake.script("/ok", telv::testing::reply(200, "{}"));
  // At 60 s the client's own timeout is far off, so it is the cancel that ends the transfers.
  HttpClient client = make_client(fake, 60s);

  // Each is written by one thread and read only after that thread has been joined, so no lock is
  // needed.
  std::optional<HttpError> collected, streamed, read;
  std::thread collect([&] {
    auto r = client.send(get(fake.origin() + "/stalled"));
    // The cancel may land before or after the head has been read. Before, send() itself fails;
    // after, it returns a reply with body_error set. Both are folded into one value.
    collected = r ? r->body_error : std::optional<HttpError>(r.error());
  });
  std::thread stream_cb([&] {
    HttpSink sink;
    sink.on_data = [](std::string_view) { return true; };
    auto r = client.send_streaming(get(fake.origin() + "/stalled"), sink);
    if (!r) streamed = r.error();
  });
  auto held = client.open_stream(get(fake.origin() + "/stalled"));
  ASSERT_TRUE(held.has_value());
  std::thread reader([&] {
    for (;;) {
      auto piece = (*held)->next();
      if (!piece) {
        read = piece.error();
        return;
      }
      if (!*piece) return;
    }
  });
  // One request each from send, send_streaming and open_stream. Cancelling earlier could miss a
  // transfer that had not started, which would then stall.
  ASSERT_TRUE(wait_for_requests(fake, "/stalled", 3));

  client.cancel_running();
  collect.join();
  stream_cb.join();
  reader.join();
  EXPECT_EQ(collected, HttpError::aborted);
  EXPECT_EQ(streamed, HttpError::aborted);
  EXPECT_EQ(read, HttpError::aborted);

  // A cancel ends what runs, not what comes later.
  auto later = client.send(get(fake.origin() + "/ok"));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->status, 200);
  EXPECT_FALSE(later->body_error.has_value());

  std::optional<HttpError> running;
  std::thread last([&] {
    auto r = client.send(get(fake.origin() + "/stalled"));
    running = r ? r->body_error : std::optional<HttpError>(r.error());
  });
  // The log keeps earlier requests, so the fourth is the one just started.
  ASSERT_TRUE(wait_for_requests(fake, "/stalled", 4));
  client.close();
  last.join();
  EXPECT_EQ(running, HttpError::aborted);
  // Counted after close(), so the comparison below covers the refused request alone.
  const std::size_t before = fake.requests().size();
  auto refused = client.send(get(fake.origin() + "/ok"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HttpError::aborted);
  EXPECT_EQ(fake.requests().size(), before) << "nothing is sent once the client is closed";
  fake.stop();
}

// A peer that holds back its head, or stops in the middle of the body, must not hold the caller
// either: an abort ends the wait for the head at once, and a transfer that stops moving for its
// stall time ends by itself. Both happen while the fake still holds the transfer.
TEST(HttpClient, AStreamAbortsBeforeItsHeadAndAStalledTransferEnds) {
  FakeBackend fake;
  ScriptedReply held = telv::testing::reply(200, "", "text/event-stream");
  held.pieces = {"data: 1\n\n"};
  held.hold = true;
  fake.script("/held", held);
  ScriptedReply stalled = telv::testing::reply(200, "", "application/octet-stream");
  stalled.pieces = {"x"};
  stalled.stall = true;
  fake.script("/stalled", stalled);
  HttpClient client = make_client(fake, 10min);

  // start_stream returns without waiting for the head, which leaves a stream to abort while
  // wait_head is still waiting. The fake holds this head back until it is released.
  auto stream = client.start_stream(get(fake.origin() + "/held"));
  ASSERT_TRUE(stream.has_value());
  // Waits up to 5 s (1,000 times 5 ms) for the fake to be holding the request.
  for (int i = 0; i < 1000 && fake.held() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fake.held(), 1);
  // The abort may come just before wait_head or during it; both orders must give aborted. No time
  // limit is passed, so a lost abort would leave this test hanging.
  std::thread aborter([&] { (*stream)->abort(); });
  const auto head = (*stream)->wait_head(std::nullopt);
  aborter.join();
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error(), HttpError::aborted);
  // The fake has not let go yet, so the abort ended the wait without any help from the server.
  EXPECT_EQ(fake.held(), 1);

  HttpRequest slow = get(fake.origin() + "/stalled");
  // One second without progress ends this transfer, although the client's overall limit is ten
  // minutes.
  slow.stall_timeout = 1s;
  std::string got;
  // Runs on its own thread so that the wait below can be bounded; called directly, a transfer that
  // never ended would hang the test.
  auto ending = std::async(std::launch::async, [&] {
    HttpSink sink;
    sink.on_data = [&](std::string_view piece) {
      got += piece;
      return true;
    };
    return client.send_streaming(slow, sink);
  });
  // Generous: the fake holds the transfer for good and the client's own time-out is far off, so
  // an end at all is the stall time-out's.
  const bool ended_by_itself = ending.wait_for(30s) == std::future_status::ready;
  // An EXPECT, so that a failure still reaches release_held() and stop(). Returning here would
  // block in the future's destructor, which waits for the transfer.
  EXPECT_TRUE(ended_by_itself) << "a stalled transfer still holds its caller";
  fake.release_held();
  fake.stop();
  const auto ended = ending.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), HttpError::timeout);
  // The piece received before the stall was handed to the sink and is not lost with the error.
  EXPECT_EQ(got, "x");
}

namespace {

// In a child process: every transfer of two clients ends at once, and a client made afterwards
// sends nothing. Exits 0 when all of that held.
[[noreturn]] void close_every_client_and_exit() {
  FakeBackend fake;
  ScriptedReply stalled = telv::testing::reply(200, "", "application/octet-stream");
  stalled.pieces = {"partial"};
  stalled.stall = true;
  fake.script("/stalled", stalled);
  ScriptedReply held = stalled;
  held.hold = true;
  fake.script("/held", held);
  fake.script("/ok", telv::testing::reply(200, "{}"));
  // Two clients, caught at different stages: one is reading a body, the other still waits for its
  // head. Both have to be ended by the one static call.
  const HttpClient one = make_client(fake, 60s);
  const HttpClient other = make_client(fake, 60s);
  std::optional<HttpError> body_error, head_error;
  std::thread body([&] {
    auto r = one.send(get(fake.origin() + "/stalled"));
    body_error = r ? r->body_error : std::optional<HttpError>(r.error());
  });
  std::thread head([&] {
    auto r = other.open_stream(get(fake.origin() + "/held"));
    if (!r) head_error = r.error();
  });
  // Both transfers must have reached the fake before everything is closed, or there would be
  // nothing running to end.
  for (int i = 0; i < 1000 && (fake.held() == 0 || fake.requests_to("/stalled").empty()); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  HttpClient::close_every_client();
  body.join();
  head.join();
  const HttpClient later = make_client(fake, 60s);
  const auto refused = later.send(get(fake.origin() + "/ok"));
  // held() still being 1 shows that the client gave up the transfer while the fake was holding it.
  const bool ok = body_error == HttpError::aborted && head_error == HttpError::aborted && !refused &&
                  refused.error() == HttpError::aborted && fake.held() == 1;
  fake.release_held();
  fake.stop();
  // The parent process judges the exit code, so the checks are gathered into one bool instead of
  // using EXPECT here.
  std::exit(ok ? 0 : 1);
}

}  // namespace

// The program's end closes every client at once, those made afterwards included. It runs in a
// child process, since nothing in this process could send again afterwards.
TEST(HttpClientDeathTest, ClosingEveryClientEndsEveryTransferForGood) {
  // In this style the child runs the test binary afresh, so it does not inherit a process forked
  // while other threads were running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(close_every_client_and_exit(), ::testing::ExitedWithCode(0), "");
}
