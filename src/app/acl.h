#pragma once
// The access-control list: which commands the page of a window may call. The application's
// manifest has an "allow-" and a "deny-" permission per command; the window "main" is granted,
// for pages of the program's own origin only, every application command, the shell's
// "plugin:app|version", "plugin:event|listen" and "plugin:event|unlisten", and the opener's
// "plugin:opener|open_url" within its URL scope. Everything else is refused before it runs.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace telv::app {

// One permission of the application's manifest ("__app-acl__").
struct AclPermission {
  std::string identifier;  // "allow-app-call", "deny-app-call", ...
  std::string command;
  bool allow;
};

// The manifest, generated from the command list.
std::vector<AclPermission> app_acl_manifest();

// One resolved grant: a command a window's own-origin page may call, with an optional URL scope
// ("prefix*" patterns matched against the argument "url").
struct AclGrant {
  std::string command;
  std::string window;
  std::vector<std::string> url_scope;
};

struct AclDecision {
  bool allowed = false;
  std::string reason;  // empty when allowed
};

class Acl {
 public:
  explicit Acl(std::vector<AclGrant> grants) : grants_(std::move(grants)) {}

  // `args` is the call's JSON argument object (null for raw calls).
  AclDecision check(std::string_view command, std::string_view window, bool from_app_origin,
                    const nlohmann::ordered_json& args) const;

  const std::vector<AclGrant>& grants() const { return grants_; }

 private:
  std::vector<AclGrant> grants_;
};

// The list resolved from the manifests and the capability of the window "main".
Acl resolve_acl();

}  // namespace telv::app
