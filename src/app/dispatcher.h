#pragma once
// The command dispatcher: matches a call's name against the command table, decodes its
// arguments in the table's order (page arguments, then managed state) and either answers at once
// or starts the command's body on the async runtime. A missing or undecodable argument rejects
// the call with a text naming the argument and the command, and the body never runs.
#include "app/channel.h"
#include "platform/shell.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telv::app {

struct App;

enum class ArgKind { text, whole, number, value, channel };
enum class StateKind { slot, narration, turns, streams, pending };

struct ArgRule {
  std::string_view name;
  ArgKind kind;
};

struct StateRule {
  std::string_view name;
  StateKind kind;
};

struct CommandEntry {
  std::string_view name;
  std::vector<ArgRule> args;
  bool raw_call = false;  // the whole call body and its headers are the argument
  std::vector<StateRule> states;
  bool immediate = false;  // answered on the delivering thread
};

// The 29 commands, in table order.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name);

// The raw body and headers of a raw call (`tutor_attachment`).
struct RawCall {
  std::string bytes;
  platform::HeaderList headers;
  bool from_json = false;  // the page sent JSON arguments, not a raw body
};

// The decoded arguments of one call.
class CommandArgs {
 public:
  using Value = std::variant<std::string, std::int64_t, float, nlohmann::ordered_json, Channel>;
  void set(std::string_view name, Value v) { values_.insert_or_assign(std::string(name), std::move(v)); }
  const std::string& text(std::string_view name) const { return std::get<std::string>(values_.at(std::string(name))); }
  std::int64_t whole(std::string_view name) const { return std::get<std::int64_t>(values_.at(std::string(name))); }
  float number(std::string_view name) const { return std::get<float>(values_.at(std::string(name))); }
  const nlohmann::ordered_json& value(std::string_view name) const { return std::get<nlohmann::ordered_json>(values_.at(std::string(name))); }
  const Channel& channel(std::string_view name) const { return std::get<Channel>(values_.at(std::string(name))); }
  RawCall raw;

 private:
  std::map<std::string, Value> values_;
};

// Thrown by an async body to reject its call with a code text ("signed_out", "import_failed"):
// the page's call fails with that text as one JSON string.
struct CommandRejected : std::runtime_error {
  explicit CommandRejected(const std::string& code) : std::runtime_error(code) {}
};

using AsyncBody = std::function<asio::awaitable<nlohmann::ordered_json>(App&, CommandArgs)>;
using ImmediateBody = std::function<nlohmann::ordered_json(App&, const CommandArgs&)>;

// Each command's body, set up in one place (command_bodies.cpp).
struct CommandBodies {
  std::map<std::string, AsyncBody, std::less<>> async;
  std::map<std::string, ImmediateBody, std::less<>> immediate;
};
CommandBodies default_command_bodies();

// One call as the dispatcher receives it: JSON arguments or a raw body.
struct CommandCall {
  std::string name;
  std::variant<nlohmann::ordered_json, RawCall> payload;
  std::function<void(platform::CallReply)> reply;
};

// Decodes the call's arguments and managed state; the error text when one fails.
std::variant<CommandArgs, std::string> decode_command_args(App& app, const CommandEntry& entry, const CommandCall& call);

// False when the name is not in the table (the call is then left unanswered for the caller);
// otherwise the call is answered exactly once, now or later.
bool dispatch_command(App& app, CommandCall call);

}  // namespace telv::app
