// The keychain over the real Secret Service. These run under tests/platform/with_keyring.sh,
// which gives them a private session bus and a throw-away keyring; anywhere else they skip,
// so they never touch a developer's own keyring.
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace telv::platform;

namespace {

constexpr const char* kService = "dev.ostrevane.telv.desktop.test";

bool private_keyring() {
  const char* flag = std::getenv("TELV_PRIVATE_KEYRING");
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr && flag != nullptr && std::string(flag) == "1";
}

#define REQUIRE_PRIVATE_KEYRING()                                                 \
  do {                                                                            \
    if (!private_keyring()) GTEST_SKIP() << "needs tests/platform/with_keyring.sh"; \
  } while (0)

}  // namespace

TEST(LibsecretKeychain, WritesReadsOverwritesAndRemoves) {
  REQUIRE_PRIVATE_KEYRING();
  auto kc = make_libsecret_keychain();

  auto missing = kc->read(kService, "round-trip");
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_FALSE(missing->has_value());

  const std::string first(64, 'a');
  ASSERT_TRUE(kc->write(kService, "round-trip", first).has_value());
  auto read = kc->read(kService, "round-trip");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, first);

  const std::string second = "0123456789abcdef";
  ASSERT_TRUE(kc->write(kService, "round-trip", second).has_value());
  read = kc->read(kService, "round-trip");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, second);

  ASSERT_TRUE(kc->remove(kService, "round-trip").has_value());
  read = kc->read(kService, "round-trip");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_FALSE(read->has_value());
  // Removing what is not there counts as removed.
  EXPECT_TRUE(kc->remove(kService, "round-trip").has_value());
}

TEST(LibsecretKeychain, ItemsAreKeptApartByServiceAndAccount) {
  REQUIRE_PRIVATE_KEYRING();
  auto kc = make_libsecret_keychain();
  ASSERT_TRUE(kc->write(kService, "master-key-v2", "new").has_value());
  ASSERT_TRUE(kc->write(kService, "master-key", "old").has_value());
  ASSERT_TRUE(kc->write("dev.ostrevane.other", "master-key-v2", "other").has_value());

  struct Case {
    const char* service;
    const char* account;
    const char* data;
  };
  for (const Case& c : {Case{kService, "master-key-v2", "new"}, Case{kService, "master-key", "old"},
                        Case{"dev.ostrevane.other", "master-key-v2", "other"}}) {
    auto read = kc->read(c.service, c.account);
    ASSERT_TRUE(read.has_value() && read->has_value()) << c.service << " " << c.account;
    EXPECT_EQ(**read, c.data);
  }
  ASSERT_TRUE(kc->remove(kService, "master-key").has_value());
  auto kept = kc->read(kService, "master-key-v2");
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ(**kept, "new");
}

// A locked keyring that stays locked (no one answers the unlock prompt) holds the item all the
// same: reading it must be an error, never "no such item".
TEST(LibsecretKeychainLocked, ItemInALockedKeyringIsAnErrorNotMissing) {
  REQUIRE_PRIVATE_KEYRING();
  auto kc = make_libsecret_keychain();
  ASSERT_TRUE(kc->write(kService, "locked", "secret-data").has_value());

  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
  ASSERT_NE(svc, nullptr) << (err ? err->message : "");
  SecretCollection* col =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_NE(col, nullptr) << (err ? err->message : "");
  GList objects{col, nullptr, nullptr};
  GList* locked = nullptr;
  ASSERT_GT(secret_service_lock_sync(svc, &objects, nullptr, &locked, &err), 0) << (err ? err->message : "");
  g_list_free_full(locked, g_object_unref);
  g_object_unref(col);
  g_object_unref(svc);

  auto read = kc->read(kService, "locked");
  ASSERT_FALSE(read.has_value()) << "a locked item was reported as "
                                 << (read.has_value() && read->has_value() ? "readable" : "missing");
  EXPECT_FALSE(read.error().text.empty());
  EXPECT_EQ(read.error().text.find("secret-data"), std::string::npos);
}

// Without a reachable session bus every operation is the facility's error: the secret store
// must stay closed rather than take this for a first run. Each case runs in a fresh process,
// since GLib keeps its bus connection for the life of a process.
TEST(LibsecretUnreachable, EveryOperationIsAnErrorNotMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* bus;  // nullptr: no session bus address at all
  };
  for (const Case& c : {Case{"no such socket", "unix:path=/nonexistent/telv-test-bus"}, Case{"no bus", nullptr}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.bus != nullptr) {
            setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1);
          } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
          }
          unsetenv("DISPLAY");  // no X11 to autolaunch a bus from
          auto kc = make_libsecret_keychain();
          auto read = kc->read(kService, "anything");
          if (read.has_value()) std::_Exit(read->has_value() ? 3 : 2);
          if (read.error().text.empty()) std::_Exit(4);
          if (kc->write(kService, "anything", "x").has_value()) std::_Exit(5);
          if (kc->remove(kService, "anything").has_value()) std::_Exit(6);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A keyring that never answers (a bus that accepts and then stays silent, like a daemon stuck
// on a prompt nobody sees): every operation must come back with the facility's error once the
// deadline passes, never hang and never report "no such item".
TEST(LibsecretSilent, EveryOperationEndsAtTheDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/telv-silent-bus-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::_Exit(10);
        const std::string path = std::string(dir) + "/bus";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) std::_Exit(11);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        unsetenv("DISPLAY");
        auto kc = make_libsecret_keychain(std::chrono::milliseconds(300));
        const auto started = std::chrono::steady_clock::now();
        auto read = kc->read(kService, "anything");
        if (read.has_value()) std::_Exit(read->has_value() ? 3 : 2);
        if (read.error().text.find("did not answer") == std::string::npos) std::_Exit(4);
        if (kc->write(kService, "anything", "x").has_value()) std::_Exit(5);
        if (kc->remove(kService, "anything").has_value()) std::_Exit(6);
        const auto took = std::chrono::steady_clock::now() - started;
        ::unlink(path.c_str());
        ::rmdir(dir);
        std::_Exit(took < std::chrono::seconds(3) ? 0 : 7);
      },
      testing::ExitedWithCode(0), "");
}
