/*
 * Adapts the application handle to the interface sync works against, forwarding to `App` and
 * adding a timer of its own.
 */
#include "app/sync_hooks.h"

#include "app/app_handle.h"

#include <cstdlib>

namespace telv::app {
namespace {

class AppSync final : public sync::SyncApp {
 public:
  explicit AppSync(App& app) : app_(app) {}

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override { app_.emit(event, payload); }
  std::string version() const override { return app_.context.version; }
  std::filesystem::path data_dir() const override { return app_.data_dir; }
  platform::Runtime& runtime() override { return app_.runtime; }
  sync::SyncTimer& timer() override { return timer_; }
  // Null both before the Slot is created and while it is empty.
  std::shared_ptr<const store::SlotContent> unlocked() const override { return app_.slot ? app_.slot->get() : nullptr; }
  std::optional<std::string> push_setting() const override {
    const char* value = std::getenv("TELV_SYNC_PUSH");
    // A variable set to empty text still yields a value, unlike an unset one.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

 private:
  App& app_;
  sync::SteadySyncTimer timer_;
};

}  // namespace

sync::SyncApp& app_sync(App& app) {
  // Concurrent first callers wait here until the one adapter exists.
  std::call_once(app.sync_once, [&app] { app.sync = std::make_unique<AppSync>(app); });
  return *app.sync;
}

}  // namespace telv::app
