/*
 * Checks how a directory of sealed secrets is opened with a master key held in a keychain, and how
 * named secrets are then read, written, deleted and created as keys. The first fixture gives a
 * test its own temporary directory and in-memory keychain; a test plants files and keychain items,
 * opens the store, then inspects what is left in both places. The second fixture opens the store
 * beforehand, so its tests work on one that began from an empty keychain and directory. A canary
 * file sealed with the master key ties the two halves together: whether it is there and opens
 * decides if existing secrets are kept or wiped.
 */
#include "vault/secret_store.h"

#include "common/encoding.h"
#include "platform/keychain_memory.h"
#include "temp_dir.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace telv;
using namespace telv::vault;
using telv::vault::test::key_of;
using telv::vault::test::read_raw;
using telv::vault::test::TempDir;
using telv::vault::test::write_raw;

namespace {

constexpr std::string_view kService = "dev.ostrevane.telv.desktop";

// Directory iteration has no defined order, so the names are sorted to make exact comparison
// possible. Dot files and subdirectories are listed too, and ".secrets_canary" sorts ahead of
// names that start with a letter.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  platform::MemoryKeychain keychain;
  std::filesystem::path secrets() const { return tmp.path() / "secrets"; }

  // Each call runs the whole unlock again on the same keychain and directory, so a second call in
  // one test stands for the next program start.
  common::Result<std::shared_ptr<const SecretStore>, SecretError> open() {
    return unlock_secret_store(keychain, tmp.path(), kService);
  }

  // Lays out what an earlier run left behind under `key`: the canary and a "session" secret.
  void earlier_run(const common::Key32& key, bool with_canary = true) {
    // The keychain is not touched here, so each test chooses whether the stored master key matches
    // the one these files are sealed with. A failed ASSERT returns from this helper alone; the
    // calling test carries on.
    const common::AesGcm cipher(key);
    if (with_canary) {
      ASSERT_TRUE(vault_write_sealed(cipher, secrets() / ".secrets_canary", common::as_bytes(canary_text)));
    }
    ASSERT_TRUE(vault_write_sealed(cipher, secrets() / "session.sealed", common::to_bytes("signed in")));
  }

  // The session left by earlier_run, read through the opened store.
  static std::optional<std::string> session_of(const SecretStore& store) {
    // A missing secret gives nullopt without a test failure, while a read error gives nullopt and
    // also records one. Tests that expect a wiped session rely on that difference.
    auto read = secret_read(store, "session");
    EXPECT_TRUE(read.has_value()) << read.error().text();
    if (!read || !*read) return std::nullopt;
    return std::string(common::as_text(**read));
  }

  // Looks past the simulated failures: the tests still get the stored text this way after
  // switching reads or writes off.
  std::optional<std::string> item(std::string_view account) const { return keychain.peek(kService, account); }
};

}  // namespace

// Without a canary nothing shows that the files belong to another key, so the left-over file has
// to survive even though a brand new key is made.
TEST_F(SecretStoreTest, FirstRunStoresANewKeyAndACanaryAndWipesNothing) {
  write_raw(secrets() / "left-over.sealed", "no canary, so not ours to judge");
  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();

  const auto stored = item("master-key-v2");
  ASSERT_TRUE(stored.has_value());
  // A 32-byte key written as two hex digits per byte gives 64 characters.
  ASSERT_EQ(stored->size(), 64u);
  EXPECT_TRUE(std::all_of(stored->begin(), stored->end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_FALSE(item("master-key").has_value());

  EXPECT_EQ(names_in(secrets()), (std::vector<std::string>{".secrets_canary", "left-over.sealed"}));
  // The canary is sealed with the key the keychain now holds.
  const common::AesGcm from_keychain(common::Key32(*common::hex_decode(*stored)));
  EXPECT_EQ(vault_read_sealed(from_keychain, secrets() / ".secrets_canary").value(), common::to_bytes(canary_text));
  EXPECT_EQ((*store)->dir(), secrets());

  // The next opening finds the same key and keeps what was written.
  ASSERT_TRUE(secret_write(**store, "session", common::to_bytes("signed in")));
  auto again = open();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(session_of(**again), "signed in");
  // Reopening must leave the item as it was; a regenerated key would make the session just written
  // unreadable.
  EXPECT_EQ(item("master-key-v2"), stored);
}

// The session opening proves that the old key itself was carried over to the new item, since a
// fresh key could not open it and would not match the canary.
TEST_F(SecretStoreTest, LegacyItemIsMigratedAndRemoved) {
  const common::Key32 key = key_of(1);
  earlier_run(key);
  keychain.put(kService, "master-key", key_to_hex(key));

  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(session_of(**store), "signed in");
  EXPECT_EQ(item("master-key-v2"), key_to_hex(key));
  EXPECT_FALSE(item("master-key").has_value());
}

// When the new item cannot be written, the legacy item is the sole copy of the key. Deleting it
// regardless would lose every secret sealed with it, so the opening goes on with the old item and
// leaves it in place.
TEST_F(SecretStoreTest, LegacyItemIsKeptAndUsedWhenTheMigrationWriteFails) {
  const common::Key32 key = key_of(1);
  earlier_run(key);
  keychain.put(kService, "master-key", key_to_hex(key));
  keychain.set_fail_write(true);

  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(session_of(**store), "signed in");
  EXPECT_FALSE(item("master-key-v2").has_value());
  EXPECT_EQ(item("master-key"), key_to_hex(key));
}

// The key bytes run from 0xA0 to 0xBF, so each byte's hex starts with a letter and the upper-case
// variant really differs from the original.
TEST_F(SecretStoreTest, KeyTextIsTrimmedAndReadInEitherCaseButOtherwiseExact) {
  const common::Key32 key = key_of(0xA0);
  const std::string hex = key_to_hex(key);
  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  std::string with_g = hex;
  // Swapping one digit keeps the length at 64, so the rejection has to come from the digit check
  // and not from the length check.
  with_g[10] = 'g';
  struct Case {
    const char* name;
    std::string text;
    const char* malformed;  // nullptr: opens with `key`
  };
  // "master key" marks text that decodes but is not 64 hex digits after trimming; "master key
  // encoding" marks bytes that are not UTF-8 at all. The pair C0 A0 is an overlong form of the
  // plain space U+0020, so a lenient decoder would trim it and wrongly accept the key.
  const Case cases[] = {
      {"spaces around", "  " + hex + " ", nullptr},
      {"trailing newline", hex + "\n", nullptr},
      {"tabs and crlf", "\t" + hex + "\r\n", nullptr},
      {"unicode white space", "\u00a0\u3000" + hex + "\u2028\u205f", nullptr},
      {"upper case", upper, nullptr},
      {"63 digits", hex.substr(0, 63), "master key"},
      {"65 digits", hex + "0", "master key"},
      {"non-hex digit", with_g, "master key"},
      {"space inside", hex.substr(0, 32) + " " + hex.substr(32), "master key"},
      {"zero-width space is not white space", "\u200b" + hex, "master key"},
      {"empty", "", "master key"},
      {"not utf-8", "\xff" + hex, "master key encoding"},
      {"overlong utf-8", "\xc0\xa0" + hex, "master key encoding"},
  };
  // Each case gets its own directory and keychain instead of the fixture's, so a canary or key
  // from one case cannot influence the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    platform::MemoryKeychain kc;
    kc.put(kService, "master-key-v2", c.text);
    const common::AesGcm cipher(key);
    // The canary is sealed with the right key, so an accepted key text leads to no wipe and the
    // session must still read "kept".
    ASSERT_TRUE(vault_write_sealed(cipher, dir.path() / "secrets" / ".secrets_canary", common::as_bytes(canary_text)));
    ASSERT_TRUE(vault_write_sealed(cipher, dir.path() / "secrets" / "session.sealed", common::to_bytes("kept")));

    auto store = unlock_secret_store(kc, dir.path(), kService);
    if (c.malformed == nullptr) {
      ASSERT_TRUE(store.has_value()) << store.error().text();
      EXPECT_EQ(session_of(**store), "kept");
    } else {
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().kind, SecretErrorKind::Malformed);
      EXPECT_EQ(store.error().text(), std::string("stored secret is malformed: ") + c.malformed);
      // Malformed data is never replaced, and nothing is wiped.
      EXPECT_EQ(kc.peek(kService, "master-key-v2"), c.text);
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "secrets" / "session.sealed"));
    }
  }
}

// When the canary does not open, the keychain's key wins: the files sealed with key_of(2) are
// given up, subdirectories included, and a new canary is sealed with key_of(1).
TEST_F(SecretStoreTest, CanaryOfAnotherKeyEmptiesTheDirectoryAndKeepsTheKey) {
  const common::Key32 key = key_of(1);
  earlier_run(key_of(2));
  write_raw(secrets() / "nested" / "file", "x");
  keychain.put(kService, "master-key-v2", key_to_hex(key));

  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(names_in(secrets()), std::vector<std::string>{".secrets_canary"});
  EXPECT_EQ(vault_read_sealed(common::AesGcm(key), secrets() / ".secrets_canary").value(),
            common::to_bytes(canary_text));
  EXPECT_EQ(item("master-key-v2"), key_to_hex(key));
  // The wiped session reads as missing, not as an error.
  EXPECT_EQ(session_of(**store), std::nullopt);
}

// A canary has to open with the key and also hold the expected text. The first case is sealed with
// the right key but fails on its content; the other two are not valid sealed data.
TEST_F(SecretStoreTest, CanaryWithOtherContentOrTruncatedAlsoEmptiesTheDirectory) {
  const common::Key32 key = key_of(1);
  keychain.put(kService, "master-key-v2", key_to_hex(key));
  struct Case {
    const char* name;
    std::string canary;  // raw file content
  };
  const common::Bytes other_text = vault_seal(common::AesGcm(key), common::to_bytes("not-the-text"));
  // The explicit length 10 keeps the zero byte and the three characters after it; without it the
  // string would stop at the zero, after 6 characters.
  const Case cases[] = {
      {"other plaintext", std::string(common::as_text(other_text))},
      {"truncated", std::string("TELVV1\0abc", 10)},
      {"plain file", "telv-secrets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keychain and directory are shared by the cases, so this overwrites the good canary that the
    // previous opening left.
    write_raw(secrets() / ".secrets_canary", c.canary);
    write_raw(secrets() / "session.sealed", "anything");
    auto store = open();
    ASSERT_TRUE(store.has_value()) << store.error().text();
    EXPECT_EQ(names_in(secrets()), std::vector<std::string>{".secrets_canary"});
  }
}

// A canary without a master key means the key is lost, so nothing in the directory can be opened
// any more. This differs from a first run, where the missing canary protects the files.
TEST_F(SecretStoreTest, MissingKeyWithACanaryEmptiesTheDirectoryBeforeStoringANewKey) {
  earlier_run(key_of(2));
  // The keychain refuses the new key: the directory is already empty by then, and stays so.
  keychain.set_fail_write(true);
  auto failed = open();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, SecretErrorKind::Keychain);
  EXPECT_EQ(failed.error().text(), "keychain unavailable: memory keychain: write refused");
  // Empty also means that no canary was written: one sealed with a key the keychain refused could
  // never be opened again.
  EXPECT_TRUE(std::filesystem::is_empty(secrets()));

  keychain.set_fail_write(false);
  // The failed opening removed the planted files, so they are laid out again to give the second
  // attempt something to wipe.
  earlier_run(key_of(2));
  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(names_in(secrets()), std::vector<std::string>{".secrets_canary"});
  EXPECT_TRUE(item("master-key-v2").has_value());
}

// Here the key exists and just the canary is gone. The opening adds one under the current key and
// keeps the session, which still opens.
TEST_F(SecretStoreTest, MissingCanaryIsWrittenAndNothingIsWiped) {
  const common::Key32 key = key_of(1);
  earlier_run(key, /*with_canary=*/false);
  keychain.put(kService, "master-key-v2", key_to_hex(key));
  auto store = open();
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(names_in(secrets()), (std::vector<std::string>{".secrets_canary", "session.sealed"}));
  EXPECT_EQ(session_of(**store), "signed in");
}

// A failed read must not be taken for a missing item. With a canary present, a missing key leads
// to a wipe, so mixing up the two would destroy secrets whenever the keychain is briefly
// unavailable.
TEST_F(SecretStoreTest, UnreadableKeychainLeavesEverythingInPlace) {
  const common::Key32 key = key_of(1);
  earlier_run(key);
  keychain.put(kService, "master-key-v2", key_to_hex(key));
  keychain.set_fail_read(true);

  auto store = open();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, SecretErrorKind::Keychain);
  EXPECT_EQ(store.error().text(), "keychain unavailable: memory keychain: read refused");
  EXPECT_EQ(names_in(secrets()), (std::vector<std::string>{".secrets_canary", "session.sealed"}));
  EXPECT_EQ(item("master-key-v2"), key_to_hex(key));
  // A count of one shows that no replacement key was added under another account name.
  EXPECT_EQ(keychain.size(), 1u);
}

// Failing to read the canary says nothing about which key sealed the directory, so it ends in an
// error. A canary that can be read but does not open, such as the truncated one above, causes a
// wipe instead.
TEST_F(SecretStoreTest, UnreadableCanaryFailsTheOpeningWithoutWiping) {
  const common::Key32 key = key_of(1);
  earlier_run(key, /*with_canary=*/false);
  keychain.put(kService, "master-key-v2", key_to_hex(key));
  std::filesystem::create_directory(secrets() / ".secrets_canary");  // exists, but cannot be read as a file

  auto store = open();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, SecretErrorKind::Vault);
  EXPECT_TRUE(std::filesystem::exists(secrets() / "session.sealed"));
}

class OpenSecretStore : public SecretStoreTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can
  // dereference the store without checking it.
  void SetUp() override {
    auto opened = open();
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store = *opened;
  }
  std::shared_ptr<const SecretStore> store;
};

// The path helper and the store operations must agree on every name. A refused name is an error
// even for reading and deleting, where a valid but unknown name counts as success.
TEST_F(OpenSecretStore, SecretNamesAreCheckedBeforeAnyFileIsTouched) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The length limit lies between 128 and 129 characters. Dots, dashes and underscores are fine
  // inside a name, but a leading dot is refused, which also rules out "..", and separators are
  // refused because the name becomes part of a file path.
  const Case cases[] = {
      {"a", true},
      {std::string(128, 'n'), true},
      {"db-key-3f2c0a52-6c1e-4a53-9c2e-0d6b1f7f4b10", true},
      {"app-floor", true},
      {"a.b_c-D9", true},
      {"", false},
      {std::string(129, 'n'), false},
      {".x", false},
      {"..", false},
      {"a/b", false},
      {"a b", false},
      {"\xc3\xa9", false},  // é
      {"a\\b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = secret_file_path(secrets(), c.name);
    auto written = secret_write(*store, c.name, common::to_bytes("v"));
    if (c.accepted) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, secrets() / (c.name + ".sealed"));
      EXPECT_TRUE(written.has_value());
    } else {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().text(), "stored secret is malformed: secret name");
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().text(), "stored secret is malformed: secret name");
      EXPECT_FALSE(secret_read(*store, c.name).has_value());
      EXPECT_FALSE(secret_delete(*store, c.name).has_value());
      EXPECT_FALSE(secret_key_get_or_create(*store, c.name).has_value());
    }
  }
}

// Absence is a normal result: reading a missing secret succeeds with an empty optional, and
// deleting one succeeds too, so callers may delete twice.
TEST_F(OpenSecretStore, WriteReadDeleteRoundTrip) {
  auto missing = secret_read(*store, "session");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(secret_write(*store, "session", common::to_bytes(R"({"user":null})")));
  // Sealed on disk, not in clear.
  EXPECT_EQ(read_raw(secrets() / "session.sealed").find("user"), std::string::npos);
  EXPECT_EQ(secret_read(*store, "session").value(), common::to_bytes(R"({"user":null})"));

  ASSERT_TRUE(secret_delete(*store, "session"));
  EXPECT_FALSE(secret_read(*store, "session").value().has_value());
  EXPECT_TRUE(secret_delete(*store, "session").has_value());
  EXPECT_TRUE(secret_delete(*store, "never-written").has_value());
}

// The foreign file is planted after the opening, when the canary check has already passed, so the
// mismatch shows up at the read.
TEST_F(OpenSecretStore, SecretSealedWithAnotherKeyIsAVaultError) {
  ASSERT_TRUE(vault_write_sealed(common::AesGcm(key_of(9)), secrets() / "session.sealed", common::to_bytes("x")));
  auto read = secret_read(*store, "session");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, SecretErrorKind::Vault);
  EXPECT_EQ(read.error().text(), "vault: sealed data does not open with this key (wrong key or tampered)");
}

TEST_F(OpenSecretStore, KeySecretsAreCreatedOnceAndMustBeThirtyTwoBytes) {
  auto first = secret_key_get_or_create(*store, "vault-key");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->created);
  auto second = secret_key_get_or_create(*store, "vault-key");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(second->key == first->key);
  // The key is kept as its 32 raw bytes, unlike the master key, which the keychain holds as hex
  // text.
  EXPECT_EQ(secret_read(*store, "vault-key").value(), common::Bytes(first->key.view().begin(), first->key.view().end()));

  // 31 and 33 lie on either side of the required length. A stored value of 0 bytes still counts as
  // present, so it must be reported and not taken as leave to create a key.
  for (const std::size_t n : {std::size_t{31}, std::size_t{33}, std::size_t{0}}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(secret_write(*store, "db-key-x", common::Bytes(n, 7)));
    auto got = secret_key_get_or_create(*store, "db-key-x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "stored secret is malformed: key length");
    // The malformed value is left for the caller to judge, not replaced.
    EXPECT_EQ(secret_read(*store, "db-key-x").value()->size(), n);
  }
}

// Treating a failed lookup as "not there" would put a new key over an existing one and make the
// data under the old key unreadable.
TEST_F(OpenSecretStore, KeySecretThatCannotBeLookedAtIsAnErrorNotANewKey) {
  // A link to itself: its status cannot be read, yet something is there.
  std::filesystem::create_symlink(secrets() / "db-key-loop.sealed", secrets() / "db-key-loop.sealed");
  auto got = secret_key_get_or_create(*store, "db-key-loop");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, SecretErrorKind::Io);
  // is_symlink examines the link itself without following it, so it works on the loop and shows
  // that the entry was not replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(secrets() / "db-key-loop.sealed"));
}

TEST_F(OpenSecretStore, RacingFirstCallersAllReceiveTheOneStoredKey) {
  constexpr int kThreads = 16;
  std::vector<common::Key32> keys(kThreads);
  // A call that fails leaves its -1, which neither count below includes; 1 created plus 15 found
  // therefore also proves that all 16 calls succeeded. Each thread writes its own int element, so
  // no lock is needed; the packed bits of vector<bool> would not allow that.
  std::vector<int> created(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto got = secret_key_get_or_create(*store, "db-key-race");
      if (got) {
        keys[i] = got->key;
        created[i] = got->created ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(created.begin(), created.end(), 1), 1);
  EXPECT_EQ(std::count(created.begin(), created.end(), 0), kThreads - 1);
  for (const auto& k : keys) EXPECT_TRUE(k == keys[0]);
  auto stored = secret_key_get_or_create(*store, "db-key-race");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->key == keys[0]);
}

// Nobody deletes the secret, so a read that follows a thread's own write must find some complete
// value, though perhaps another thread's.
TEST_F(OpenSecretStore, ConcurrentWritesOfOneNameNeverCorruptIt) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Length and fill byte both identify the writer: thread 3 writes 1003 bytes of 'd'. A value
      // mixed from two writes would break the match between them.
      const common::Bytes value(1000 + i, static_cast<std::uint8_t>('a' + i));
      for (int w = 0; w < kWrites; ++w) {
        if (!secret_write(*store, "session", value)) ++failures;
        auto read = secret_read(*store, "session");
        if (!read || !*read) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto last = secret_read(*store, "session");
  ASSERT_TRUE(last.has_value() && last->has_value());
  const common::Bytes& v = **last;
  // Guards the v[0] accesses below, which need a value that is not empty.
  ASSERT_GE(v.size(), 1000u);
  // A first byte of 'd' gives 1000 + 3, so the length must be 1003.
  EXPECT_EQ(v.size(), 1000u + (v[0] - 'a'));
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](std::uint8_t b) { return b == v[0]; }));
}

// The system's wording for an error code varies by platform, so the io case builds its expected
// text from the same message() call.
TEST(SecretError, DisplayTexts) {
  struct Case {
    SecretError error;
    std::string text;
  };
  const Case cases[] = {
      {SecretError::keychain("The name is not activatable"), "keychain unavailable: The name is not activatable"},
      {SecretError::malformed("master key"), "stored secret is malformed: master key"},
      {SecretError::from_vault(VaultError::too_short()), "vault: sealed data too short"},
      {SecretError::from_io(std::make_error_code(std::errc::permission_denied)),
       "io: " + std::make_error_code(std::errc::permission_denied).message()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The two outer bytes fix the order and the padding: 0xAB comes first as "ab", 0x0F comes last as
// "0f" with its leading zero kept, and the 30 zero bytes between them give 60 digits.
TEST(KeyToHex, LowerCaseHighNibbleFirst) {
  common::Bytes b(32, 0);
  b[0] = 0xAB;
  b[31] = 0x0F;
  EXPECT_EQ(key_to_hex(common::Key32(b)), "ab" + std::string(60, '0') + "0f");
}
