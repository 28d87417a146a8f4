#pragma once
// The script the window injects into its main frame before any script of the page runs: the
// page's only way to reach the native side (window.__TELV__), the flag window.__TELV_SHELL__ and
// the hosted backend's origin (window.__TELV_BACKEND_ORIGIN__) and the theme the window opened in
// (window.__TELV_START_THEME__, "light" or "dark"), all frozen.
// The bridge key is baked into the script's closure and never stored where the page can read it.
#include <string>
#include <string_view>

namespace telv::platform {

// The name of the request header that carries the bridge key.
inline constexpr std::string_view bridge_key_header = "Telv-Invoke-Key";

std::string bridge_script(std::string_view key, std::string_view backend_origin, std::string_view start_theme = "dark");

// The JavaScript expression that hands a batch of channel messages to the page. `batch_json` is a
// JSON array of [channel, seq, message] triples.
std::string bridge_delivery_call(std::string_view batch_json);

}  // namespace telv::platform
