// The fake backend as scripts/run starts it (HTTPS with its generated CA, a client key of its
// own) hands out the sample exam's sealed bundles, which install with their ticket texts.
#include "common/http_client.h"
#include "install_fixture.h"
#include "support/fake_backend.h"

#include <future>

namespace telv::content::test {
namespace {

class FakeSample : public InstallTest {};

TEST_F(FakeSample, ServesBothVersionsOverHttpsAndEachInstalls) {
  TempDir tls{"telv-fake-tls"};
  testing::FakeBackendOptions options;
  options.https = true;
  options.tls_dir = tls.path() / "tls";
  options.auth_key = "telv-run-key";
  testing::FakeBackend fake(options);
  const common::HttpClient http(common::HttpClientConfig{"telv-test", std::chrono::seconds(30), fake.ca_file()});

  // Both downloads at once: the fake answers them side by side.
  auto fetch = [&](int version) {
    return std::async(std::launch::async, [&http, url = fake.sample_bundle_url(version)] {
      common::HttpRequest req;
      req.url = url;
      return http.send(req);
    });
  };
  auto first = fetch(1);
  auto second = fetch(2);
  const auto replies = std::array{first.get(), second.get()};
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const auto& reply = replies[static_cast<std::size_t>(version - 1)];
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200);
    const testing::SealedBundle& texts = fake.sample_bundle(version);
    EXPECT_TRUE(reply->body == texts.bytes);
    // A signed storage URL: no bearer goes with it.
    const std::string url = fake.sample_bundle_url(version);
    const auto logged = fake.requests_to(url.substr(fake.origin().size(), url.find('?') - fake.origin().size()));
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_FALSE(logged.front().header("Authorization").has_value());
    testing::SealedBundle downloaded = texts;
    downloaded.bytes = reply->body;
    auto out = install(request(downloaded, version));
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->installed, (std::map<std::string, std::int64_t>{{"demo", version}}));
  }
  EXPECT_EQ(query("SELECT count(*) FROM questions WHERE is_active = 1"), "33\n");

  common::HttpRequest unsigned_req;
  unsigned_req.url = fake.sample_bundle_url(1).substr(0, fake.sample_bundle_url(1).find('?')) + "?token=forged";
  auto refused = http.send(unsigned_req);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace telv::content::test
