/*
 * Checks an address against a fixed prefix list before GIO is asked to open it, and reports a
 * refusal or a failed launch as an OpenerError, which to_code turns into text.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <string>

namespace telv::platform {

std::string_view to_code(OpenerError e) {
  switch (e) {
    case OpenerError::not_allowed: return "not_allowed";
    case OpenerError::launch_failed: return "launch_failed";
  }
  return "launch_failed";
}

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> allowed{"http:", "https:", "mailto:", "tel:"};
  for (const auto prefix : allowed) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
      if (c != prefix[i]) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }
  return false;
}

common::Result<void, OpenerError> open_url(std::string_view url) {
  if (!opener_allows(url)) return common::fail(OpenerError::not_allowed);
  // GIO needs a null-terminated string, which a string_view does not promise.
  const std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "[telv-opener] could not open an address: %s\n", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return common::fail(OpenerError::launch_failed);
  }
  return {};
}

}  // namespace telv::platform
