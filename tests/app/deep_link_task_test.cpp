// Deep links reaching an open account: a real account core over the fake backend and a real
// secret store on disk; only the window layer is recorded, behind the shell interface.
#include "account/account_core.h"
#include "account/account_slot.h"
#include "account/sign_in.h"
#include "app/deep_links.h"
#include "app_fixture.h"
#include "fake_account.h"
#include "platform/keychain_memory.h"
#include "store/store_cache.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"
#include "support/test_browser.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace telv::app {
namespace {

namespace sample = ::telv::testing;

// The headless shell with its window recorded: which events were emitted and when a window was
// presented, in one timeline. Nothing runs the headless main loop here, so closures posted to the
// main thread run at once, in posting order.
class WindowRecordingShell final : public platform::Shell {
 public:
  explicit WindowRecordingShell(platform::Shell& inner) : inner_(inner) {}

  struct Entry {
    std::string what;     // "emit" or "present"
    std::string name;     // event name or window label
    std::string payload;  // the event's JSON text
  };

  std::vector<Entry> timeline() {
    std::lock_guard l(mu_);
    return timeline_;
  }
  // Ready once the window "main" has been presented.
  std::shared_future<void> main_presented() { return presented_future_; }

  int run(const std::function<bool()>& ready) override { return inner_.run(ready); }
  void quit() override { inner_.quit(); }
  void post_main(std::function<void()> f) override { f(); }
  bool create_window(const platform::WindowLayout& window, std::string_view start_path) override {
    return inner_.create_window(window, start_path);
  }
  bool has_window(std::string_view label) override { return inner_.has_window(label); }
  void present_window(std::string_view label) override {
    if (!has_window(label)) return;
    inner_.present_window(label);
    std::lock_guard l(mu_);
    timeline_.push_back({"present", std::string(label), {}});
    if (label == "main" && !presented_set_) {
      presented_set_ = true;
      presented_.set_value();
    }
  }
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard l(mu_);
      timeline_.push_back({"emit", std::string(event), payload_json});
    }
    inner_.emit(event, std::move(payload_json));
  }
  void channel_send(std::uint64_t id, std::string message_json) override {
    inner_.channel_send(id, std::move(message_json));
  }
  std::uint64_t listen(std::string event, std::uint64_t channel) override {
    return inner_.listen(std::move(event), channel);
  }
  void unlisten(std::string_view event, std::uint64_t listener_id) override { inner_.unlisten(event, listener_id); }

 private:
  platform::Shell& inner_;
  std::mutex mu_;
  std::vector<Entry> timeline_;
  std::promise<void> presented_;
  std::shared_future<void> presented_future_ = presented_.get_future().share();
  bool presented_set_ = false;
};

class DeepLinkTask : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_ = app().shell;
    shell_ = std::make_unique<WindowRecordingShell>(*headless_);
    ASSERT_TRUE(shell_->create_window(platform::WindowLayout{"main", "Telv", 1280, 832, 960, 640}, "/"));
    app().shell = shell_.get();

    account::AccountCoreParts parts = testing::fake_account_parts(fake_, app().runtime, false);
    parts.open_in_browser = [this](const std::string& url) {
      std::lock_guard l(opened_mu_);
      opened_.push_back(url);
      return true;
    };
    content_ = store::open_slot_content(keychain_, dir_.path(), "dev.ostrevane.telv.test",
                                        account::make_account_factory(parts));
    ASSERT_TRUE(content_ && content_->account);
    app().slot->replace(content_);
  }

  void TearDown() override {
    if (content_) run(content_->store_cache->clear());
    app().shell = headless_;
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(app().runtime.task_executor(), std::move(aw), asio::use_future).get();
  }

  // Starts a Google sign-in and returns the "telv:" link the browser ends at.
  std::string sign_in_link() {
    (void)run(account::account_sign_in(*content_->account, "google"));
    std::string url;
    {
      std::lock_guard l(opened_mu_);
      if (opened_.empty()) return {};
      url = opened_.back();
    }
    return sample::follow_to_deep_link(*content_->account->http, url).value_or("");
  }

  App& app() { return f_.app(); }

  testing::AppFixture f_;
  sample::FakeBackend fake_;
  test_support::TempDir dir_{"telv-deep-link"};
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const store::SlotContent> content_;
  platform::Shell* headless_ = nullptr;
  std::unique_ptr<WindowRecordingShell> shell_;
  std::mutex opened_mu_;
  std::vector<std::string> opened_;
};

// The callback link and a denial for the same attempt, with links of other schemes and hosts
// around them. Only one pending attempt exists, so whichever "auth" link comes first consumes
// it: handled in order, the code signs in and the denial after it finds no attempt and reports
// the signed-in account; reversed, the denial would end the attempt and nobody would be signed
// in. A link of another host carrying the same query would also consume the attempt.
TEST_F(DeepLinkTask, HandlesAuthLinksInOrderSkipsOthersAndPresentsTheWindow) {
  const std::string link = sign_in_link();
  ASSERT_TRUE(link.starts_with("telv://auth/callback?")) << link;
  const std::string query = link.substr(link.find('?'));
  const std::string nonce = content_->account->state.pending->nonce;
  const nlohmann::json payload = {
      "https://auth/callback" + query,
      "telv://elsewhere/callback" + query,
      link,
      "telv://auth/callback?s=" + nonce + "&error=access_denied",
      "telv:auth/callback" + query,
  };

  ASSERT_TRUE(on_deep_link_event(app(), payload.dump()));
  ASSERT_EQ(shell_->main_presented().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  const auto timeline = shell_->timeline();
  std::vector<nlohmann::json> statuses;
  for (const auto& e : timeline) {
    if (e.what == "emit" && e.name == "account-status") statuses.push_back(nlohmann::json::parse(e.payload));
  }
  ASSERT_EQ(statuses.size(), 2u);
  for (const auto& s : statuses) {
    EXPECT_EQ(s["access"]["state"], "ready") << s.dump();
    EXPECT_TRUE(s["user"].is_object() && s["user"].value("email", "") == "learner@example.com") << s.dump();
  }
  EXPECT_EQ(fake_.requests_to("/auth/v1/token").size(), 1u);
  // The window comes forward once, after the last status.
  ASSERT_FALSE(timeline.empty());
  EXPECT_EQ(timeline.back().what, "present");
  EXPECT_EQ(timeline.back().name, "main");
  EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(), [](const auto& e) { return e.what == "present"; }), 1);
}

}  // namespace
}  // namespace telv::app
