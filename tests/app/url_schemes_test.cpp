/*
 * Checks how the app maps URLs to content: turning request URLs into paths, building asset URLs,
 * answering page routes from the embedded assets, and recognising deep links. The pure functions
 * are run against tables of inputs and expected results. Tests that need an App take it from
 * AppFixture, call the handler directly, and look at the answer or at the fixture's output. The
 * embedded table is also compared with the built web directory on disk, so that directory must
 * exist when the tests run.
 */
#include "app/deep_links.h"
#include "app/url_schemes.h"
#include "app/web_assets.h"
#include "app_fixture.h"
#include "common/encoding.h"
#include "content/content_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace telv::app {
namespace {

// The scheme and host go, then every leading slash, then anything from a query or fragment on. So
// "/ABC/my%20fig.png?x=1#top" becomes "ABC/my%20fig.png" with %20 still encoded, and
// "localhost?q", which has no slash at all, gives an empty path.
TEST(UrlSchemes, RequestPathKeepsEscapesAndDropsLeadingSlashes) {
  struct Case {
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {"telv-asset://localhost/ABC/a.png", "ABC/a.png"},
      {"telv-asset://localhost//ABC/a.png", "ABC/a.png"},
      {"telv-asset://localhost", ""},
      {"telv-asset://localhost/", ""},
      {"telv-asset://localhost/ABC/my%20fig.png?x=1#top", "ABC/my%20fig.png"},
      {"telv-blob://localhost/ab12cd.jpg", "ab12cd.jpg"},
      {"telv-blob://localhost?q", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_request_path(c.url), c.path) << c.url;
}

TEST(UrlSchemes, AssetUrlAndHex) {
  // Only the last path component survives, so files in different directories with the same name
  // share one URL. Spaces are not escaped, and a path ending in a slash leaves the name empty.
  EXPECT_EQ(content::asset_url("ABC", "images/q1/fig.png"), "telv-asset://localhost/ABC/fig.png");
  EXPECT_EQ(content::asset_url("ABC", "fig.png"), "telv-asset://localhost/ABC/fig.png");
  EXPECT_EQ(content::asset_url("ABC", "a dir/my fig.png"), "telv-asset://localhost/ABC/my fig.png");
  EXPECT_EQ(content::asset_url("ABC", "images/"), "telv-asset://localhost/ABC/");
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(common::hex_lower(bytes), "00ab10");
  EXPECT_EQ(common::hex_lower({}), "");
}

TEST(UrlSchemes, ContentSchemesAnswerNotFoundUntilTheirSubsystemsServeThem) {
  testing::AppFixture f;
  for (const char* url : {"telv-asset://localhost/ABC/a.png", "telv-blob://localhost/x.jpg"}) {
    // Each URL gets its own promise, because a promise takes one value: a handler that answered
    // twice would make set_value throw. The future also lets the handler answer from another
    // thread.
    std::promise<platform::SchemeResponse> answer;
    auto got = answer.get_future();
    auto responder = [&answer](platform::SchemeResponse r) { answer.set_value(std::move(r)); };
    if (std::string_view(url).starts_with("telv-asset")) asset_scheme_handler(f.app(), url, responder);
    else blob_scheme_handler(f.app(), url, responder);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(got.get().status, 404);
  }
}

// Binary mode keeps line endings as they are on disk. A file that can't be opened reads as an
// empty string, not as an error.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The generated table against the built interface it came from.
TEST(WebAssets, EveryEmbeddedAssetIsTheBuiltFile) {
  const std::filesystem::path dist = TELV_WEB_DIST_DIR;
  const AssetTable table = embedded_assets();
  // The loop over the table can't notice a built file that was left out of it; comparing the
  // counts can.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(table.size(), files);
  for (const auto& asset : table) {
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << asset.key;
    // The leading slash of the key must go, since joining an absolute path would replace dist.
    // Comparing inside EXPECT_TRUE keeps whole files out of the failure message.
    EXPECT_TRUE(*bytes == read(dist / std::string(asset.key.substr(1)))) << asset.key;
  }
}

TEST(WebAssets, PageRoutesAnswerThePageWithThePolicy) {
  testing::AppFixture f;
  const auto ctx = build_app_context(embedded_assets(), built_in_deployment());
  ASSERT_TRUE(ctx) << ctx.error();
  f.app().context = *ctx;
  const std::string index = read(std::filesystem::path(TELV_WEB_DIST_DIR) / "index.html");
  // The empty path and index.html name the page itself; the others are routes inside it, which
  // must get the same page with status 200 and not a 404.
  for (const char* path : {"", "index.html", "study", "handouts/x", "sign-in", "study/quiz/123"}) {
    const auto r = app_origin_response(f.app(), path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html") << path;
    EXPECT_TRUE(r.body == index) << path;
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, ctx->content_security_policy());
  }
  for (const auto& asset : embedded_assets()) {
    const auto r = app_origin_response(f.app(), asset.key.substr(1));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, content_type_for(asset.key));
  }
}

TEST(WebAssets, LookupOrderAndTypes) {
  static const char a[] = "A", b[] = "B", c[] = "C", d[] = "D";
  auto u = [](const char* s) { return reinterpret_cast<const std::uint8_t*>(s); };
  // The table puts /about.html before /about, yet "about" must find /about: an exact key wins
  // whatever the table order. "docs" finds its directory's index, and a path with no match falls
  // back to /index.html.
  const EmbeddedAsset table[] = {{"/index.html", u(a), 1, 1}, {"/about.html", u(b), 1, 1},
                                 {"/docs/index.html", u(c), 1, 1}, {"/about", u(d), 1, 1}};
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {{"", "/index.html"},         {"about", "/about"},           {"about.html", "/about.html"},
                        {"docs", "/docs/index.html"}, {"nowhere", "/index.html"},    {"docs/x", "/index.html"}};
  for (const auto& cs : cases) {
    const auto* found = lookup_asset(table, cs.path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, cs.key) << cs.path;
  }
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/KaTeX_Main.woff2"), "font/woff2");
  // The extension is matched without regard to case, and a name without one gets the generic
  // binary type.
  EXPECT_EQ(content_type_for("/assets/a.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

TEST(DeepLinks, ParsesUrlsAndPicksTheProgramsScheme) {
  const auto url = parse_deep_link_url("telv://auth/callback?code=1&s=2");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "telv");
  EXPECT_EQ(url->host, "auth");
  EXPECT_EQ(url->rest, "/callback?code=1&s=2");
  // An upper-case scheme is accepted, and the host keeps its case.
  EXPECT_EQ(parse_deep_link_url("TELV://Auth/x")->host, "Auth");
  for (const char* bad : {"", "no scheme", "1telv://x", "://x", "telv://a b"}) EXPECT_FALSE(parse_deep_link_url(bad)) << bad;
  // Matching arguments keep their order and spelling. "TELV:x" shows that neither lower case nor
  // the two slashes are needed to be picked here.
  EXPECT_EQ(deep_link_arguments({"--flag", "telv://auth/callback?code=1", "https://x", "TELV:x"}),
            (std::vector<std::string>{"telv://auth/callback?code=1", "TELV:x"}));
}

TEST(DeepLinks, DroppedWhileTheStoreIsClosed) {
  testing::AppFixture f;
  on_deep_link_event(f.app(), R"(["telv://auth/callback?code=1"])");
  on_deep_link_event(f.app(), "not json");
  // Nothing signals that a link was dropped, so the test leaves time for a wrong account-status
  // line to appear before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& line : f.output()) EXPECT_EQ(line.find("account-status"), std::string::npos) << line;
}

}  // namespace
}  // namespace telv::app
