/*
 * Checks the settings the application starts from and the rules that guard its commands. Assets
 * and deployment settings go into build_app_context, which returns either a complete context or an
 * error; load_deployment_file prepares such settings by laying a JSON file over the built-in ones.
 * The access list is resolved without input and then asked about a command, a window label,
 * whether the caller has the application's own origin, and the arguments. The tests share no
 * state, and the one that needs a file makes its own temporary directory.
 */
#include "app/acl.h"
#include "app/app_context.h"
#include "app/bridge_key.h"
#include "app/command_names.h"
#include "app_fixture.h"
#include "common/random.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;

// Enough assets for build_app_context to succeed, so a refusal in a test comes from the settings
// it changed.
AssetTable assets() { return AssetTable(testing::small_assets(), 1); }

TEST(AppContext, IdentityAndPolicies) {
  auto ctx = build_app_context(assets(), built_in_deployment());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Telv");
  EXPECT_EQ(ctx->version, "0.1.7");
  EXPECT_EQ(ctx->identifier, "dev.ostrevane.telv.desktop");
  EXPECT_EQ(ctx->window.width, 1280);
  EXPECT_EQ(ctx->window.height, 832);
  EXPECT_EQ(ctx->window.min_width, 960);
  EXPECT_EQ(ctx->window.min_height, 640);
  // The window's icon, built in: a PNG whose header says 32 x 32 pixels of 8-bit RGBA.
  const std::string_view icon = ctx->window_icon;
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (length 4, type 4, data 13,
  // checksum 4). More than that must follow, and both substr calls below stay inside the data.
  ASSERT_GT(icon.size(), 33u);
  // The lengths are given because the literals contain zero bytes, at which a plain conversion
  // would stop: 8 + 4 + 4 bytes up to "IHDR", then 4 + 4 + 1 + 1 for width, height, depth and
  // colour type.
  EXPECT_EQ(icon.substr(0, 16), std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  EXPECT_EQ(icon.substr(16, 10), std::string_view("\0\0\0\x20\0\0\0\x20\x08\x06", 10));
  // The backend origin is inserted under img-src only. connect-src names just the ipc addresses,
  // so the page reaches the backend through commands and not by its own requests.
  EXPECT_EQ(release_content_security_policy("https://api.example.org"),
            "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data: blob: "
            "telv-asset: http://telv-asset.localhost telv-blob: http://telv-blob.localhost https://api.example.org; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
            "form-action 'none'; frame-src 'none'");
  // Differs from the release policy in two places: inline scripts are allowed, and connect-src
  // also admits port 1420 on localhost over ws and http.
  EXPECT_EQ(development_content_security_policy("https://api.example.org"),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost "
            "ws://localhost:1420 http://localhost:1420; img-src 'self' data: blob: telv-asset: "
            "http://telv-asset.localhost telv-blob: http://telv-blob.localhost https://api.example.org; style-src "
            "'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'none'; "
            "frame-src 'none'");
#ifdef NDEBUG
  // Checked only where NDEBUG is defined, since the policy in use depends on the kind of build.
  EXPECT_EQ(ctx->content_security_policy(), ctx->csp_release);
#endif
  EXPECT_EQ(ctx->plugins["deep-link"].dump(), R"({"desktop":{"schemes":["telv"]}})");
  EXPECT_EQ(ctx->plugins["updater"]["endpoints"][0], ctx->deployment.update_endpoint);
  EXPECT_EQ(ctx->plugins["updater"]["windows"]["installMode"], "passive");
}

TEST(AppContext, RefusesBrokenSettings) {
  struct Case {
    const char* what;
    void (*change)(DeploymentSettings&);
  };
  // Each row breaks one rule and leaves the other settings valid. The origin must be https without
  // a path, and because it is copied into the content policy, a ";" in it would start a new
  // directive. The plain http endpoint keeps the "/desktop/" path so that its scheme alone is
  // wrong; the next row has the scheme right and the path wrong.
  const Case cases[] = {
      {"http backend", [](DeploymentSettings& d) { d.backend_origin = "http://api.example.org"; }},
      {"backend with a path", [](DeploymentSettings& d) { d.backend_origin = "https://api.example.org/v1"; }},
      {"backend that breaks the policy", [](DeploymentSettings& d) { d.backend_origin = "https://a.org; script-src *"; }},
      {"http update endpoint", [](DeploymentSettings& d) { d.update_endpoint = "http://dl.example.org/desktop/latest.json"; }},
      {"update endpoint elsewhere", [](DeploymentSettings& d) { d.update_endpoint = "https://dl.example.org/latest.json"; }},
      {"short public key", [](DeploymentSettings& d) { d.update_public_key = "dW50cnVzdGVk"; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, or the faults would add up and hide which one was refused.
    auto d = built_in_deployment();
    c.change(d);
    EXPECT_FALSE(build_app_context(assets(), d)) << c.what;
  }
  EXPECT_FALSE(build_app_context(AssetTable(), built_in_deployment())) << "no index.html";
}

TEST(AppContext, DeploymentFileOverridesNamedKeys) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("telv-deploy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "deployment.json";
  // The stream is a temporary: it is closed, and its text written out, at the end of this
  // statement, before the file is loaded. Opening it again further down truncates the file, so
  // each text stands alone.
  std::ofstream(file) << R"({"backend_origin":"http://127.0.0.1:8080","auth_client_key":"k"})";
  auto d = load_deployment_file(file, built_in_deployment());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->backend_origin, "http://127.0.0.1:8080");
  EXPECT_EQ(d->auth_client_key, "k");
  // A key the file does not name keeps the value of the settings passed in.
  EXPECT_EQ(d->update_endpoint, built_in_deployment().update_endpoint);
  // An unknown key is an error and not ignored, so a misspelt setting cannot pass unnoticed. A
  // value of the wrong type and a missing file are errors too.
  std::ofstream(file) << R"({"backend":"x"})";
  EXPECT_FALSE(load_deployment_file(file, built_in_deployment()));
  std::ofstream(file) << R"({"backend_origin":5})";
  EXPECT_FALSE(load_deployment_file(file, built_in_deployment()));
  EXPECT_FALSE(load_deployment_file(dir / "missing.json", built_in_deployment()));
  std::filesystem::remove_all(dir);
}

TEST(Acl, GrantsTheWindowMainExactlyItsCommands) {
  const Acl acl = resolve_acl();
  const json none;
  std::set<std::string> granted;
  for (const auto& g : acl.grants()) granted.insert(g.command);
  // 33 is the 29 commands of the application, the three plugin commands checked below and the
  // opener's open_url. A new grant has to change this number.
  EXPECT_EQ(granted.size(), 33u);
  // Each refusal differs from the allowed call in one point only, the origin or the window label,
  // so both are shown to be required.
  for (const auto name : app_command_names) {
    EXPECT_TRUE(acl.check(name, "main", true, none).allowed) << name;
    EXPECT_FALSE(acl.check(name, "main", false, none).allowed) << name << " from another origin";
    EXPECT_FALSE(acl.check(name, "other", true, none).allowed) << name << " from another window";
  }
  for (const char* name : {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten"}) {
    EXPECT_TRUE(acl.check(name, "main", true, none).allowed) << name;
  }
  // Whatever is not granted is refused, even a neighbour of a granted command such as
  // "plugin:app|name". Names compare with case, so "APP_CALL" is not "app_call".
  for (const char* name : {"plugin:window|close", "plugin:updater|check", "plugin:deep-link|get_current",
                           "plugin:opener|reveal_item_in_dir", "plugin:app|name", "APP_CALL"}) {
    EXPECT_FALSE(acl.check(name, "main", true, none).allowed) << name;
  }
  const auto manifest = app_acl_manifest();
  // 58 is an allow and a deny entry for each of 29 commands. With the two side by side, index 9 =
  // 2 * 4 + 1 is the deny entry of the fifth command.
  EXPECT_EQ(manifest.size(), 58u);
  EXPECT_EQ(manifest[0].identifier, "allow-app-call");
  EXPECT_EQ(manifest[9].identifier, "deny-account-cancel-sign-in");
}

TEST(Acl, OpenerStaysInItsUrlScope) {
  const Acl acl = resolve_acl();
  struct Case {
    json args;
    bool allowed;
  };
  // Web links need the "//" after the scheme, while mailto and tel do without. A `url` that is not
  // a string, or none at all, is refused like a foreign scheme.
  const Case cases[] = {
      {{{"url", "https://telv.example/terms"}}, true},
      {{{"url", "http://example.org"}}, true},
      {{{"url", "mailto:help@example.org"}}, true},
      {{{"url", "tel:+63123"}}, true},
      // Schemes compare without case, as the page's link handler compares them.
      {{{"url", "HTTP://example.org"}}, true},
      {{{"url", "Https://example.org"}}, true},
      {{{"url", "MAILTO:help@example.org"}}, true},
      {{{"url", "HTTP:example.org"}}, false},
      {{{"url", "FILE:///etc/passwd"}}, false},
      {{{"url", "file:///etc/passwd"}}, false},
      {{{"url", "javascript:alert(1)"}}, false},
      {{{"url", "http:example.org"}}, false},
      {{{"url", "telv://auth/callback"}}, false},
      {{{"url", 5}}, false},
      {json::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl.check("plugin:opener|open_url", "main", true, c.args).allowed, c.allowed) << c.args;
  }
}

TEST(BridgeKey, Z85AndFreshKeys) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Z85 turns 4 bytes into 5 characters, so these 8 give 10. Three bytes are not a whole group and
  // yield no value instead of being padded.
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_FALSE(z85_encode(common::ByteView(hello, 3)));
  common::OsRandom random;
  const auto a = make_bridge_key(random);
  const auto b = make_bridge_key(random);
  // 20 characters stand for 16 random bytes, which makes two equal keys practically impossible.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(b.size(), 20u);
  EXPECT_NE(a, b);
  // No quote, backslash, backtick or blank, so a key can stand inside a quoted script string
  // without escaping.
  EXPECT_EQ(a.find_first_of("\"\\'` "), std::string::npos);
}

}  // namespace
}  // namespace telv::app
