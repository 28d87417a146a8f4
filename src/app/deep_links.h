#pragma once
// Deep links and the second launch: URLs of the program's "telv" scheme, whether they launched
// the program or arrive from a later launch, reach the sign-in callback; a later launch only
// brings the window "main" forward.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::app {

struct App;

struct DeepLinkUrl {
  std::string text;
  std::string scheme;  // lower-cased
  std::string host;    // as written; empty without an authority
  std::string rest;    // path, query and fragment
};

// Nothing when `text` is not an absolute URL.
std::optional<DeepLinkUrl> parse_deep_link_url(std::string_view text);

// The arguments of a launch that are deep links of the program's scheme, in order.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args);

// A later launch: show and focus the window "main"; its arguments are not inspected here.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The listener of "deep-link://new-url": `payload` is a JSON array of URL texts. True when it
// started the deep-link task.
bool on_deep_link_event(App& app, const std::string& payload);

// Starts the deep-link task when the secret store is open and says so; drops the list otherwise.
bool start_deep_link_task(App& app, std::vector<DeepLinkUrl> urls);

}  // namespace telv::app
