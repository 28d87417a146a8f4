#pragma once
// The theme the window opens in. The user's theme lives in the account's encrypted settings, which
// cannot be read until the keychain answers; the window must be painted long before that. So the
// theme of the last settings the page read is kept beside the accounts, in the clear: it is only
// "light" or "dark" and says nothing about the user.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace telv::app {

// "light" when the remembered theme is light; "dark" otherwise (nothing remembered yet, an
// unreadable or unknown file), as the page is dark until it has read the settings.
std::string remembered_window_theme(const std::filesystem::path& data_dir);

// The theme's page background ("#rrggbb").
std::string_view window_theme_background(std::string_view theme);

// Keeps the theme of a "local/settings" reply (the router's reply text) for the next start. Other
// paths, failed replies and a theme already kept change nothing; a failed write is dropped, as the
// next start then only paints its first frame in the other theme.
void remember_window_theme(const std::filesystem::path& data_dir, std::string_view path, std::string_view reply_text);

// Keeps the theme a successful settings write ("/api/telv/settings" with "fields"."theme") set, so
// a restart right after the change opens in it even before the page has read the settings again.
void remember_written_theme(const std::filesystem::path& data_dir, std::string_view path, const nlohmann::ordered_json& body,
                            std::string_view reply_text);

// Forgets the kept theme: the next start opens dark, as the sign-in screens are.
void forget_window_theme(const std::filesystem::path& data_dir);

}  // namespace telv::app
