#pragma once
// Stands in for the desktop's browser in tests: follows an authorize URL's redirects on the
// fake backend, as the browser and the website's sign-in page would, until they hand over a
// "telv:" link, which the system would then give to the program.
#include "common/http_client.h"

#include <optional>
#include <string>

namespace telv::testing {

// The "telv:" link that the redirects from `url` end in; nothing when they end anywhere else.
std::optional<std::string> follow_to_deep_link(const common::HttpClient& http, const std::string& url);

}  // namespace telv::testing
