#pragma once
// The web view's URL schemes: the page's own origin (the embedded assets), "telv-blob" (local
// pictures) and "telv-asset" (installed content). Handlers return at once; the answer goes out
// later through the responder, from a task on the runtime, so file work never blocks the view.
#include "platform/shell.h"

#include <string>
#include <string_view>

namespace telv::app {

struct App;

// The path a responder receives: the URL's path without scheme, host, query or fragment ("/"
// when there is none), with every leading "/" removed. Nothing is percent-decoded.
std::string scheme_request_path(std::string_view url);

void asset_scheme_handler(App& app, std::string url, platform::SchemeResponder responder);
void blob_scheme_handler(App& app, std::string url, platform::SchemeResponder responder);
void spawn_asset_response(App& app, std::string path, platform::SchemeResponder responder);
void spawn_blob_response(App& app, std::string path, platform::SchemeResponder responder);

// The page's origin: looks the path up in the embedded assets (page routes answer the page) and
// answers with the content type and the content-security policy.
void app_origin_handler(App& app, std::string url, platform::SchemeResponder responder);

// The same answer for a path, computed on the calling thread (the handler runs it on the
// blocking pool).
platform::SchemeResponse app_origin_response(const App& app, std::string_view path);

}  // namespace telv::app
