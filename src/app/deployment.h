#pragma once
// Where this build of the program talks to: the hosted backend, the authentication service and
// its public client key, the website's desktop sign-in page, and the update manifest with the
// public key that signs updates. Built in at compile time; `telv --deployment FILE` replaces any
// of them for local and test runs (a JSON object with the same keys).
#include "common/result.h"

#include <filesystem>
#include <string>

namespace telv::app {

struct DeploymentSettings {
  std::string backend_origin;     // https origin of the API, also the page's remote image origin
  std::string auth_origin;        // the authentication service
  std::string auth_client_key;    // the service's public client key (sent as "apikey")
  std::string sign_in_page;       // the website's desktop sign-in page
  std::string update_endpoint;    // https URL ending "/desktop/latest.json"
  std::string update_public_key;  // minisign public key, base64 of its two-line text
  // A CA file that HTTPS requests trust instead of the system store (local and test runs
  // against a backend with a certificate of their own); empty: the system store.
  std::string tls_ca_file;
};

DeploymentSettings built_in_deployment();

// Reads `path` and overrides the keys it names; unknown keys and non-text values are errors.
common::Result<DeploymentSettings, std::string> load_deployment_file(const std::filesystem::path& path,
                                                                     DeploymentSettings base);

}  // namespace telv::app
