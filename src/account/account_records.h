#pragma once
// Who is signed in: the `User`, the `AuthSession` with its tokens, and `Persisted`, the only
// part of a session that outlives the process (the user and the refresh token, kept as the
// sealed secret "session"). The reader of the stored form is strict: a duplicated key, a
// missing required key, a wrong type or trailing text makes the whole text unreadable.
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::account {

using Json = nlohmann::ordered_json;

struct User {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> provider;
  bool operator==(const User&) const = default;
};

struct AuthSession {
  User user;
  std::string access_token;  // empty for a session restored without reaching the service
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct Persisted {
  User user;
  std::string refresh_token;
};

// {"id", "email", "name", "provider"} with null for absent fields.
Json user_json(const User& user);
// {"user": ..., "refresh_token": ...}, compact.
std::string persisted_json_text(const Persisted& p);

// Reads the stored form: an object in any key order (other keys skipped) or an array of the
// field values in order. The error text says where reading stopped, never what it read.
common::Result<Persisted, std::string> read_persisted(std::string_view text);

// The authentication service's user object as a `User`; the failure is "no user id".
common::Result<User, std::string> user_from_auth_user(const Json& auth_user);
// "full_name" of the metadata object when it is a string, else its "name" when a string.
std::optional<std::string> user_display_name(const Json* user_metadata);

}  // namespace telv::account
