#pragma once
// A signed-in account core against the fake backend over HTTPS, for the benchmarks that talk to it.
#include "account/account_core.h"
#include "support/fake_backend.h"

#include <memory>
#include <string>

namespace telv::bench {

// An account core against the fake, signed in with `tokens`.
inline std::shared_ptr<account::AccountCore> core_with_session(testing::FakeBackend& fake, platform::Runtime& runtime,
                                                               std::shared_ptr<const vault::SecretStore> secrets,
                                                               const testing::FakeTokens& tokens) {
  account::AccountSettings s;
  s.api_base = s.auth_base = fake.origin();
  s.auth_key = fake.auth_key();
  s.app_version = "0.1.7";
  account::AccountCoreParts parts;
  parts.http = account::make_account_http_client(s, fake.ca_file());
  parts.settings = s;
  parts.secrets = std::move(secrets);
  parts.runtime = &runtime;
  parts.device_id = [](const std::string&) { return std::optional<std::string>("bench-device"); };
  auto core = std::make_shared<account::AccountCore>(std::move(parts));
  core->state.session = account::AuthSession{account::User{tokens.user_id, {}, {}, {}}, tokens.access_token,
                                             tokens.refresh_token, tokens.expires_at};
  return core;
}

// The same with a session the fake issues now.
inline std::shared_ptr<account::AccountCore> signed_in_core(testing::FakeBackend& fake, platform::Runtime& runtime,
                                                            std::shared_ptr<const vault::SecretStore> secrets,
                                                            testing::FakeTokens& tokens) {
  tokens = fake.issue_session({});
  return core_with_session(fake, runtime, std::move(secrets), tokens);
}

}  // namespace telv::bench
