/*
 * Builds the list of grants and answers whether a page's call is covered by one. Command names
 * become permissions, the allowing ones become grants for the window "main", and a few shell
 * commands are added by hand. A check walks the grants in order and refuses whatever finds no
 * match, so a new command needs a grant before a page can call it.
 */
#include "app/acl.h"

#include "app/command_names.h"

namespace telv::app {
namespace {

// For example, "app_call" becomes "app-call", giving "allow-app-call".
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (auto& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `url` begins with `prefix`. A scheme is case-insensitive, as the page's link handler
// treats it: "HTTP://x" is in the scope "http://*". The rest of the prefix compares exactly.
bool starts_with_pattern(std::string_view url, std::string_view prefix) {
  if (url.size() < prefix.size()) return false;
  const auto colon = prefix.find(':');
  const std::size_t scheme_end = colon == std::string_view::npos ? 0 : colon + 1;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    if (ascii_lower(url[i]) != ascii_lower(prefix[i])) return false;
  }
  return url.substr(scheme_end, prefix.size() - scheme_end) == prefix.substr(scheme_end);
}

bool in_scope(const std::vector<std::string>& scope, std::string_view url) {
  for (const auto& pattern : scope) {
    std::string_view p(pattern);
    const bool wildcard = !p.empty() && p.back() == '*';
    if (wildcard) p.remove_suffix(1);
    // Without a trailing "*" the lengths must be equal too. With it the rest may be empty, so
    // "mailto:*" also covers "mailto:".
    if (starts_with_pattern(url, p) && (wildcard || url.size() == p.size())) return true;
  }
  return false;
}

}  // namespace

std::vector<AclPermission> app_acl_manifest() {
  std::vector<AclPermission> out;
  for (const auto name : app_command_names) {
    out.push_back(AclPermission{"allow-" + permission_suffix(name), std::string(name), true});
    out.push_back(AclPermission{"deny-" + permission_suffix(name), std::string(name), false});
  }
  return out;
}

Acl resolve_acl() {
  std::vector<AclGrant> grants;
  // The capability of the window "main": every allow- permission of the application's manifest.
  for (const auto& p : app_acl_manifest()) {
    // Deny permissions produce no grant; a command is refused by having none.
    if (p.allow) grants.push_back(AclGrant{p.command, "main", {}});
  }
  grants.push_back(AclGrant{"plugin:app|version", "main", {}});
  grants.push_back(AclGrant{"plugin:event|listen", "main", {}});
  grants.push_back(AclGrant{"plugin:event|unlisten", "main", {}});
  // The opener's default URL scope.
  grants.push_back(AclGrant{"plugin:opener|open_url", "main", {"mailto:*", "tel:*", "http://*", "https://*"}});
  return Acl(std::move(grants));
}

AclDecision Acl::check(std::string_view command, std::string_view window, bool from_app_origin,
                       const nlohmann::ordered_json& args) const {
  const std::string name(command);
  for (const auto& g : grants_) {
    // The first grant for this command and window decides, so a second one with another scope
    // would not be consulted.
    if (g.command != command || g.window != window) continue;
    if (!from_app_origin) return {false, name + " not allowed for a page of another origin"};
    if (!g.url_scope.empty()) {
      const auto url = args.is_object() ? args.find("url") : args.end();
      // A scoped command is refused when "url" is missing or not a string, before any pattern is
      // tried.
      if (url == args.end() || !url->is_string() || !in_scope(g.url_scope, url->get_ref<const std::string&>())) {
        return {false, name + " not allowed: the address is outside its scope"};
      }
    }
    return {true, {}};
  }
  return {false, name + " not allowed by the access-control list"};
}

}  // namespace telv::app
