// A wipe of the secrets directory cut short by a kill at each of its removals in turn: the next
// start must still open the account's database key, never a stale one sealed with a lost key.
#include "vault/secret_store.h"

#include "platform/keychain_memory.h"
#include "temp_dir.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

using namespace telv;
using namespace telv::vault;
using telv::vault::test::key_of;

namespace {

// Armed in a forked child only: the child ends at once, as if killed, when it is about to make
// removal number `kill_at` (0-based). The filesystem library removes through remove(3).
std::atomic<int> kill_at{-1};
std::atomic<int> removals{0};

}  // namespace

extern "C" int remove(const char* path) {
  using Fn = int (*)(const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "remove"));
  if (kill_at.load() >= 0 && removals.fetch_add(1) == kill_at.load()) _exit(0);
  return real(path);
}

namespace {

constexpr std::string_view kService = "dev.ostrevane.telv.desktop";

std::string hex_of(const common::Key32& k) { return key_to_hex(k); }

// What an earlier run under `key` left: the canary, an account's database key and a few more.
void earlier_run(platform::MemoryKeychain& keychain, const std::filesystem::path& app_dir, const common::Key32& key) {
  ASSERT_TRUE(keychain.write(kService, "master-key-v2", hex_of(key)));
  auto store = unlock_secret_store(keychain, app_dir, kService);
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
      if (!c.key_lost) ASSERT_TRUE(keychain.write(kService, "master-key-v2", hex_of(key_of(9))));
      std::fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        removals = 0;
        kill_at = k;
        (void)unlock_secret_store(keychain, tmp.path(), kService);
        _exit(3);  // the wipe ended before removal k: not a kill point
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << c.name << ", kill point " << k;
      ASSERT_EQ(WEXITSTATUS(status), 0) << c.name << ": the wipe made fewer removals than entries (" << k << ")";

      // The next start: the keychain as the killed run left it (a lost key was never replaced).
      auto store = unlock_secret_store(keychain, tmp.path(), kService);
      ASSERT_TRUE(store.has_value()) << c.name << ", kill point " << k << ": " << store.error().text();
      const auto db_key = secret_key_get_or_create(**store, "db-key-u1");
      EXPECT_TRUE(db_key.has_value()) << c.name << ", kill point " << k << ": " << db_key.error().text();
    }
  }
}
