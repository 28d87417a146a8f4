/*
 * Answers the web view's requests for its three schemes. The asset and blob handlers cut the URL
 * down to a path on the calling thread and spawn a task that answers through the responder; the
 * page's own origin is served from the embedded table on the blocking pool, where the entry is
 * also decompressed. Only the page's origin percent-decodes its path here; the other two pass it
 * on as it came.
 */
#include "app/url_schemes.h"

#include "app/app_handle.h"
#include "app/web_assets.h"
#include "content/asset_scheme.h"
#include "sync/blob_responder.h"

#include <cstdio>

namespace telv::app {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "a%20b" becomes "a b", while "50%"
// and "%zz" stay unchanged. "+" is not turned into a space.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

std::string scheme_request_path(std::string_view url) {
  std::string_view rest = url;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.empty()) rest = "/";
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

void spawn_asset_response(App& app, std::string path, platform::SchemeResponder responder) {
  app.runtime.spawn(content::serve_asset_request(*app.slot, app.runtime, std::move(path), std::move(responder)));
}

void spawn_blob_response(App& app, std::string path, platform::SchemeResponder responder) {
  app.runtime.spawn(sync::serve_blob_request(*app.slot, app.runtime, std::move(path), std::move(responder)));
}

void asset_scheme_handler(App& app, std::string url, platform::SchemeResponder responder) {
  std::string path = scheme_request_path(url);
  if (app.trace_calls) std::fprintf(stderr, "[telv-shell] telv-asset request: %s\n", path.c_str());
  spawn_asset_response(app, std::move(path), std::move(responder));
}

void blob_scheme_handler(App& app, std::string url, platform::SchemeResponder responder) {
  std::string path = scheme_request_path(url);
  if (app.trace_calls) std::fprintf(stderr, "[telv-shell] telv-blob request: %s\n", path.c_str());
  spawn_blob_response(app, std::move(path), std::move(responder));
}

platform::SchemeResponse app_origin_response(const App& app, std::string_view path) {
  // Decoding follows the cut at "?" and "#", so an escaped "%3F" belongs to the file name instead
  // of starting a query.
  const std::string decoded = percent_decode(path);
  platform::SchemeResponse r;
  // Set before the lookup so that the 404 and 500 answers carry the policy too.
  r.headers.emplace_back("Content-Security-Policy", app.context.content_security_policy());
  const EmbeddedAsset* asset = lookup_asset(app.context.assets, decoded);
  if (asset == nullptr) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
    return r;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    std::fprintf(stderr, "[telv-shell] %s\n", bytes.error().c_str());
    r.status = 500;
    r.content_type = "text/plain";
    return r;
  }
  // Taken from the matched entry, not the request: a page route answered by "/index.html" must go
  // out as text/html.
  r.content_type = std::string(content_type_for(asset->key));
  r.body = std::move(*bytes);
  return r;
}

void app_origin_handler(App& app, std::string url, platform::SchemeResponder responder) {
  app.runtime.post_blocking([&app, path = scheme_request_path(url), responder = std::move(responder)] {
    responder(app_origin_response(app, path));
  });
}

}  // namespace telv::app
