/*
 * Takes each call the page makes through the shell and sees that it gets an answer. A call's
 * arguments are parsed first, then test commands get their turn in test runs, then the
 * access-control list decides, and what it allows goes to the shell's own commands or else to the
 * dispatcher. The order matters, since the later steps count on the earlier ones. Short commands
 * answer on the spot; longer ones take a copy of the reply function and answer from the runtime.
 */
#include "app/command_bridge.h"

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/test_tone.h"
#include "audio/player.h"
#include "common/encoding.h"
#include "common/json_reader.h"
#include "platform/opener.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;

// The text is dumped as a JSON string, so a refusal reaches the page as valid JSON just as a
// result does.
void reject(platform::ShellCall& call, const std::string& text) { call.reply(platform::CallReply{false, json(text).dump()}); }
void resolve(platform::ShellCall& call, const json& value) { call.reply(platform::CallReply{true, value.dump()}); }

void trace(const App& app, const char* what, const std::string& name, const std::string& why = {}) {
  if (!app.trace_calls) return;
  std::fprintf(stderr, "[telv-bridge] %s %s%s%s\n", what, name.c_str(), why.empty() ? "" : ": ", why.c_str());
}

// The shell's own commands; false when `name` is not one of them.
bool run_shell_command(App& app, platform::ShellCall& call, const json& args) {
  if (call.name == "plugin:app|version") {
    resolve(call, json(app.context.version));
    return true;
  }
  if (call.name == "plugin:event|listen") {
    const auto event = args.find("event");
    // A handler that is missing, not a string or not a channel reference ends up as an empty
    // `channel`, so the one test below covers all three.
    const auto handler = args.find("handler");
    const auto channel = handler != args.end() && handler->is_string()
                             ? parse_channel_reference(handler->get_ref<const std::string&>())
                             : std::nullopt;
    if (event == args.end() || !event->is_string() || !channel) {
      reject(call, "invalid args for command plugin:event|listen: expected {event: string, handler: channel}");
      return true;
    }
    resolve(call, json(app.shell->listen(event->get<std::string>(), *channel)));
    return true;
  }
  if (call.name == "plugin:event|unlisten") {
    const auto event = args.find("event");
    const auto id = args.find("eventId");
    // Asking for an unsigned number refuses -1 and 1.5, so the conversion to a 64-bit id below
    // loses nothing.
    if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned()) {
      reject(call, "invalid args for command plugin:event|unlisten: expected {event: string, eventId: number}");
      return true;
    }
    app.shell->unlisten(event->get_ref<const std::string&>(), id->get<std::uint64_t>());
    resolve(call, json(nullptr));
    return true;
  }
  if (call.name == "plugin:opener|open_url") {
    // The access-control list has already held the address to the opener's scope.
    const auto url = args.find("url");
    const auto opened = platform::open_url(url->get_ref<const std::string&>());
    if (opened) resolve(call, json(nullptr));
    else reject(call, fmt::format("the address could not be opened: {}", platform::to_code(opened.error())));
    return true;
  }
  return false;
}

// Commands of window-test runs only (--test-page): a burst of channel messages and a reply of a
// given size, produced on the runtime like the streams of real commands, and a tone played
// through the narration player.
bool run_test_command(App& app, platform::ShellCall& call, const json& args) {
  if (call.name == "plugin:test|channel_burst") {
    const auto channel = args.contains("channel") && args["channel"].is_string()
                             ? parse_channel_reference(args["channel"].get_ref<const std::string&>())
                             : std::nullopt;
    const auto count = args.value("count", std::int64_t{0});
    if (!channel || count < 0) {
      reject(call, "invalid args for command plugin:test|channel_burst");
      return true;
    }
    // The id, the count and the reply function are copied into the coroutine because `call` may be
    // gone by the time it runs. The reply comes after the last message: a count of 3 sends
    // {"n":0}, {"n":1} and {"n":2}, then answers null.
    app.runtime.spawn([&app, id = *channel, count, reply = call.reply]() -> asio::awaitable<void> {
      const Channel ch(app.shell, id);
      for (std::int64_t i = 0; i < count; ++i) ch.send(json{{"n", i}});
      reply(platform::CallReply{true, "null"});
      co_return;
    });
    return true;
  }
  if (call.name == "plugin:test|narration_tone") {
    // {hz, seconds, rate}: a tone loaded into the application's player and played from its start.
    const auto number = [&args](const char* key, double fallback) {
      return args.contains(key) && args[key].is_number() ? args[key].get<double>() : fallback;
    };
    const double hz = number("hz", 1000.0);
    const double seconds = number("seconds", 2.0);
    const double rate = number("rate", 1.0);
    // The ranges are written as negated conditions so that NaN is refused too: every comparison
    // with NaN is false, whereas a plain `hz <= 0.0` would let it through.
    if (!(hz > 0.0 && hz < 24000.0) || !(seconds > 0.0 && seconds <= 600.0) || !std::isfinite(rate)) {
      reject(call, "invalid args for command plugin:test|narration_tone");
      return true;
    }
    // Making the tone is left to a blocking thread, so the thread that delivered the call is not
    // held up.
    app.runtime.post_blocking([&app, hz, seconds, rate, reply = call.reply] {
      auto episode = test_tone_episode(hz, seconds);
      if (!episode) {
        reply(platform::CallReply{false, json("the tone could not be encoded").dump()});
        return;
      }
      audio::player_load(app.narration->player, std::move(episode), static_cast<float>(rate), 0);
      audio::player_resume(app.narration->player);
      reply(platform::CallReply{true, "null"});
    });
    return true;
  }
  if (call.name == "plugin:test|bridge_key") {
    resolve(call, json(app.test_bridge_key));
    return true;
  }
  if (call.name == "plugin:test|reply") {
    const auto size = args.value("size", std::int64_t{0});
    // A negative size is raised to 0 before the cast, because -1 as a size_t would be an enormous
    // length. The reply is two characters longer than `size`, for the quotes.
    resolve(call, json(std::string(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 'x')));
    return true;
  }
  return false;
}

}  // namespace

void handle_shell_call(App& app, platform::ShellCall call) {
  json args;
  // For a raw call the body is bytes, not JSON, so `args` stays null and the access-control check
  // below sees no arguments.
  if (!call.raw) {
    // An empty body is read as {}, so a command without arguments needs no body.
    auto read = common::read_json<json>(call.body.empty() ? std::string_view("{}") : std::string_view(call.body));
    if (!read) {
      const auto& e = read.error();
      // Text that breaks no limit is reported as "not JSON". When a limit was exceeded, the
      // reader's message is used, led by the argument's name if it is known.
      const std::string why = !e.over_limit      ? std::string("not JSON")
                              : e.member.empty() ? e.message
                                                 : fmt::format("argument {} {}", e.member, e.message);
      trace(app, "refused", call.name, why);
      reject(call, fmt::format("invalid args for command {}: {}", call.name, why));
      return;
    }
    args = std::move(*read);
  }
  // Test commands are tried before the access-control list, and only when test hooks are on and
  // the call comes from the app's own origin. A "plugin:test|" name that run_test_command does not
  // know falls through to the list like any other command.
  if (app.test_hooks && call.from_app_origin && call.name.rfind("plugin:test|", 0) == 0 &&
      run_test_command(app, call, args)) {
    return;
  }
  // The check needs the whole of `args`, which is moved into the command further down.
  const auto decision = app.context.acl.check(call.name, call.window_label, call.from_app_origin, args);
  if (!decision.allowed) {
    // Refusals by the list are printed in every run, unlike those that go through trace.
    std::fprintf(stderr, "[telv-bridge] refused %s\n", decision.reason.c_str());
    reject(call, decision.reason);
    return;
  }
  // Must stay after the check above: the open_url branch reads its address on the strength of it.
  if (run_shell_command(app, call, args)) {
    trace(app, "dispatch", call.name);
    return;
  }
  CommandCall command;
  command.name = call.name;
  // Test runs see what a raw call carried: its size, first bytes and the "x-" headers.
  std::string raw_trace;
  if (call.raw && app.trace_calls) {
    // Built before the body and headers are moved into the payload. At most eight bytes are shown:
    // a body of "hello" gives "5 raw bytes 68656c6c6f".
    raw_trace = fmt::format("{} raw bytes {}", call.body.size(),
                            common::hex_lower(common::as_bytes(std::string_view(call.body).substr(0, 8))));
    for (const auto& [header, value] : call.headers) {
      if (header.starts_with("x-")) raw_trace += fmt::format(", {}={}", header, value);
    }
  }
  if (call.raw) command.payload = RawCall{std::move(call.body), std::move(call.headers)};
  else command.payload = std::move(args);
  // Copied, not moved, because `call` still has to answer if no such command is found.
  command.reply = call.reply;
  // The name is kept apart since `command` is moved into the dispatcher, and both traces and the
  // error text need it afterwards.
  const std::string name = command.name;
  if (!dispatch_command(app, std::move(command))) {
    trace(app, "refused", name, "not found");
    reject(call, fmt::format("command {} not found", name));
    return;
  }
  trace(app, "dispatch", name, raw_trace);
}

}  // namespace telv::app
