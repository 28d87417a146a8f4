#pragma once
// The community catalogue ("Bayanihan"): one screen read that joins the backend's catalogue page
// with the versions of listings this device's library already holds, the read of one listing,
// and the four actions (get, publish, unpublish, report). The backend copies and publishes
// through the user's synced rows, so the actions that change them are bracketed by sync passes.
#include "account/account_error.h"
#include "account/backend_client.h"
#include "online/online_reply.h"
#include "online/tutor_routes.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telv::online {

using CommunityBackendResult = common::Result<account::BackendReply, account::AccountError>;

// One authenticated backend request: a POST of `body` when given, else a GET; with a time-out of
// its own for the whole request when given.
using CommunityBackendCall = std::function<asio::awaitable<CommunityBackendResult>(std::string path, std::optional<Json> body,
                                                                 std::optional<std::chrono::milliseconds> timeout)>;

// The authenticated request of `core` as a CommunityBackendCall.
CommunityBackendCall community_account_call(account::AccountCore& core);

enum class CommunityPath : std::uint8_t { screen, listing, get, publish, unpublish, report };

// The community path `path` names exactly; nothing for any other path.
std::optional<CommunityPath> community_path(std::string_view path);

inline constexpr std::size_t kHeldListingsMax = 500;
inline constexpr std::chrono::milliseconds kCommunityGetTimeout{120'000};

// What the library holds of the catalogue: the screen's exam and, per listing id (in byte order,
// at most 500), the version held.
struct CommunitySources {
  std::optional<Json> exam;  // {"id", "code", "name", "shortName"}
  Json held = Json::object();
};

common::Result<CommunitySources, store::StoreError> community_sources_job(store::Connection& conn);

// The member `key` of `body` when it is text: trimmed, cut to `n` characters, and nothing when
// that leaves it empty.
std::optional<std::string> trimmed_text_param(const Json& body, std::string_view key, std::size_t n);

// {"ok": true, "data": body} or {"ok": false, "code": code}: trouble never fails the screen.
asio::awaitable<Json> community_backend_get(const CommunityBackendCall& backend, std::string path);

// How one action's backend answer becomes the page's reply.
OnlineReply community_reply(const CommunityBackendResult& result);

bool is_listing_report_reason(std::string_view reason);

struct CommunitySeams {
  CommunityBackendCall backend;
  // One sync pass that waits for a running one; its outcome is not looked at.
  WaitedSyncPass sync_pass_waiting;
  std::chrono::milliseconds get_timeout = kCommunityGetTimeout;
};

// "local/bayanihan" once the sources job answered.
asio::awaitable<OnlineReply> community_screen(CommunitySources sources, Json body, CommunitySeams seams);

// "local/bayanihan/listing" and the four actions.
asio::awaitable<OnlineReply> community_call(CommunityPath path, Json body, CommunitySeams seams);

}  // namespace telv::online
