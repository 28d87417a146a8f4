/*
 * Supplies the built-in settings and lays a JSON file's values over a given set. The file is
 * checked key by key against a fixed list, and the first problem ends the load with its text, so a
 * caller gets either a full set of settings or an error.
 */
#include "app/deployment.h"

#include "common/json_reader.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace telv::app {

// Leaves tls_ca_file empty, which selects the system store.
DeploymentSettings built_in_deployment() {
  DeploymentSettings d;
  d.backend_origin = "https://api.ostrevane.dev";
  d.auth_origin = "https://auth.ostrevane.dev";
  // Public by design: the authentication service's client key identifies the app, not a user.
  d.auth_client_key = "telv-desktop-public-client";
  d.sign_in_page = "https://telv.ostrevane.dev/auth/desktop";
  d.update_endpoint = "https://download.ostrevane.dev/telv/desktop/latest.json";
  d.update_public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEZCOUE0MDlBQTFERUM5QQpSV1NhN0IycUNhUzVEKzF0WEov"
      "bmVWM283RHdRSzZZYjZjMzVpUy9sa0laNUdKdlVaRGJDMEJaYwo=";
  return d;
}

// `base` is a copy: keys absent from the file keep its values, and an error discards whatever was
// already replaced.
common::Result<DeploymentSettings, std::string> load_deployment_file(const std::filesystem::path& path,
                                                                     DeploymentSettings base) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  const auto read = common::read_json<nlohmann::json>(text.str());
  if (!read || !read->is_object()) return common::fail(path.string() + " is not a JSON object");
  const nlohmann::json& doc = *read;
  // The accepted keys; a new setting needs a row here, or a file naming it fails as unknown.
  const std::pair<const char*, std::string DeploymentSettings::*> fields[] = {
      {"backend_origin", &DeploymentSettings::backend_origin},
      {"auth_origin", &DeploymentSettings::auth_origin},
      {"auth_client_key", &DeploymentSettings::auth_client_key},
      {"sign_in_page", &DeploymentSettings::sign_in_page},
      {"update_endpoint", &DeploymentSettings::update_endpoint},
      {"update_public_key", &DeploymentSettings::update_public_key},
      {"tls_ca_file", &DeploymentSettings::tls_ca_file},
  };
  for (const auto& [key, value] : doc.items()) {
    bool known = false;
    for (const auto& [name, member] : fields) {
      if (key != name) continue;
      // {"auth_origin": 5} ends here with "deployment setting auth_origin is not text".
      if (!value.is_string()) return common::fail(std::string("deployment setting ") + name + " is not text");
      base.*member = value.get<std::string>();
      known = true;
    }
    if (!known) return common::fail("unknown deployment setting " + key);
  }
  return base;
}

}  // namespace telv::app
