#pragma once
// The duels' group of the local API: the hub and the ladder of the exam duels are played in, the
// match actions and question requests relayed to the backend, the content links of a question
// turned into links to the installed content, and a sync pass once a match was recorded. Any
// other path of the group is not this group's: the router goes on matching it.
#include "online/backend_call.h"
#include "store/store_error.h"

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::online {

// The exam a screen shows, when duels are played in it.
struct DuelExam {
  std::string id;
  std::string short_name;
  std::string code;
};

// The duel exam job's body, on the account's database worker: nothing when no exam is installed
// or the chosen one has no duels.
common::Result<std::optional<DuelExam>, store::StoreError> duel_exam_job(store::Connection& conn);

enum class DuelExamFailure : std::uint8_t { failed };
using DuelExamAnswer = common::Result<std::optional<DuelExam>, DuelExamFailure>;

struct DuelSeams {
  // Runs the duel exam job for the call's account.
  std::function<asio::awaitable<DuelExamAnswer>()> duel_exam;
  // Starts one background sync pass and returns at once.
  std::function<void()> background_sync_pass;
};

// The members of an action that reach the backend, in this order; null ones too.
inline constexpr std::array<std::string_view, 9> kDuelActionKeys{
    "action", "exam", "match_id", "code", "accept", "index", "picks", "tz", "session_token"};
Json forwarded_duel_action(const Json& body);

// The reply for "local/duel", "local/duel/ladder", "/api/telv/duel/question" and
// "/api/telv/duel/action"; nothing for any other path.
asio::awaitable<std::optional<OnlineReply>> duel_route(std::string path, Json body, BackendCall backend,
                                                       DuelSeams seams);

}  // namespace telv::online
