/*
 * Converts account records between JSON and their types. The saved session is read strictly: a
 * repeated key, a wrong type or a missing required field refuses the whole text. The user object
 * of the sign-in service is read loosely, and only its id is required. Failures are fixed texts
 * that never quote the value read, so a refresh token cannot slip into an error.
 */
#include "account/account_records.h"

#include "common/json_reader.h"

#include <set>
#include <vector>

namespace telv::account {
namespace {

// An absent value is written as null rather than left out; read_optional_text turns null back into
// absent, so a round trip keeps it.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Parses JSON, refusing any object that repeats a key; the plain parser would keep the last.
std::optional<Json> parse_no_duplicates(std::string_view text) {
  auto j = common::read_json<Json>(text, common::JsonLimits{.unique_keys = true});
  if (!j) return std::nullopt;
  return std::move(*j);
}

// An optional text field: missing or null is absent, a string is present, anything else fails.
bool read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Accepts a user in two forms: an array in the order id, email, name, provider, or an object with
// those keys.
common::Result<User, std::string> read_user(const Json& j) {
  User u;
  if (j.is_array()) {
    // The array needs all four places, so an absent text must be an explicit null, as in
    // ["u1",null,"A",null]. In the object form the key may simply be missing.
    if (j.size() != 4 || !j[0].is_string()) return common::fail(std::string("user fields"));
    u.id = j[0].get<std::string>();
    if (!read_optional_text(j[1], u.email) || !read_optional_text(j[2], u.name) ||
        !read_optional_text(j[3], u.provider)) {
      return common::fail(std::string("user field type"));
    }
    return u;
  }
  if (!j.is_object()) return common::fail(std::string("user is not an object"));
  bool has_id = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (key == "id") {
      if (!it->is_string()) return common::fail(std::string("user id type"));
      u.id = it->get<std::string>();
      has_id = true;
    } else if (key == "email" || key == "name" || key == "provider") {
      // Picks the field by key so that the three share one type check. Keys not named here are
      // skipped, so extra members do not make a record unreadable.
      auto& field = key == "email" ? u.email : key == "name" ? u.name : u.provider;
      if (!read_optional_text(*it, field)) return common::fail("user " + key + " type");
    }
  }
  if (!has_id) return common::fail(std::string("missing user id"));
  return u;
}

}  // namespace

Json user_json(const User& user) {
  Json j = Json::object();
  j["id"] = user.id;
  j["email"] = opt_json(user.email);
  j["name"] = opt_json(user.name);
  j["provider"] = opt_json(user.provider);
  return j;
}

// Writes the object form, which read_persisted accepts. The text contains the refresh token as it
// is and must be handled as a secret.
std::string persisted_json_text(const Persisted& p) {
  Json j = Json::object();
  j["user"] = user_json(p.user);
  j["refresh_token"] = p.refresh_token;
  return j.dump();
}

common::Result<Persisted, std::string> read_persisted(std::string_view text) {
  auto parsed = parse_no_duplicates(text);
  if (!parsed) return common::fail(std::string("not one JSON value without repeated keys"));
  const Json& j = *parsed;
  Persisted p;
  if (j.is_array()) {
    // The array form is [user, refresh token]; the user inside may itself have either form.
    if (j.size() != 2 || !j[1].is_string()) return common::fail(std::string("session fields"));
    auto user = read_user(j[0]);
    if (!user) return common::fail(user.error());
    p.user = std::move(*user);
    p.refresh_token = j[1].get<std::string>();
    return p;
  }
  if (!j.is_object()) return common::fail(std::string("session is not an object"));
  // The flags tell a missing key from one that was read, which the default values in `p` could not
  // show.
  bool has_user = false, has_token = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "user") {
      auto user = read_user(*it);
      if (!user) return common::fail(user.error());
      p.user = std::move(*user);
      has_user = true;
    } else if (it.key() == "refresh_token") {
      if (!it->is_string()) return common::fail(std::string("refresh token type"));
      p.refresh_token = it->get<std::string>();
      has_token = true;
    }
  }
  if (!has_user) return common::fail(std::string("missing user"));
  if (!has_token) return common::fail(std::string("missing refresh token"));
  return p;
}

// "full_name" wins when it is a string; otherwise "name" is tried, so
// {"full_name":null,"name":"A"} gives "A". A null pointer stands for missing metadata and gives no
// name.
std::optional<std::string> user_display_name(const Json* meta) {
  if (meta == nullptr || !meta->is_object()) return std::nullopt;
  if (auto it = meta->find("full_name"); it != meta->end() && it->is_string()) return it->get<std::string>();
  if (auto it = meta->find("name"); it != meta->end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

common::Result<User, std::string> user_from_auth_user(const Json& a) {
  if (!a.is_object()) return common::fail(std::string("no user id"));
  auto id = a.find("id");
  if (id == a.end() || !id->is_string()) return common::fail(std::string("no user id"));
  User u;
  u.id = id->get<std::string>();
  // Unlike in read_user, an email of the wrong type counts as absent and does not fail the user.
  if (auto e = a.find("email"); e != a.end() && e->is_string()) u.email = e->get<std::string>();
  auto meta = a.find("user_metadata");
  // The pointer refers into `a` and is used only during this call.
  u.name = user_display_name(meta != a.end() ? &*meta : nullptr);
  if (auto app = a.find("app_metadata"); app != a.end() && app->is_object()) {
    // The provider is taken from "app_metadata" alone; one at the top level or in "user_metadata"
    // is ignored.
    if (auto p = app->find("provider"); p != app->end() && p->is_string()) u.provider = p->get<std::string>();
  }
  return u;
}

}  // namespace telv::account
