/*
 * Runs browser sign-in from the first click to the stored session. Starting an attempt puts its
 * verifier and nonce in the shared state, then opens the authorize URL; the callback link is
 * matched to that attempt, which is taken out under the same lock before its code is exchanged.
 * Sign-in and re-authentication share this path and differ by the flag kept beside the attempt:
 * the first moves the access state, the second at most replaces the session of the same user. The
 * account mutex guards the state but is not held while the browser opens or the code is exchanged.
 */
#include "account/sign_in.h"

#include "account/auth_service.h"
#include "account/session_store.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/saturating.h"

#include <cstdio>
#include <vector>

namespace telv::account {
namespace {

constexpr std::size_t max_code_bytes = 512;

// What the callback's parameters say.
struct CallbackOutcome {
  enum class Kind { code, denial, failure } kind;
  std::string code;
  AccountError error;
};

// Whether `link` is this attempt's callback: the callback's scheme, host and path, and the
// attempt's nonce as its first "s". Any page may send the program a "telv:" link, so a link that
// is not the attempt's must leave the attempt waiting; only one that is may end it. A callback URL
// that does not parse matches every link: no callback could ever succeed, and the attempt ends.
bool link_is_attempts(std::string_view link, const PendingSignIn& attempt, std::string_view callback_url) {
  const auto expected = common::parse_url(callback_url);
  if (!expected) return true;
  const auto url = common::parse_url(link);
  if (!url || url->scheme != expected->scheme || url->host != expected->host || url->path != expected->path) return false;
  // The parameters list the query before the fragment, so an "s" in the query outranks one in the
  // fragment.
  const auto s = callback_param(callback_params(*url), "s");
  // The nonce is compared in constant time: it is the attempt's only proof of origin.
  return s && common::constant_time_equal(common::as_bytes(*s), common::as_bytes(attempt.nonce));
}

// What a link that `link_is_attempts` accepted says.
CallbackOutcome read_outcome(std::string_view link, std::string_view callback_url) {
  auto failure = [](AccountError e) { return CallbackOutcome{CallbackOutcome::Kind::failure, {}, std::move(e)}; };
  // Reached with an unparsable callback URL because `link_is_attempts` lets every link through
  // then; this turns it into a config error.
  if (!common::parse_url(callback_url)) return failure(AccountError::config("redirect url"));
  const auto url = common::parse_url(link);
  if (!url) return failure(AccountError::attempt_mismatch());
  const common::FormPairs pairs = callback_params(*url);
  // Looked for before the code, so a link that carries both "error" and "code" counts as a denial
  // and nothing is exchanged.
  if (callback_param(pairs, "error")) return CallbackOutcome{CallbackOutcome::Kind::denial, {}, {}};
  auto code = callback_param(pairs, "code");
  // A code of 512 bytes passes and one of 513 fails; an empty code is treated like a missing one.
  if (!code || code->empty() || code->size() > max_code_bytes) return failure(AccountError::attempt_mismatch());
  return CallbackOutcome{CallbackOutcome::Kind::code, std::move(*code), {}};
}

// Opens the browser on the blocking pool (the desktop's launcher may block briefly).
asio::awaitable<bool> open_browser(AccountCore& core, const std::string& url) {
  if (!core.open_in_browser) co_return false;
  const BrowserOpener& opener = core.open_in_browser;
  co_return co_await core.runtime.spawn_blocking([&opener, &url] { return opener(url); });
}

// A new attempt and its authorize URL, or nothing when the URL cannot be built.
std::optional<std::pair<PendingSignIn, std::string>> new_attempt(AccountCore& core, SignInProvider provider) {
  // Without padding, 32 random bytes become 43 characters, the shortest verifier PKCE permits, and
  // 16 bytes become 22.
  PendingSignIn attempt{random_base64url(core.random, 32), random_base64url(core.random, 16), provider};
  auto url = build_authorize_url(attempt, core.settings.auth_base, core.settings.redirect_page);
  if (!url) return std::nullopt;
  return std::make_pair(std::move(attempt), std::move(*url));
}

}  // namespace

std::optional<SignInProvider> parse_sign_in_provider(std::string_view text) {
  if (text == "google") return SignInProvider::google;
  if (text == "apple") return SignInProvider::apple;
  return std::nullopt;
}

// Any value other than google reads as "apple", so a further provider needs its own case here.
std::string_view sign_in_provider_text(SignInProvider p) { return p == SignInProvider::google ? "google" : "apple"; }

std::string random_base64url(common::RandomSource& random, std::size_t bytes) {
  common::Bytes b(bytes);
  random.fill(b);
  std::string text = common::base64url_encode(b);
  // The raw bytes are as secret as the text made from them; the caller has to wipe the text
  // itself.
  common::secure_wipe(b);
  return text;
}

std::string code_challenge(std::string_view verifier) {
  // The hash covers the verifier's text, not the bytes it encodes, and its 32 raw bytes are
  // encoded directly rather than as hex.
  return common::base64url_encode(common::sha256(common::as_bytes(verifier)));
}

common::Result<std::string, AccountError> build_authorize_url(const PendingSignIn& attempt, std::string_view auth_base,
                                                              std::string_view redirect_page) {
  // The nonce must be inside the redirect page's URL before that URL becomes the value of
  // "redirect_to"; as a parameter of the authorize URL it would not be part of the redirect.
  const auto redirect = common::url_append_query(redirect_page, {{"s", attempt.nonce}});
  if (!redirect) return common::fail(AccountError::config("redirect url"));
  const std::string endpoint = auth_endpoint_url(auth_base, "authorize");
  if (!common::parse_url(endpoint)) return common::fail(AccountError::config("supabase url"));
  common::FormPairs pairs = {
      {"provider", std::string(sign_in_provider_text(attempt.provider))},
      {"redirect_to", *redirect},
      {"code_challenge", code_challenge(attempt.verifier)},
      {"code_challenge_method", "s256"},
  };
  // Makes Google show its account chooser even when the browser is already signed in to one
  // account.
  if (attempt.provider == SignInProvider::google) pairs.emplace_back("prompt", "select_account");
  auto url = common::url_append_query(endpoint, pairs);
  if (!url) return common::fail(AccountError::config("supabase url"));
  return *url;
}

common::FormPairs callback_params(const common::ParsedUrl& url) {
  common::FormPairs pairs = common::form_urldecode(url.query.value_or(""));
  common::FormPairs fragment = common::form_urldecode(url.fragment.value_or(""));
  // Appending keeps the query first, and `callback_param` returns the first match:
  // "?code=a#code=b" yields "a".
  pairs.insert(pairs.end(), std::make_move_iterator(fragment.begin()), std::make_move_iterator(fragment.end()));
  return pairs;
}

std::optional<std::string> callback_param(const common::FormPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

asio::awaitable<AccountStatus> account_sign_in(AccountCore& core, std::string_view provider_text) {
  const auto provider = parse_sign_in_provider(provider_text);
  if (!provider) co_return co_await account_status_snapshot(core);
  auto attempt = new_attempt(core, *provider);
  if (!attempt) co_return co_await account_status_snapshot(core);
  // Copied before the attempt is moved into the state; the failure path needs it to recognise its
  // own attempt.
  const std::string nonce = attempt->first.nonce;
  {
    auto lock = co_await core.mutex.lock();
    // Stored before the browser opens, so that a quick callback finds it. An earlier attempt is
    // overwritten, and its link no longer matches the nonce.
    core.state.pending = std::move(attempt->first);
    core.state.reauth_pending = false;
    core.state.access = AccessState::signing_in();
  }
  if (!co_await open_browser(core, attempt->second)) {
    std::fprintf(stderr, "[telv-account] the browser could not be opened for sign-in\n");
    // No callback can come for an attempt the browser never saw: rather than leave the waiting
    // screen waiting, the attempt ends as one that could not start (unless another attempt or
    // a cancel has already replaced it).
    auto lock = co_await core.mutex.lock();
    if (core.state.pending && core.state.pending->nonce == nonce) {
      core.state.pending.reset();
      // The access state is changed only if it still says signing in, so a state set meanwhile by
      // other work survives.
      if (access_state_eq(core.state.access, AccessState::signing_in())) {
        core.state.access = AccessState::signed_out("start");
      }
    }
  }
  co_return co_await account_status_snapshot(core);
}

asio::awaitable<bool> account_reauth(AccountCore& core, std::string_view provider_text) {
  const auto provider = parse_sign_in_provider(provider_text);
  if (!provider) co_return false;
  auto attempt = new_attempt(core, *provider);
  if (!attempt) co_return false;
  {
    auto lock = co_await core.mutex.lock();
    // Re-authentication needs a signed-in user. The access state is left alone here, so the user
    // stays signed in while the browser is open.
    if (!core.state.session) co_return false;
    core.state.pending = std::move(attempt->first);
    core.state.reauth_pending = true;
  }
  co_return co_await open_browser(core, attempt->second);
}

asio::awaitable<AccountStatus> account_cancel_sign_in(AccountCore& core) {
  {
    auto lock = co_await core.mutex.lock();
    core.state.pending.reset();
    // Cancelling a re-authentication, or cancelling with nothing pending, leaves the access state
    // as it was.
    if (access_state_eq(core.state.access, AccessState::signing_in())) {
      core.state.access = AccessState::signed_out("cancelled");
    }
  }
  co_return co_await account_status_snapshot(core);
}

asio::awaitable<AccountStatus> handle_auth_callback(AccountCore& core, std::string_view link) {
  std::optional<PendingSignIn> attempt;
  bool reauth = false;
  {
    auto lock = co_await core.mutex.lock();
    // Checked before the attempt is taken: a stray or hostile link changes nothing.
    if (core.state.pending && link_is_attempts(link, *core.state.pending, core.settings.callback_url)) {
      // Check and removal happen under one lock: if the same link arrives twice at once, the
      // second finds no attempt and only gets the status.
      attempt = std::exchange(core.state.pending, std::nullopt);
      reauth = std::exchange(core.state.reauth_pending, false);
    }
  }
  if (!attempt) co_return co_await account_status_snapshot(core);

  CallbackOutcome outcome = read_outcome(link, core.settings.callback_url);
  std::optional<common::Result<AuthSession, AccountError>> exchanged;
  if (outcome.kind == CallbackOutcome::Kind::code) {
    Json body = Json::object();
    body["auth_code"] = outcome.code;
    body["code_verifier"] = attempt->verifier;
    // Stays empty unless a code was sent, which lets the branches below tell a failed exchange
    // from a link that had no usable code.
    exchanged = co_await auth_token_grant(core, "pkce", body);
    common::secure_wipe(outcome.code);
  }
  common::secure_wipe(attempt->verifier);

  const vault::SecretStore& secrets = *core.secrets;
  // Read after the exchange and saturating instead of overflowing: 1700000000 seconds become
  // 1700000000000 milliseconds.
  const std::int64_t now_ms = common::sat_mul(core.clock.unix_now_secs(), 1000);
  if (!reauth) {
    if (exchanged && *exchanged) {
      const AuthSession& fresh = **exchanged;
      (void)co_await core.runtime.spawn_blocking([&secrets, &fresh] { return persist_session(secrets, fresh); });
      {
        auto lock = co_await core.mutex.lock();
        // Moved only now because `persist_session` read the same object through a reference.
        core.state.session = std::move(**exchanged);
        core.state.last_sign_in_ms = now_ms;
      }
      (void)co_await account_refresh_access(core);
    } else if (outcome.kind == CallbackOutcome::Kind::denial) {
      auto lock = co_await core.mutex.lock();
      core.state.access = AccessState::signed_out("cancelled");
    } else {
      // The exchange's error when a code was sent, otherwise the one `read_outcome` gave. Offline
      // becomes "start"; a mismatch, for example, becomes "oauth".
      const AccountError& e = exchanged ? exchanged->error() : outcome.error;
      const char* reason = e.kind == AccountErrorKind::offline ? "start" : "oauth";
      auto lock = co_await core.mutex.lock();
      core.state.access = AccessState::signed_out(reason);
    }
    co_return co_await account_status_snapshot(core);
  }

  // A denied or failed re-authentication skips this block, so the current session and access state
  // stay unchanged.
  if (exchanged && *exchanged) {
    bool same_user = false;
    {
      auto lock = co_await core.mutex.lock();
      // The session is looked up again because it may have ended during the exchange; a missing
      // session counts as a different user.
      same_user = core.state.session && core.state.session->user.id == (*exchanged)->user.id;
    }
    if (same_user) {
      const AuthSession& fresh = **exchanged;
      (void)co_await core.runtime.spawn_blocking([&secrets, &fresh] { return persist_session(secrets, fresh); });
      auto lock = co_await core.mutex.lock();
      core.state.session = std::move(**exchanged);
      core.state.last_sign_in_ms = now_ms;
    } else {
      // The browser signed in someone else: the new session is logged out and never stored, and
      // the current one is kept.
      co_await auth_logout(core, (*exchanged)->access_token);
    }
  }
  co_return co_await account_status_snapshot(core);
}

}  // namespace telv::account
