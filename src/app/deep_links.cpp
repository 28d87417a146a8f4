/*
 * Splits URL texts into parts and passes the program's own ones to the account's sign-in callback
 * on the async runtime. A URL event goes through on_deep_link_event to start_deep_link_task, which
 * needs an account core; the task then handles the URLs in turn and finally brings the window
 * forward. A second launch goes straight to that last step.
 */
#include "app/deep_links.h"

#include "account/sign_in.h"
#include "app/account_hooks.h"
#include "app/app_context.h"
#include "app/app_handle.h"
#include "app/sync_hooks.h"
#include "common/json_reader.h"
#include "sync/sync_lock.h"

#include <nlohmann/json.hpp>

namespace telv::app {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void present_main(App& app) {
  if (app.shell == nullptr) return;
  auto* shell = app.shell;
  shell->post_main([shell] { shell->present_window("main"); });
}

// Holds `core` by value so that it outlives the suspensions. Each callback finishes, and its
// status is emitted and handed to a sync pass, before the next URL starts.
asio::awaitable<void> deep_link_task(App& app, std::shared_ptr<account::AccountCore> core,
                                     std::vector<DeepLinkUrl> urls) {
  for (const auto& url : urls) {
    if (url.scheme != deep_link_scheme || url.host != "auth") continue;
    const account::AccountStatus status = co_await account::handle_auth_callback(*core, url.text);
    emit_account_status(app, status);
    sync::spawn_sync_pass(app_sync(app), status);
  }
  present_main(app);
  co_return;
}

}  // namespace

std::optional<DeepLinkUrl> parse_deep_link_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  DeepLinkUrl url;
  url.text = std::string(text);
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Compared unsigned, so that UTF-8 bytes above 0x7f pass; as a signed char they would be
  // negative and count as control characters.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    url.host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  url.rest = std::string(rest);
  return url;
}

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    const auto url = parse_deep_link_url(a);
    if (url && url->scheme == deep_link_scheme) out.push_back(a);
  }
  return out;
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) { present_main(app); }

// All or nothing: one entry that is not text or not a URL drops the whole list. URLs of other
// schemes pass here and are skipped by the task.
bool on_deep_link_event(App& app, const std::string& payload) {
  const auto list = common::read_json<nlohmann::json>(payload);
  if (!list || !list->is_array()) return false;
  std::vector<DeepLinkUrl> urls;
  for (const auto& item : *list) {
    if (!item.is_string()) return false;
    auto url = parse_deep_link_url(item.get_ref<const std::string&>());
    if (!url) return false;
    urls.push_back(std::move(*url));
  }
  return start_deep_link_task(app, std::move(urls));
}

bool start_deep_link_task(App& app, std::vector<DeepLinkUrl> urls) {
  auto core = slot_account(app);
  if (!core) return false;  // dropped: the store is closed
  app.runtime.spawn(deep_link_task(app, std::move(core), std::move(urls)));
  return true;
}

}  // namespace telv::app
