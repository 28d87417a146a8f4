/*
 * Takes a named call from lookup to reply. dispatch_command finds the table entry, whose flag
 * picks one of two paths: an immediate command is decoded, run and answered before the function
 * returns, while the others go to the async runtime and first wait for a pending opening of the
 * secret store. Both paths use decode_command_args, which checks arguments and managed state
 * before a body sees them, and look the body up by name in App::bodies. Replies carry JSON text:
 * the body's result, or an error as one JSON string.
 */
#include "app/dispatcher.h"

#include "app/app_handle.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;

// Names the received value for an error text: true gives "boolean `true`" and 5 gives "integer
// `5`". Arrays and objects are named by type alone, without their contents.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// The decoded value, or the decoding error's text.
std::variant<CommandArgs::Value, std::string> decode_arg(App& app, ArgKind kind, const json& v) {
  switch (kind) {
    case ArgKind::text:
      if (!v.is_string()) return fmt::format("invalid type: {}, expected a string", describe(v));
      return CommandArgs::Value(v.get<std::string>());
    case ArgKind::whole:
      // is_number_integer holds for unsigned values too, so this line takes only the signed ones.
      // A float is refused even when whole: 5.0 falls through to the type error.
      if (v.is_number_integer() && !v.is_number_unsigned()) return CommandArgs::Value(v.get<std::int64_t>());
      if (v.is_number_unsigned()) {
        // The cast below needs a value that fits: 9223372036854775807 passes, 9223372036854775808
        // is refused instead of turning negative.
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return fmt::format("invalid value: {}, expected i64", describe(v));
        }
        return CommandArgs::Value(static_cast<std::int64_t>(v.get<std::uint64_t>()));
      }
      return fmt::format("invalid type: {}, expected i64", describe(v));
    case ArgKind::number:
      // Whole numbers count too: a rate of 1 becomes 1.0f. The double is narrowed to float, so
      // extra digits are lost.
      if (!v.is_number()) return fmt::format("invalid type: {}, expected f32", describe(v));
      return CommandArgs::Value(static_cast<float>(v.get<double>()));
    case ArgKind::value:
      return CommandArgs::Value(v);
    case ArgKind::channel: {
      const auto id = v.is_string() ? parse_channel_reference(v.get_ref<const std::string&>()) : std::nullopt;
      if (!id) return fmt::format("invalid channel reference: {}, expected \"{}<id>\"", describe(v), channel_prefix);
      return CommandArgs::Value(Channel(app.shell, *id));
    }
  }
  return std::string("unknown argument kind");
}

// Only tests that the App holds the object; CommandArgs carries no state, so a body has to reach
// it through the App.
bool state_present(const App& app, StateKind kind) {
  switch (kind) {
    case StateKind::slot: return app.slot != nullptr;
    case StateKind::narration: return app.narration != nullptr;
    case StateKind::turns: return app.turns != nullptr;
    case StateKind::streams: return app.streams != nullptr;
    case StateKind::pending: return app.pending != nullptr;
  }
  return false;
}

const std::vector<CommandEntry>& build_table() {
  using A = ArgRule;
  using S = StateRule;
  constexpr auto text = ArgKind::text;
  constexpr auto whole = ArgKind::whole;
  constexpr auto number = ArgKind::number;
  constexpr auto value = ArgKind::value;
  constexpr auto channel = ArgKind::channel;
  const S state{"state", StateKind::slot};
  const S audio{"audio", StateKind::narration};
  const S turns{"turns", StateKind::turns};
  const S streams{"streams", StateKind::streams};
  const S pending{"pending", StateKind::pending};
  // Each row gives name, page arguments, raw flag, managed state and immediate flag. The last also
  // decides which map of CommandBodies is searched, so changing it means moving the body as well.
  // Argument names are both the page's JSON keys and the names under which CommandArgs stores the
  // values.
  static const std::vector<CommandEntry> table{
      {"app_call", {A{"path", text}, A{"body", value}}, false, {state}, false},
      {"account_status", {}, false, {state}, false},
      {"account_sign_in", {A{"provider", text}}, false, {state}, false},
      {"account_reauth", {A{"provider", text}}, false, {state}, false},
      {"account_cancel_sign_in", {}, false, {state}, false},
      {"account_retry", {}, false, {state}, false},
      {"account_sign_out", {}, false, {state}, false},
      {"keychain_retry", {}, false, {state}, false},
      {"first_sync", {}, false, {state}, false},
      {"first_sync_cancel", {}, false, {state}, false},
      {"sync_now", {}, false, {state}, false},
      {"sync_status", {}, false, {state}, false},
      {"exams_list", {}, false, {state}, false},
      {"exam_download", {A{"code", text}}, false, {state}, false},
      {"audio_load", {A{"handoutId", text}, A{"title", text}, A{"progress", channel}}, false, {}, false},
      {"audio_play", {}, false, {audio}, true},
      {"audio_pause", {}, false, {audio}, true},
      {"audio_stop", {}, false, {}, false},
      {"audio_seek", {A{"ms", whole}}, false, {audio}, true},
      {"audio_rate", {A{"rate", number}}, false, {audio}, false},
      {"audio_events", {A{"events", channel}}, false, {audio}, true},
      {"tutor_turn", {A{"body", value}, A{"events", channel}}, false, {state, turns}, false},
      {"tutor_cancel", {}, false, {turns}, true},
      {"tutor_attachment", {}, true, {state}, false},
      {"duel_events", {A{"body", value}, A{"events", channel}}, false, {state, streams}, false},
      {"duel_cancel", {A{"token", text}}, false, {streams}, true},
      {"update_check", {}, false, {}, false},
      {"update_pending", {}, false, {pending}, true},
      {"update_install", {A{"progress", channel}}, false, {}, false},
  };
  return table;
}

}  // namespace

const std::vector<CommandEntry>& command_table() { return build_table(); }

// The pointer stays valid after return because the table is a static that is not changed once
// built; the coroutine in dispatch_command relies on that.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Stops at the first failure, page arguments before state. For account_sign_in, {"provider": 5}
// gives "invalid args `provider` for command `account_sign_in`: invalid type: integer `5`,
// expected a string". A command with neither arguments nor the raw flag does not look at its
// payload.
std::variant<CommandArgs, std::string> decode_command_args(App& app, const CommandEntry& entry, const CommandCall& call) {
  CommandArgs args;
  if (entry.raw_call) {
    if (const auto* raw = std::get_if<RawCall>(&call.payload)) {
      args.raw = *raw;
    } else {
      // A JSON payload for the raw command: its text is the body, with no headers.
      args.raw.bytes = std::get<json>(call.payload).dump();
      args.raw.from_json = true;
    }
  }
  for (const auto& a : entry.args) {
    const auto* object = std::get_if<json>(&call.payload);
    if (object == nullptr) {
      return fmt::format("invalid args `{}` for command `{}`: command {} expected a JSON object with the key {}, got raw bytes",
                         a.name, entry.name, entry.name, a.name);
    }
    if (!object->is_object()) {
      return fmt::format("invalid args `{}` for command `{}`: command {} expected a JSON object with the key {}",
                         a.name, entry.name, entry.name, a.name);
    }
    // A key set to null counts as present and is decoded: a text argument refuses it, a value
    // argument takes it.
    const auto it = object->find(a.name);
    if (it == object->end()) {
      return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", a.name, entry.name,
                         entry.name, a.name);
    }
    auto decoded = decode_arg(app, a.kind, *it);
    if (auto* err = std::get_if<std::string>(&decoded)) {
      return fmt::format("invalid args `{}` for command `{}`: {}", a.name, entry.name, *err);
    }
    args.set(a.name, std::move(std::get<CommandArgs::Value>(decoded)));
  }
  for (const auto& s : entry.states) {
    if (!state_present(app, s.kind)) {
      return fmt::format("state not managed for field `{}` on command `{}`", s.name, entry.name);
    }
  }
  return args;
}

bool dispatch_command(App& app, CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;

  // This path skips the wait for the secret store; the body runs and the reply is called on the
  // current thread.
  if (entry->immediate) {
    auto decoded = decode_command_args(app, *entry, call);
    if (auto* err = std::get_if<std::string>(&decoded)) {
      call.reply(platform::CallReply{false, json(*err).dump()});
      return true;
    }
    const auto body = app.bodies.immediate.find(entry->name);
    if (body == app.bodies.immediate.end()) {
      call.reply(platform::CallReply{false, json(fmt::format("command {} has no body", entry->name)).dump()});
      return true;
    }
    const json result = body->second(app, std::get<CommandArgs>(decoded));
    call.reply(platform::CallReply{true, result.dump()});
    return true;
  }

  // The coroutine owns the call, reply function included, because dispatch_command can return
  // before the answer is given. The App is held by reference and must outlive it.
  app.runtime.spawn([&app, entry, call = std::move(call)]() -> asio::awaitable<void> {
    // A zero timeout only tests the future; a wait that is really needed goes to a blocking
    // thread, so that the coroutine suspends instead of holding up the runtime. An invalid future
    // means no wait.
    if (const auto opened = app.secret_store_opened;
        opened.valid() && opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      auto waiting = app.runtime.spawn_blocking([opened] { opened.wait(); });
      co_await std::move(waiting);
    }
    // Decoded after the wait, so that the state check sees the App as it is just before the body
    // runs.
    auto decoded = decode_command_args(app, *entry, call);
    if (auto* err = std::get_if<std::string>(&decoded)) {
      call.reply(platform::CallReply{false, json(*err).dump()});
      co_return;
    }
    const auto body = app.bodies.async.find(entry->name);
    if (body == app.bodies.async.end()) {
      call.reply(platform::CallReply{false, json(fmt::format("command {} has no body", entry->name)).dump()});
      co_return;
    }
    json result;
    // CommandRejected is itself a std::exception, so its handler has to come first; otherwise a
    // code such as "signed_out" would reach the page as the general failure text.
    try {
      result = co_await body->second(app, std::move(std::get<CommandArgs>(decoded)));
    } catch (const CommandRejected& rejected) {
      call.reply(platform::CallReply{false, json(rejected.what()).dump()});
      co_return;
    } catch (const std::exception& e) {
      // Any other escaped exception is a fault, reported without its details.
      std::fprintf(stderr, "[telv-bridge] command %.*s failed inside its body\n", static_cast<int>(entry->name.size()),
                   entry->name.data());
      call.reply(platform::CallReply{false, json(fmt::format("command {} failed", entry->name)).dump()});
      co_return;
    }
    call.reply(platform::CallReply{true, result.dump()});
  });
  return true;
}

}  // namespace telv::app
