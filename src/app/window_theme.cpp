/*
 * Keeps one word, "light" or "dark", in a small file and picks the window's background from a
 * theme. Settings replies and successful settings writes both lead to `keep_theme`, which replaces
 * the file only when the theme differs from what a read of it gives.
 */
#include "app/window_theme.h"
#include <nlohmann/json.hpp>
#include <fstream>
#include <system_error>

namespace telv::app {
namespace {

constexpr const char* kFile = "window-theme";

// Replaces the kept theme in one rename; a failed write is dropped.
void keep_theme(const std::filesystem::path& data_dir, const std::string& theme) {
  // An absent file reads as "dark", so keeping "dark" for the first time writes nothing.
  if (remembered_window_theme(data_dir) == theme) return;
  const auto tmp = data_dir / (std::string(kFile) + ".tmp");
  {
    // The inner block closes the stream, and so flushes it, before the rename; the temporary file
    // sits in the same directory, so the rename stays within one file system.
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << theme << '\n')) return;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, data_dir / kFile, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

bool answered_ok(std::string_view reply_text) {
  // With exceptions off, text that is not JSON gives a discarded value, which is not an object,
  // and the answer is false.
  const auto reply = nlohmann::json::parse(reply_text, nullptr, false);
  return reply.is_object() && reply.contains("status") && reply.at("status") == 200;
}

}  // namespace

std::string remembered_window_theme(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kFile);
  std::string word;
  if (in) in >> word;
  return word == "light" ? "light" : "dark";
}

std::string_view window_theme_background(std::string_view theme) {
  return theme == "light" ? "#f4efe6" : "#121316";
}

void remember_window_theme(const std::filesystem::path& data_dir, std::string_view path, std::string_view reply_text) {
  if (path != "local/settings") return;
  const auto reply = nlohmann::json::parse(reply_text, nullptr, false);
  if (!reply.is_object() || !reply.contains("status") || reply.at("status") != 200) return;
  const auto body = reply.find("body");
  if (body == reply.end() || !body->is_object()) return;
  // From here a reply without a usable theme still counts and stores "dark"; the replies turned
  // away above leave the kept theme alone.
  const auto settings = body->find("settings");
  // The page's rule: "light" is light, anything else (none, "system", odd values) dark.
  const bool light = settings != body->end() && settings->is_object() && settings->contains("theme") &&
                     settings->at("theme") == "light";
  keep_theme(data_dir, light ? "light" : "dark");
}

void remember_written_theme(const std::filesystem::path& data_dir, std::string_view path, const nlohmann::ordered_json& body,
                            std::string_view reply_text) {
  if (path != "/api/telv/settings" || !body.is_object()) return;
  const auto fields = body.find("fields");
  // A write that does not touch the theme must not reset it to "dark".
  if (fields == body.end() || !fields->is_object() || !fields->contains("theme")) return;
  if (!answered_ok(reply_text)) return;
  keep_theme(data_dir, fields->at("theme") == "light" ? "light" : "dark");
}

void forget_window_theme(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kFile, ec);
}

}  // namespace telv::app
