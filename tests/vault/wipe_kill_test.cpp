// A wipe of the secrets directory cut short by a kill at each of its removals in turn: the next
// start must still open the account's database key, never a stale one sealed with a lost key.
#include "vault/secret_store.h"

#include "platform/keychain_memory.h"
#include "support/kill_points.h"
#include "temp_dir.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

using namespace telv;
using namespace telv::vault;
using telv::vault::test::key_of;

extern "C" int remove(const char* path) {
  using Fn = int (*)(const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "remove"));
  telv::testing::removal_kill_point();
  return real(path);
}

namespace {

constexpr std::string_view kWipeService = "dev.ostrevane.telv.desktop";

std::string hex_of(const common::Key32& k) { return key_to_hex(k); }

// What an earlier run under `key` left: the canary, an account's database key and a few more.
void earlier_run(platform::MemoryKeychain& keychain, const std::filesystem::path& app_dir, const common::Key32& key) {
  ASSERT_TRUE(keychain.write(kWipeService, "master-key-v2", hex_of(key)));
  auto store = unlock_secret_store(keychain, app_dir, kWipeService);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  ASSERT_TRUE(secret_key_get_or_create(**store, "db-key-u1").has_value());
  ASSERT_TRUE(secret_key_get_or_create(**store, "db-key-u2").has_value());
  for (const char* name : {"session", "a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(secret_write(**store, name, common::to_bytes("x")));
  }
}

}  // namespace

TEST(SecretsWipe, AKillAtAnyRemovalIsRedoneAtTheNextStart) {
  struct Case {
    const char* name;
    bool key_lost;  // the keychain lost the key; otherwise it holds another one
  };
  for (const Case c : {Case{"the keychain lost the key", true}, Case{"the keychain holds another key", false}}) {
    for (int k = 0;; ++k) {
      test_support::TempDir tmp;
      platform::MemoryKeychain old_keychain;
      earlier_run(old_keychain, tmp.path(), key_of(1));
      const std::size_t entries = static_cast<std::size_t>(
          std::distance(std::filesystem::directory_iterator(tmp.path() / "secrets"), {}));
      if (static_cast<std::size_t>(k) >= entries) break;

      platform::MemoryKeychain keychain;  // what the next starts find
      if (!c.key_lost) ASSERT_TRUE(keychain.write(kWipeService, "master-key-v2", hex_of(key_of(9))));
      const auto run = telv::testing::run_killed_at(k, [&] { (void)unlock_secret_store(keychain, tmp.path(), kWipeService); });
      ASSERT_EQ(run, telv::testing::KillRun::killed)
          << c.name << ": the wipe made fewer removals than entries, or failed (" << k << ")";

      // The next start: the keychain as the killed run left it (a lost key was never replaced).
      auto store = unlock_secret_store(keychain, tmp.path(), kWipeService);
      ASSERT_TRUE(store.has_value()) << c.name << ", kill point " << k << ": " << store.error().text();
      const auto db_key = secret_key_get_or_create(**store, "db-key-u1");
      EXPECT_TRUE(db_key.has_value()) << c.name << ", kill point " << k << ": " << db_key.error().text();
    }
  }
}
