#pragma once
// The sync engine's client against the fake backend over HTTPS: a real account core and secret
// store, a signed-in session and a device id, and the engine's own HTTP client.
#include "account/account_fixture.h"
#include "sync/engine_client.h"

#include <gtest/gtest.h>

#include <string>

namespace telv::sync::test {

class EngineTest : public account::test::AccountTest {
 protected:
  EngineTest() : AccountTest(true) {}

  void SetUp() override {
    AccountTest::SetUp();
    device_id_ = "device-5c1e";
    tokens_ = sign_in_directly();
    client_ = engine_http_client(*core_);
  }

  common::Result<EngineReply, SyncApiError> post(std::string_view path, Json body = Json::object()) {
    return run(engine_post(*core_, client_, path, std::move(body)));
  }
  common::Result<EngineReply, SyncApiError> post_with(const EngineHttpClient& client, std::string_view path,
                                                      Json body = Json::object()) {
    return run(engine_post(*core_, client, path, std::move(body)));
  }

  // One word per outcome, so that tables compare whole answers.
  static std::string outcome(const common::Result<EngineReply, SyncApiError>& r) {
    if (r) return r->body ? "ok " + r->body->dump() : "unreadable";
    const SyncApiError& e = r.error();
    switch (e.kind) {
      case SyncApiError::Kind::offline: return "offline";
      case SyncApiError::Kind::full_resync_required: return "resync " + std::to_string(e.epoch);
      case SyncApiError::Kind::bad_reply: return "bad_reply";
      case SyncApiError::Kind::store: return "store";
      case SyncApiError::Kind::http: {
        std::string s = "http " + std::to_string(e.http.status);
        if (e.http.code) s += " code=" + *e.http.code;
        if (e.http.min_version) s += " min=" + *e.http.min_version;
        if (e.http.retry_after_secs) s += " retry=" + std::to_string(*e.http.retry_after_secs);
        return s;
      }
    }
    return "?";
  }

  testing::FakeTokens tokens_;
  EngineHttpClient client_;
};

}  // namespace telv::sync::test
