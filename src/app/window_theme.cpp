#include "app/window_theme.h"
#include <nlohmann/json.hpp>
#include <fstream>
#include <system_error>

namespace telv::app {
namespace {

constexpr const char* kFile = "window-theme";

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
  const auto settings = body->find("settings");
  // The page's rule: "light" is light, anything else (none, "system", odd values) dark.
  const bool light = settings != body->end() && settings->is_object() && settings->contains("theme") &&
                     settings->at("theme") == "light";
  const std::string theme = light ? "light" : "dark";
  if (remembered_window_theme(data_dir) == theme) return;
  const auto tmp = data_dir / (std::string(kFile) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << theme << '\n')) return;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, data_dir / kFile, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

void forget_window_theme(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kFile, ec);
}

}  // namespace telv::app
