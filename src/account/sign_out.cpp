#include "account/sign_out.h"

#include "account/auth_service.h"
#include "account/backend_client.h"

namespace telv::account {

asio::awaitable<AccountStatus> account_sign_out_session(AccountCore& core) {
  bool had_session = false;
  {
    auto lock = co_await core.mutex.lock();
    had_session = core.state.session.has_value();
  }
  if (had_session) {
    auto token = co_await account_access_token(core);
    if (token) co_await auth_logout(core, *token);
  }
  co_await delete_session_secret(core);
  {
    auto lock = co_await core.mutex.lock();
    core.state.session.reset();
    core.state.pending.reset();
    core.state.reauth_pending = false;
    core.state.last_sign_in_ms.reset();
    core.state.access = AccessState::signed_out("signed_out");
  }
  // Downloads of the ended session (a bundle, handout pictures) stop rather than run on for
  // minutes; what they leave half done is dropped by their own failure paths.
  core.http->cancel_running();
  co_return co_await account_status_snapshot(core);
}

}  // namespace telv::account
