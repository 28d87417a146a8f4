/*
 * Checks the deployment settings and the embedded assets, then fills in the context the program
 * starts with. build_app_context returns at the first check that fails, so a context exists only
 * once all of them have passed. Both content-security policies come from one list of directives:
 * the release text joins the list as it stands, and the development text adds a few sources before
 * joining.
 */
#include "app/app_context.h"

#include "app/window_icon.h"
#include "common/encoding.h"
#include "common/version.h"

#include <string_view>
#include <utility>
#include <vector>

namespace telv::app {
namespace {

using Directive = std::pair<std::string_view, std::vector<std::string>>;

// The separator is written only once `out` holds something, so none leads or trails: {"font-src",
// {"'self'", "data:"}} alone gives "font-src 'self' data:", and a second directive follows after
// "; ".
std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// The order of the entries matters beyond the text: development_content_security_policy reaches
// script-src and connect-src by position.
std::vector<Directive> release_directives(std::string_view backend_origin) {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"ipc:", "http://ipc.localhost"}},
      {"img-src",
       {"'self'", "data:", "blob:", "telv-asset:", "http://telv-asset.localhost", "telv-blob:",
        "http://telv-blob.localhost", std::string(backend_origin)}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'none'"}},
  };
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// An https origin: scheme, host and optional port, nothing after.
bool is_https_origin(std::string_view s) {
  if (!starts_with(s, "https://") || s.size() == 8) return false;
  for (const char c : s.substr(8)) {
    // The origin is pasted into img-src as it is, where a space would start another source and a
    // semicolon another directive.
    if (c == '/' || c == '?' || c == '#' || c == ' ' || c == ';' || c == '\'') return false;
  }
  return true;
}

}  // namespace

std::string release_content_security_policy(std::string_view backend_origin) {
  return join_policy(release_directives(backend_origin));
}

std::string development_content_security_policy(std::string_view backend_origin) {
  auto d = release_directives(backend_origin);
  // Index 1 is script-src and index 2 is connect-src in release_directives; an entry inserted
  // above them there would send these additions to the wrong directive.
  d[1].second.push_back("'unsafe-inline'");
  d[2].second.push_back("ws://localhost:1420");
  d[2].second.push_back("http://localhost:1420");
  return join_policy(d);
}

common::Result<AppContext, std::string> build_app_context(AssetTable assets, DeploymentSettings deployment) {
  if (!is_https_origin(deployment.backend_origin)) return common::fail(std::string("the backend origin is not an https origin"));
  if (!starts_with(deployment.update_endpoint, "https://") || !ends_with(deployment.update_endpoint, "/desktop/latest.json")) {
    return common::fail(std::string("the update endpoint is not an https address ending /desktop/latest.json"));
  }
  // `key` is read through key_text further down, so it must stay alive until the last check on it.
  // 152 characters of base64 stand for at most 114 bytes.
  const auto key = common::base64_decode_strict(deployment.update_public_key);
  if (deployment.update_public_key.size() != 152 || !key) {
    return common::fail(std::string("the update public key is not 152 characters of base64"));
  }
  const std::string_view key_text(reinterpret_cast<const char*>(key->data()), key->size());
  if (!starts_with(key_text, "untrusted comment:") || key_text.find('\n') == std::string_view::npos) {
    return common::fail(std::string("the update public key is not a minisign public key"));
  }
  bool has_page = false;
  for (const auto& a : assets) has_page = has_page || a.key == "/index.html";
  if (!has_page) return common::fail(std::string("the embedded assets hold no /index.html"));

  AppContext ctx;
  ctx.product_name = std::string(product_name);
  ctx.version = std::string(common::app_version);
  ctx.identifier = std::string(app_identifier);
  ctx.description = std::string(package_description);
  ctx.package_name = std::string(package_name);
  ctx.window_icon = window_icon_png();
  ctx.csp_release = release_content_security_policy(deployment.backend_origin);
  ctx.csp_development = development_content_security_policy(deployment.backend_origin);
#ifdef TELV_DEVELOPMENT_BUILD
  ctx.development_build = true;
#endif
  ctx.plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(deep_link_scheme)}}}}};
  ctx.plugins["updater"] = {{"endpoints", {deployment.update_endpoint}},
                            {"pubkey", deployment.update_public_key},
                            {"windows", {{"installMode", "passive"}}}};
  // Moved only now, because the policies and the updater settings above still read from
  // `deployment`. `window` and `acl` keep the defaults of AppContext.
  ctx.deployment = std::move(deployment);
  ctx.assets = assets;
  return ctx;
}

}  // namespace telv::app
