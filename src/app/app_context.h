#pragma once
// The fixed configuration the program hands to its shell at start: identity, the page's
// content-security policies, the deep-link and updater settings, the deployment settings, the
// access-control list, the window's icon and the embedded web assets. Nothing in it changes while
// the program runs.
#include "app/acl.h"
#include "app/deployment.h"
#include "app/web_assets.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace telv::app {

inline constexpr std::string_view product_name = "Telv";
inline constexpr std::string_view app_identifier = "dev.ostrevane.telv.desktop";
inline constexpr std::string_view package_description = "Telv \u2014 desktop app";
inline constexpr std::string_view package_name = "telv-desktop";
inline constexpr std::string_view deep_link_scheme = "telv";
// The page's own origin is "<app_scheme>://localhost".
inline constexpr std::string_view app_scheme = "telv-app";

struct WindowSettings {
  std::string label = "main";
  std::string title{product_name};
  int width = 1280;
  int height = 832;
  int min_width = 960;
  int min_height = 640;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  WindowSettings window;
  // The window's icon: a 32 x 32 PNG of 8-bit RGBA, built into the program.
  std::string_view window_icon;
  DeploymentSettings deployment;
  std::string csp_release;
  std::string csp_development;
  bool development_build = false;
  nlohmann::ordered_json plugins;  // "deep-link" and "updater" settings
  Acl acl = resolve_acl();
  AssetTable assets;

  // The policy the page is served with: the release one except in development builds.
  const std::string& content_security_policy() const { return development_build ? csp_development : csp_release; }
};

// The two policies for a backend origin (the only remote image source).
std::string release_content_security_policy(std::string_view backend_origin);
std::string development_content_security_policy(std::string_view backend_origin);

// Builds the context; an error names what is wrong with the settings or the asset table.
common::Result<AppContext, std::string> build_app_context(AssetTable assets, DeploymentSettings deployment);

}  // namespace telv::app
