#include "app/narration.h"
#include "app/startup.h"

#include "account/account_slot.h"
#include "account/account_status.h"
#include "account/session_store.h"
#include "app/account_hooks.h"
#include "app/app_handle.h"
#include "app/bridge_key.h"
#include "app/command_bridge.h"
#include "app/home_fixture_import.h"
#include "app/sync_hooks.h"
#include "app/url_schemes.h"
#include "app/window_theme.h"
#include "audio/player.h"
#include "common/crypto.h"
#include "content/content_store.h"
#include "content/content_tasks.h"
#include "common/encoding.h"
#include "common/http_client.h"
#include "common/random.h"
#include "common/url.h"
#include "common/version.h"
#include "platform/audio_output.h"
#include "app/now_playing.h"
#include "platform/headless_shell.h"
#include "platform/media_controls.h"
#include "platform/keychain_memory.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "platform/web_view_shell.h"
#include "store/account_db.h"
#include "store/slot.h"
#include "store/store_cache.h"
#include "localapi/screens_ahead.h"
#include "sync/pass_context.h"
#include "sync/sync_lock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace telv::app {
namespace {

using json = nlohmann::ordered_json;

struct Options {
  bool headless = false;
  bool help = false;
  bool version = false;
  bool trace = false;  // test builds: one stderr line per call and page load, console to stdout
  bool automation = false;  // test builds: a WebDriver session may drive the window
  std::optional<std::filesystem::path> deployment;
  std::optional<std::filesystem::path> test_page;  // test builds only
  std::string test_start = "index.html";           // the test page the window opens
  std::vector<std::string> args;                   // the telv: links of this launch
  std::optional<std::string> error;
};

constexpr const char* usage_text =
    "usage: telv [--deployment FILE] [telv:LINK...]\n"
    "       telv --headless [--deployment FILE] [telv:LINK...]\n"
    "       telv --help | --version\n"
    "\n"
    "  telv:LINK          a link of the program's own scheme, such as the sign-in callback; a\n"
    "                     launch while the program runs hands its links to it and ends\n"
    "  --deployment FILE  use the backend and sign-in settings in FILE (local and test runs)\n"
    "  --headless         run without a window: commands as JSON lines on standard input,\n"
    "                     replies and events as JSON lines on standard output\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
#ifdef TELV_TEST_HOOKS
    "\n"
    "test builds:\n"
    "  --trace            one line per call and page load on standard error\n"
    "  --test-page DIR    serve DIR under /__test__/ of the page's origin and open it\n"
    "  --test-start PATH  the test page to open first (default index.html)\n"
    "  --automation       let a WebDriver session (WebKitWebDriver) drive the window\n"
#endif
    ;

// Why a launch argument that is not an option is refused, or nothing for a link of the
// program's scheme: the desktop hands those over, and nothing else has a meaning here. The link
// travels to a running instance as JSON text, so it must be UTF-8. A link may carry a one-time
// code, so a refused one is never echoed.
std::optional<std::string> launch_link_refusal(std::string_view a) {
  const auto url = parse_deep_link_url(a);
  if (!url || url->scheme != deep_link_scheme) {
    return "not a telv: link: " + std::string(a.substr(0, 40)) + (a.size() > 40 ? "..." : "");
  }
  if (common::utf8_lossy(a) != a) return std::string("a telv: link that is not UTF-8");
  return std::nullopt;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc && !o.error; ++i) {
    const std::string_view a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--deployment" || a == "--test-page" || a == "--test-start") {
      if (i + 1 >= argc) {
        o.error = std::string(a) + " needs a value";
        return o;
      }
      if (a == "--deployment") o.deployment = argv[++i];
      else if (a == "--test-page") o.test_page = argv[++i];
      else o.test_start = argv[++i];
    } else if (a.starts_with("-")) {
      o.error = "unknown option: " + std::string(a);
    } else if (auto refusal = launch_link_refusal(a)) {
      o.error = std::move(refusal);
    } else {
      o.args.emplace_back(a);
    }
  }
#ifndef TELV_TEST_HOOKS
  if (!o.error && (o.test_page || o.trace || o.automation)) {
    o.error = "--test-page, --test-start, --trace and --automation are not part of this build";
  }
#endif
  return o;
}

std::filesystem::path data_directory() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share";
  }
  return base / std::string(app_identifier);
}

// Test runs serve a directory as the page's origin. Files whose name holds ".nocsp." are served
// without the content-security policy (for pages that must frame another origin).
platform::SchemeResponse test_page_response(const App& app, const std::filesystem::path& dir, std::string path) {
  platform::SchemeResponse r;
  if (path.empty() || path.find("..") != std::string::npos) path = "index.html";
  std::filesystem::path file = dir / path;
  if (!std::filesystem::is_regular_file(file)) file = dir / "index.html";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    r.status = 404;
    return r;
  }
  std::stringstream s;
  s << in.rdbuf();
  r.body = s.str();
  r.content_type = std::string(content_type_for(file.string()));
  if (file.filename().string().find(".nocsp.") == std::string::npos) {
    r.headers.emplace_back("Content-Security-Policy", app.context.content_security_policy());
  }
  return r;
}

// How long a keychain call may take. Test builds read TELV_TEST_KEYCHAIN_DEADLINE_MS, so that
// a test of a keyring that never answers need not wait the full deadline.
std::chrono::milliseconds keychain_deadline() {
#ifdef TELV_TEST_HOOKS
  if (const char* ms = std::getenv("TELV_TEST_KEYCHAIN_DEADLINE_MS"); ms != nullptr && std::atoi(ms) > 0) {
    return std::chrono::milliseconds(std::atoi(ms));
  }
#endif
  return platform::keychain_deadline;
}

#ifdef TELV_TEST_HOOKS
// An in-memory keychain whose first read answers only after `stall` (a keyring daemon that takes
// its time, or waits on a prompt).
class StalledKeychain final : public platform::Keychain {
 public:
  explicit StalledKeychain(std::chrono::milliseconds stall) : stall_(stall) {}
  common::Result<std::optional<std::string>, platform::KeychainError> read(std::string_view service,
                                                                          std::string_view account) override {
    if (!stalled_.exchange(true)) std::this_thread::sleep_for(stall_);
    return memory_.read(service, account);
  }
  common::Result<void, platform::KeychainError> write(std::string_view service, std::string_view account,
                                                      std::string_view data) override {
    return memory_.write(service, account, data);
  }
  common::Result<void, platform::KeychainError> remove(std::string_view service, std::string_view account) override {
    return memory_.remove(service, account);
  }

 private:
  std::chrono::milliseconds stall_;
  std::atomic<bool> stalled_{false};
  platform::MemoryKeychain memory_;
};
#endif

// The desktop's keychain. Test builds read TELV_TEST_KEYCHAIN to pick another implementation
// of the same interface: "memory" (an in-memory keychain kept for the run: a first run at every
// start), "unavailable" (reads fail like an unreachable Secret Service), "unavailable-first"
// (only the first opening fails, so that keychain_retry can succeed) or "stalled" (the memory
// keychain, whose first read takes TELV_TEST_KEYCHAIN_STALL_MS, 5,000 by default). It only
// chooses the keychain; nothing else reads it.
platform::Keychain& keychain() {
#ifdef TELV_TEST_HOOKS
  if (const char* kind = std::getenv("TELV_TEST_KEYCHAIN")) {
    const std::string_view k(kind);
    if (k == "stalled") {
      const char* ms = std::getenv("TELV_TEST_KEYCHAIN_STALL_MS");
      static StalledKeychain stalled(std::chrono::milliseconds(ms != nullptr && std::atoi(ms) > 0 ? std::atoi(ms) : 5000));
      return stalled;
    }
    static platform::MemoryKeychain memory;
    static std::atomic<int> openings{0};
    memory.set_fail_read(k == "unavailable" || (k == "unavailable-first" && openings++ == 0));
    return memory;
  }
#endif
  static const auto desktop = platform::make_libsecret_keychain(keychain_deadline());
  return *desktop;
}

}  // namespace

std::shared_ptr<const store::SlotContent> open_secret_store(App& app) {
  return store::open_slot_content(keychain(), app.data_dir, app.context.identifier,
                                  account::make_account_factory(account_core_parts(app)), content::make_content_store,
                                  sync::make_sync_control_factory());
}

bool run_on_context_thread(const std::function<void()>& body, std::size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_size) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  auto* fn = new std::function<void()>(body);
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
      },
      fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete fn;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

asio::awaitable<json> after_unlock(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls) {
  json status;
  const auto content = app.slot->get();
  if (!content) {
    status = account::account_status_json(account::account_keychain_unavailable_status());
  } else {
    const account::AccountStatus restored = co_await account::account_restore_session(*content->account);
    emit_account_status(app, restored);
    sync::spawn_sync_pass(app_sync(app), restored);
    sync::spawn_sync_loop(app_sync(app));
    if (content->content && content->store_cache && content->account) {
      app.runtime.spawn(content::exams_after_unlock_task(content->content, content->store_cache, content->account));
    }
    status = account::account_status_json(restored);
  }
  if (launch_urls) start_deep_link_task(app, std::move(*launch_urls));
  co_return status;
}

void spawn_startup_unlock(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls) {
  app.runtime.spawn([&app, urls = std::move(launch_urls)]() mutable -> asio::awaitable<void> {
    if (const auto opened = app.secret_store_opened; opened.valid()) {
      auto waiting = app.runtime.spawn_blocking([opened] { opened.wait(); });
      co_await std::move(waiting);
    }
    (void)co_await after_unlock(app, std::move(urls));
  });
}

bool setup_app(App& app, std::optional<std::vector<DeepLinkUrl>> launch_urls, std::string_view start_path) {
  // 1. The secret store: opened on a thread of its own (see `App::secret_store_opener`); the Slot
  // stays empty until the keychain has answered.
  app.slot = std::make_unique<Slot>();
  {
    auto opened = std::make_shared<std::promise<void>>();
    app.secret_store_opened = opened->get_future().share();
    app.secret_store_opener = std::thread([&app, opened] {
      app.slot->replace(open_secret_store(app));
      opened->set_value();
    });
  }
  // 2-4.
  app.turns = std::make_unique<TutorTurns>();
  app.streams = std::make_unique<DuelStreams>();
  app.pending = std::make_unique<Pending>();
  // 5. Narration: the player thread on the desktop's sound server, its statuses and study time.
  start_narration(app, platform::make_cubeb_audio_output());
  // 6.
  if (!app.updates.timer) app.updates = default_update_parts(app);
  spawn_update_checker(app);
  // 7.
  app.listen_native("deep-link://new-url", [&app](const std::string& payload) { on_deep_link_event(app, payload); });
  // 8.
  const auto& w = app.context.window;
  // Until the page paints, the window shows the background of the theme it opens in.
  const std::string background(window_theme_background(remembered_window_theme(app.data_dir)));
  if (!app.shell->create_window(
          platform::WindowLayout{w.label, w.title, w.width, w.height, w.min_width, w.min_height, background,
                                 std::string(app.context.window_icon)},
          start_path)) {
    return false;
  }
  // 9. Now Playing and the media keys, on this (the main) thread.
  register_media_controls(app);
  // 10-11.
  spawn_startup_unlock(app, std::move(launch_urls));
  return true;
}

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::exit) return;
  if (app.secret_store_opener.joinable()) {
    // A keychain still answering may take its whole deadline, and the program must end at once:
    // nothing is open yet that needs saving, so it ends here, as a signal during start-up would.
    if (app.secret_store_opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::fprintf(stderr, "[telv] ending while the keychain is still answering\n");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    app.secret_store_opener.join();
  }
  std::promise<void> done;
  auto finished = done.get_future();
  app.runtime.spawn([&app, &done]() -> asio::awaitable<void> {
    co_await audio_shutdown(app);
    done.set_value();
  });
  finished.wait();
}

int run(int argc, char** argv, AssetTable assets) {
  // Before anything could replace the file: a replaced program's link reads "... (deleted)".
  const std::filesystem::path program_path = platform::running_program_path();
  platform::register_dbus_types();  // before any thread is started
  Options options = parse_options(argc, argv);
  if (options.error) {
    std::fprintf(stderr, "[telv] %s\n%s", options.error->c_str(), usage_text);
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%.*s\n", static_cast<int>(common::app_version.size()), common::app_version.data());
    return 0;
  }

  // 1. The bridge key.
  common::OsRandom random;
  const std::string key = make_bridge_key(random);

  // 2. Facilities: single instance, deep links of this launch, the opener (used on demand) and
  // the updater (arrives with self-update). The headless twin claims the instance as well, so
  // that a later launch's deep link (the sign-in callback) reaches it on a machine without a
  // display; it cannot itself be handed to a running instance, so beside one it ends. While
  // another instance holds the lock this launch never runs on: two programs would share (and
  // sign each other out of) one account store.
  std::unique_ptr<platform::InstanceListener> instance;
  {
    auto claim = platform::claim_single_instance(
        platform::instance_runtime_dir(app_identifier), options.args,
        options.headless ? platform::OnRunning::refuse : platform::OnRunning::hand_over);
    if (!claim) {
      std::fprintf(stderr, "[telv-shell] running without the single-instance facility: %s\n", claim.error().c_str());
    } else if (claim->forwarded) {
      return 0;
    } else if (claim->not_taken) {
      std::fprintf(stderr, "[telv] %s; this launch ends\n", claim->not_taken->c_str());
      return 1;
    } else {
      instance = std::move(claim->listener);
      // This launch alone may run the program now: a ".vtmp" beside it is an installation that
      // was killed half way.
      platform::remove_stale_staged_program(program_path);
    }
  }
  std::optional<std::vector<DeepLinkUrl>> launch_urls;
  for (const auto& a : deep_link_arguments(options.args)) {
    if (!launch_urls) launch_urls.emplace();
    launch_urls->push_back(*parse_deep_link_url(a));
  }

  // 3-4. Schemes and the command bridge, bound to the application handle once it exists.
  App* app_ptr = nullptr;
  platform::ShellConfig config;
  config.app_scheme = std::string(app_scheme);
  config.bridge_key = key;
  config.schemes.emplace_back("telv-blob", [&app_ptr](std::string url, platform::SchemeResponder r) {
    blob_scheme_handler(*app_ptr, std::move(url), std::move(r));
  });
  config.schemes.emplace_back("telv-asset", [&app_ptr](std::string url, platform::SchemeResponder r) {
    asset_scheme_handler(*app_ptr, std::move(url), std::move(r));
  });
  config.on_call = [&app_ptr](platform::ShellCall call) { handle_shell_call(*app_ptr, std::move(call)); };
  config.app_origin = [&app_ptr](std::string url, platform::SchemeResponder r) {
    app_origin_handler(*app_ptr, std::move(url), std::move(r));
  };
  std::string start_path;
  if (options.test_page) {
    // Test runs: the test pages live under "/__test__/" of the page's origin, beside the
    // embedded interface, and the window opens the first of them.
    const auto dir = *options.test_page;
    start_path = "__test__/" + options.test_start;
    config.app_origin = [&app_ptr, dir](std::string url, platform::SchemeResponder r) {
      std::string path = scheme_request_path(url);
      if (path.rfind("__test__/", 0) != 0) {
        app_origin_handler(*app_ptr, std::move(url), std::move(r));
        return;
      }
      app_ptr->runtime.post_blocking([&app_ptr, dir, path = path.substr(9), r = std::move(r)] {
        r(test_page_response(*app_ptr, dir, path));
      });
    };
    options.trace = true;
    const auto digest = common::sha256(common::as_bytes(key));
    std::fprintf(stderr, "[telv-shell] bridge key: %zu characters, fingerprint %s\n", key.size(),
                 common::hex_lower(common::ByteView(digest.data(), 8)).c_str());
  }
  config.console_to_stdout = options.trace;
  config.trace_calls = options.trace;
  config.automation = options.automation;

  // 5. The application context, on its own thread with an 8 MiB stack.
  std::optional<common::Result<AppContext, std::string>> built;
  const bool started = run_on_context_thread([&] {
    DeploymentSettings deployment = built_in_deployment();
    std::optional<std::filesystem::path> file = options.deployment;
#ifdef TELV_TEST_HOOKS
    // Test runs without settings of their own still must not reach the product's hosts (the
    // update checker would ask after 20 s): the test harness names settings for them.
    if (!file) {
      if (const char* path = std::getenv("TELV_TEST_DEPLOYMENT"); path != nullptr && *path != '\0') file = path;
    }
#endif
    if (file) {
      auto loaded = load_deployment_file(*file, deployment);
      if (!loaded) {
        built.emplace(common::fail(loaded.error()));
        return;
      }
      deployment = std::move(*loaded);
    }
    built.emplace(build_app_context(assets, std::move(deployment)));
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!*built) {
    std::fprintf(stderr, "[telv] the generated context failed during creation: %s\n", built->error().c_str());
    return 101;
  }

  // 6. Build the application and run it. The waiter is declared first so that it runs last,
  // once the application and its runtime have dropped every store handle: no store worker may
  // still be closing its database while the exit handlers tear down the crypto library.
  const struct StoreWorkersWaiter {
    ~StoreWorkersWaiter() { (void)store::wait_for_store_workers(std::chrono::seconds(10)); }
  } store_workers_waiter;
  platform::Runtime runtime;
  App app(std::move(**built), runtime);
  app_ptr = &app;
  app.trace_calls = options.trace;
  app.program_path = program_path;
  app.launch_args.assign(argv, argv + argc);
  app.test_hooks = options.test_page.has_value();
  if (app.test_hooks) app.test_bridge_key = key;
  app.data_dir = data_directory();
  install_home_fixture_import(app.data_dir / "bundles");
  store::set_account_idle_work(localapi::screens_ahead_work());
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir, ec);
  ::chmod(app.data_dir.c_str(), 0700);
  config.web_data_dir = (app.data_dir / "webview").string();
  config.backend_origin = app.context.deployment.backend_origin;
  config.start_theme = remembered_window_theme(app.data_dir);
  config.backend_ca_file = app.context.deployment.tls_ca_file;

  std::unique_ptr<platform::Shell> shell;
  if (options.headless) {
    shell = platform::make_headless_shell(std::move(config), stdin, stdout);
  } else {
    shell = platform::make_web_view_shell(std::move(config), argc, argv);
    if (!shell) {
      std::fprintf(stderr, "[telv-shell] cannot open the display\n");
      return 1;
    }
  }
  app.shell = shell.get();
  if (instance) {
    instance->set_callback([&app](std::vector<std::string> args) {
      app.shell->post_main([&app, args = std::move(args)] {
        on_second_instance(app, args, std::string());
        const auto urls = deep_link_arguments(args);
        if (!urls.empty()) app.emit("deep-link://new-url", json(urls));
      });
    });
  }

  const int status = shell->run([&] {
    if (!setup_app(app, std::move(launch_urls), start_path)) {
      std::fprintf(stderr, "error while building the TELV desktop app\n");
      return false;
    }
    return true;
  });
  // A launch from now on could no longer be acted on: it waits for the lock instead, which is let
  // go when `instance` ends, after the application and its store workers (declared after it), so
  // two programs never share the account store.
  if (instance) instance->stop_listening();
  // The runtime's threads are joined below: every transfer of every client (the account's, the
  // updater's, a sync pass's) must end now, whatever phase it is in, or the ending program would
  // wait on a stalled peer (a package has two hours, a bundle ten minutes). Narration's last
  // save below needs no network.
  common::HttpClient::close_every_client();
  on_run_event(app, RunEvent::exit);
  runtime.shutdown();
  return status;
}

}  // namespace telv::app
