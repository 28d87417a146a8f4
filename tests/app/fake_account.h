#pragma once
// The account core's parts for an application that talks to the fake backend: its origins and
// client key, and an HTTP client that trusts the fake's CA when it serves HTTPS.
#include "account/account_core.h"
#include "platform/runtime.h"
#include "support/fake_backend.h"

namespace telv::app::testing {

inline account::AccountCoreParts fake_account_parts(const ::telv::testing::FakeBackend& fake,
                                                    platform::Runtime& runtime, bool https) {
  account::AccountCoreParts parts;
  parts.settings.api_base = fake.origin();
  parts.settings.auth_base = fake.origin();
  parts.settings.auth_key = fake.auth_key();
  parts.settings.redirect_page = fake.sign_in_page();
  parts.settings.app_version = "0.1.7";
  parts.http = account::make_account_http_client(
      parts.settings, https ? std::optional<std::filesystem::path>(fake.ca_file()) : std::nullopt);
  parts.runtime = &runtime;
  return parts;
}

}  // namespace telv::app::testing
