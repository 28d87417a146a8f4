#pragma once
// The tutor's routes of the local API: relays of the tutor's home page, one conversation, the
// conversation operations and tutor quizzes; the diagram rendered by the backend and answered as
// a data URL; and the check, after a pass, that a "Question help" conversation reached the
// backend.
#include "account/account_core.h"
#include "online/online_reply.h"
#include "store/store_functions.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace telv::online {

enum class TutorRoute : std::uint8_t { tutor, conversation, op, quiz, thread, diagram };

inline constexpr std::size_t diagram_code_max_bytes = 40'960;
inline constexpr std::size_t diagram_body_max_bytes = 0x400000;

// The device's active exam id when it is UUID text (a database job's body).
common::Result<std::optional<std::string>, store::StoreError> tutor_exam_id(store::Connection& conn);

struct TutorRouteSeams {
  // Starts one background sync pass and returns at once.
  std::function<void()> background_sync_pass;
};

asio::awaitable<OnlineReply> tutor_route(account::AccountCore& core, TutorRoute route, Json body,
                                         std::optional<std::string> exam_id, TutorRouteSeams seams);

// A sync pass the caller waits for; false when none could run.
using WaitedSyncPass = std::function<asio::awaitable<bool>()>;

// After the ask's job made or found the conversation: one awaited pass, then whether the backend
// holds it.
asio::awaitable<OnlineReply> tutor_ask_continue(account::AccountCore& core, std::string conversation_id,
                                                WaitedSyncPass sync_pass_waiting);

}  // namespace telv::online
