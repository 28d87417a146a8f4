/*
 * Resolves a sign-in address by taking each redirect itself, and returns a "telv:" link without
 * requesting it.
 */
#include "support/test_browser.h"

namespace telv::testing {

std::optional<std::string> follow_to_deep_link(const common::HttpClient& http, const std::string& url) {
  std::string next = url;
  // A link must turn up within nine requests; the tenth answer's Location is never examined.
  for (int hops = 0; hops < 10; ++hops) {
    if (next.starts_with("telv:")) return next;
    common::HttpRequest req;
    req.url = next;
    auto res = http.send(req);
    if (!res || res->status < 300 || res->status > 399) return std::nullopt;
    const auto location = res->header("Location");
    if (!location) return std::nullopt;
    next = std::string(*location);
  }
  return std::nullopt;
}

}  // namespace telv::testing
