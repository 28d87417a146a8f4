#pragma once
// Where the account client talks to and as which program. The origins, the authentication
// service's client key and the sign-in page are deployment settings of the application
// context (built in, or read by `telv --deployment FILE`); nothing here is assembled in code.
#include <string>

namespace telv::account {

struct AccountSettings {
  std::string api_base;       // the hosted backend's origin
  std::string auth_base;      // the authentication service's origin
  std::string auth_key;       // the service's publishable client key, sent as "apikey"
  std::string callback_url = "telv://auth/callback";
  std::string redirect_page;  // the website's desktop sign-in page (path "/auth/desktop")
  std::string app_version;    // the running version, also "x-telv-app-version"
};

}  // namespace telv::account
