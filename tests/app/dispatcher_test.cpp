/*
 * Sends commands through the dispatcher and checks the path of a call: the name is looked up in
 * the command table, the arguments are decoded by their declared kinds, a body from `bodies` runs,
 * and its value or exception becomes a JSON reply. The outcome keeps apart whether the name was
 * known (`handled`), whether a reply came (`answered`) and whether the command resolved
 * (`reply.ok`). Tests put their own bodies in place to see if and with what they run, or set the
 * application's state directly. Each test builds its own AppFixture, so replaced bodies and
 * changed state end with it.
 */
#include "app/command_names.h"
#include "app/dispatcher.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;
using testing::AppFixture;

// Arguments that decode for every command of the table.
json valid_args(std::string_view name) {
  // `name` has to be in the command table, since the entry is used without a null check.
  const CommandEntry* entry = find_command(name);
  json args = json::object();
  for (const auto& a : entry->args) {
    // A channel travels as text, "__CHANNEL__:" and its id. The number is a fraction on purpose,
    // as a whole kind would refuse it.
    switch (a.kind) {
      case ArgKind::text: args[std::string(a.name)] = "x"; break;
      case ArgKind::whole: args[std::string(a.name)] = 5; break;
      case ArgKind::number: args[std::string(a.name)] = 1.25; break;
      case ArgKind::value: args[std::string(a.name)] = json::object(); break;
      case ArgKind::channel: args[std::string(a.name)] = "__CHANNEL__:3"; break;
    }
  }
  return args;
}

TEST(Dispatcher, HandlesExactlyTheTwentyNineCommands) {
  AppFixture f;
  // Compared apart from the loop, which would not notice a table entry whose name is missing from
  // `app_command_names`.
  ASSERT_EQ(command_table().size(), 29u);
  for (const auto name : app_command_names) {
    const auto o = f.call(std::string(name), valid_args(name));
    EXPECT_TRUE(o.handled) << name;
    EXPECT_TRUE(o.answered) << name;
    if (name == "exams_list" || name == "exam_download") {
      // The exam commands reject with a code while the secret store is closed.
      EXPECT_FALSE(o.reply.ok) << name;
      EXPECT_EQ(o.reply.json, "\"keychain_unavailable\"") << name;
      continue;
    }
    EXPECT_TRUE(o.reply.ok) << name << ": " << o.reply.json;
    // The commands left out here only have to resolve; the exact answers of the account commands,
    // keychain_retry and app_call are checked in the last test.
    if (o.reply.ok && !std::string_view(name).starts_with("account") && name != "keychain_retry" &&
        name != "sync_now" && name != "sync_status" && name != "first_sync" && name != "app_call" &&
        name != "update_check") {
      // With nothing signed in and nothing loaded, no command claims success: it answers null or a
      // failure it can name (an attachment's in the local API's {"status", "body"} form).
      const auto v = json::parse(o.reply.json);
      // The defaults count against the command: an object without "ok" reads as true and an
      // attachment without "status" as 200, so both would fail the check.
      EXPECT_TRUE(v.is_null() || v == false || (v.is_object() && v.value("ok", true) == false) ||
                  (name == "tutor_attachment" && v.value("status", 200) >= 400))
          << name << ": " << v;
    }
  }
  // Names match exactly: another case, a trailing blank, an empty name or the mere beginning of a
  // command is not handled, and so the caller can pass it on or refuse it.
  for (const char* other : {"App_call", "plugin:window|close", "app_call ", "", "update"}) {
    EXPECT_FALSE(f.call(other, json::object()).handled) << other;
  }
}

TEST(Dispatcher, RejectsArgumentsThatDoNotDecodeWithoutRunningTheBody) {
  AppFixture f;
  std::atomic<int> ran{0};
  std::atomic<std::int64_t> last_ms{0};
  // Counting bodies stand in for one immediate and two async commands, so both ways of running a
  // body are covered. The counters are atomic because a body may run on another thread than the
  // test.
  f.app().bodies.immediate["audio_seek"] = [&](App&, const CommandArgs& a) {
    ++ran;
    last_ms = a.whole("ms");
    return json(nullptr);
  };
  // An async body takes its arguments by value, because a coroutine keeps value parameters in its
  // own frame while a reference could dangle after a suspension. The captures live in the closure,
  // which stays stored in `bodies` during the call.
  f.app().bodies.async["exam_download"] = [&](App&, CommandArgs) -> asio::awaitable<json> {
    ++ran;
    co_return json(nullptr);
  };
  f.app().bodies.async["app_call"] = [&](App&, CommandArgs) -> asio::awaitable<json> {
    ++ran;
    co_return json(nullptr);
  };
  struct Case {
    const char* command;
    json args;
    std::vector<std::string> mentions;
  };
  // Nothing is converted to fit: 1.5 is not cut to 1 and "10" is not parsed. 18446744073709551615
  // is above the largest signed 64-bit number, 9223372036854775807, and must be refused, not
  // wrapped to -1. An array in place of the object counts as lacking the key.
  const Case cases[] = {
      {"audio_seek", {{"ms", 1.5}}, {"`ms`", "audio_seek", "floating point"}},
      {"audio_seek", {{"ms", "10"}}, {"`ms`", "audio_seek", "string"}},
      {"audio_seek", {{"ms", 18446744073709551615ull}}, {"`ms`", "audio_seek"}},
      {"audio_seek", json::object(), {"audio_seek", "missing required key ms"}},
      {"app_call", {{"path", "local/home"}}, {"app_call", "missing required key body"}},
      {"app_call", {{"path", 7}, {"body", json::object()}}, {"`path`", "app_call"}},
      {"exam_download", {{"code", 5}}, {"`code`", "exam_download", "expected a string"}},
      {"exam_download", json::array(), {"exam_download", "code"}},
      {"audio_events", {{"events", "__CHANNEL__:x"}}, {"`events`", "audio_events", "channel"}},
      {"audio_events", {{"events", 3}}, {"`events`", "audio_events"}},
  };
  for (const auto& c : cases) {
    const auto o = f.call(c.command, c.args);
    ASSERT_TRUE(o.answered) << c.command;
    EXPECT_FALSE(o.reply.ok) << c.command << " " << c.args;
    // Only fragments are compared: the message has to name the command and the key at fault, but
    // its wording may change.
    for (const auto& m : c.mentions) EXPECT_NE(o.reply.json.find(m), std::string::npos) << o.reply.json << " lacks " << m;
  }
  EXPECT_EQ(ran.load(), 0);

  // Raw bytes for a command with named arguments: refused naming the first key.
  const auto raw = f.call("app_call", RawCall{"abc", {}});
  EXPECT_FALSE(raw.reply.ok);
  EXPECT_NE(raw.reply.json.find("path"), std::string::npos) << raw.reply.json;
  EXPECT_EQ(ran.load(), 0);

  // A negative position is passed on as it is.
  const auto neg = f.call("audio_seek", json{{"ms", -250}});
  EXPECT_TRUE(neg.reply.ok);
  // The count going from 0 to 1 also shows that the counting body was in place, which gives the
  // zeros above their meaning.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(last_ms.load(), -250);
}

TEST(Dispatcher, CommandsAnsweredAtOnceResolveNullWithNothingToDo) {
  AppFixture f;
  // Cancelling when nothing runs, or with an unknown token, is not an error: the page may cancel a
  // task that has just ended by itself.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"tutor_cancel", json::object()},
           {"duel_cancel", {{"token", "no-such-token"}}},
           {"update_pending", json::object()},
           {"audio_play", json::object()},
           {"audio_pause", json::object()}}) {
    const auto o = f.call(name, args);
    ASSERT_TRUE(o.answered) << name;
    EXPECT_TRUE(o.reply.ok) << name;
    EXPECT_EQ(o.reply.json, "null") << name;
  }
}

TEST(Dispatcher, CancelsTakeTheRunningTaskOut) {
  AppFixture f;
  int aborted_turn = 0;
  int aborted_duel = 0;
  // The closure is what cancelling calls. The first tutor_cancel takes it out of `turns`, so the
  // second finds nothing and the count stays at 1.
  f.app().turns->task = [&] { ++aborted_turn; };
  f.app().streams->streams["t1"] = DuelFeed{1, [&] { ++aborted_duel; }};
  // Adds 10 and not 1, so that aborting the wrong feed shows in the sum: 10 for this one alone, 11
  // for both, 1 when only "t1" was stopped.
  f.app().streams->streams["t2"] = DuelFeed{2, [&] { aborted_duel += 10; }};
  EXPECT_EQ(f.call("tutor_cancel", json::object()).reply.json, "null");
  EXPECT_EQ(f.call("tutor_cancel", json::object()).reply.json, "null");
  EXPECT_EQ(aborted_turn, 1);
  EXPECT_EQ(f.call("duel_cancel", json{{"token", "t1"}}).reply.json, "null");
  EXPECT_EQ(aborted_duel, 1);
  EXPECT_EQ(f.app().streams->streams.count("t2"), 1u);

  platform::FoundUpdate found;
  found.version = "0.2.0";
  found.current = "0.1.7";
  found.url = "https://127.0.0.1:1/telv";
  f.app().pending->update = found;
  // Compared as text, so the order of the keys counts too. Notes that were not set appear as null,
  // and the download address is not passed to the page.
  EXPECT_EQ(f.call("update_pending", json::object()).reply.json, R"({"version":"0.2.0","current":"0.1.7","notes":null})");
}

TEST(Dispatcher, RateTakesIntegersAndFractions) {
  AppFixture f;
  std::vector<float> rates;
  std::mutex mu;
  // The lock guards the list against bodies running on other threads.
  f.app().bodies.async["audio_rate"] = [&](App&, CommandArgs a) -> asio::awaitable<json> {
    std::lock_guard l(mu);
    rates.push_back(a.number("rate"));
    co_return json(nullptr);
  };
  EXPECT_TRUE(f.call("audio_rate", json{{"rate", 2}}).reply.ok);
  EXPECT_TRUE(f.call("audio_rate", json{{"rate", 1.25}}).reply.ok);
  EXPECT_FALSE(f.call("audio_rate", json{{"rate", "fast"}}).reply.ok);
  // Two entries for three calls: "fast" was refused before the body. Both rates are exact in
  // binary, so comparing floats for equality is sound here.
  EXPECT_EQ(rates, (std::vector<float>{2.0f, 1.25f}));
}

TEST(Dispatcher, ABodyRejectsWithItsCodeTextAndAFaultWithoutDetails) {
  AppFixture f;
  // The co_return after the throw is never reached but makes the lambda a coroutine. Without it
  // the exception would leave the call itself instead of the awaited body.
  f.app().bodies.async["exams_list"] = [](App&, CommandArgs) -> asio::awaitable<json> {
    throw CommandRejected("signed_out");
    co_return json(nullptr);
  };
  // An exception other than CommandRejected may carry private text in its message, so the reply
  // names only the command and "token abc" must not appear in it.
  f.app().bodies.async["sync_now"] = [](App&, CommandArgs) -> asio::awaitable<json> {
    throw std::runtime_error("token abc");
    co_return json(nullptr);
  };
  const auto rejected = f.call("exams_list", json::object());
  ASSERT_TRUE(rejected.answered);
  EXPECT_FALSE(rejected.reply.ok);
  EXPECT_EQ(rejected.reply.json, "\"signed_out\"");
  const auto fault = f.call("sync_now", json::object());
  ASSERT_TRUE(fault.answered);
  EXPECT_FALSE(fault.reply.ok);
  EXPECT_EQ(fault.reply.json, "\"command sync_now failed\"");
}

TEST(Dispatcher, AudioEventsSendsOneStatusAndReplacesTheChannel) {
  AppFixture f;
  // Each call stores its channel in place of the one before and sends the current status there at
  // once, so a new listener need not wait for the next change.
  EXPECT_TRUE(f.call("audio_events", json{{"events", "__CHANNEL__:11"}}).reply.ok);
  EXPECT_TRUE(f.call("audio_events", json{{"events", "__CHANNEL__:12"}}).reply.ok);
  ASSERT_TRUE(f.app().narration->events);
  EXPECT_EQ(f.app().narration->events->id(), 12u);
  int on11 = 0;
  int on12 = 0;
  for (const auto& line : f.output()) {
    const auto v = json::parse(line);
    // The output has one JSON object per line, with the channel id as text. Lines without a
    // channel read as "" and are passed over.
    if (v.value("channel", "") == "11") ++on11;
    if (v.value("channel", "") == "12") {
      ++on12;
      // Numbering starts at 0 for each channel; it does not go on from the messages sent to
      // channel 11.
      EXPECT_EQ(v["seq"], 0);
      EXPECT_EQ(v["message"]["loaded"], false);
      EXPECT_EQ(v["message"]["rate"], 1.0);
    }
  }
  // One message on the old channel means that it got nothing more once it was replaced.
  EXPECT_EQ(on11, 1);
  EXPECT_EQ(on12, 1);
}

TEST(Dispatcher, MissingStateIsNamed) {
  AppFixture f;
  // With the state gone the command must be rejected with a message naming both the state and the
  // command, not run on a null pointer.
  f.app().turns.reset();
  const auto o = f.call("tutor_cancel", json::object());
  EXPECT_FALSE(o.reply.ok);
  EXPECT_NE(o.reply.json.find("`turns`"), std::string::npos);
  EXPECT_NE(o.reply.json.find("tutor_cancel"), std::string::npos);
}

TEST(Dispatcher, AccountCommandsAnswerKeychainUnavailableWhileTheSlotIsEmpty) {
  AppFixture f;
  // The account commands resolve with this status instead of being rejected, so the page can show
  // the error like any other account state.
  const std::string closed = R"({"user":null,"access":{"state":"error","code":"keychain_unavailable"}})";
  for (const char* name : {"account_status", "account_sign_in", "account_cancel_sign_in", "account_retry",
                           "account_sign_out", "keychain_retry"}) {
    // All six get the same arguments; a command that does not declare "provider" ignores it.
    EXPECT_EQ(f.call(name, json{{"provider", "google"}}).reply.json, closed) << name;
  }
  // app_call answers its reply as text.
  EXPECT_EQ(json::parse(f.call("app_call", json{{"path", "local/home"}, {"body", json::object()}}).reply.json),
            R"({"status":503,"body":{"error":"keychain_unavailable"}})");
}

}  // namespace
}  // namespace telv::app
