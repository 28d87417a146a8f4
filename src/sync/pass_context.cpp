/*
 * Supplies values a sync pass works with: the time on the backend's clock, a new SyncControl per
 * factory call, a comparable number for the app version, and an account's picture directory with
 * its key. That key is derived on request: account_picture_store hashes a fixed label together
 * with the account's database key, and PictureReader opens files with the result through
 * read_picture_file.
 */
#include "sync/pass_context.h"

#include "common/crypto.h"
#include "common/saturating.h"
#include "common/uuid.h"
#include "sync/picture_files.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <array>

namespace telv::sync {
namespace {

// Fixed for every build: pictures sealed by one build open in every other.
constexpr std::array<char, 22> kPictureKeyLabel = {'t', 'e', 'l', 'v', '-', 'a', 'c', 'c', 'o', 'u', 'n',
                                                   't', '-', 'p', 'i', 'c', 't', 'u', 'r', 'e', 's', '\0'};

}  // namespace

std::int64_t server_now_ms(const ServerClock& clock, const common::Clock& local) {
  const std::int64_t now = local.now_millis();
  return clock.known ? common::sat_add(now, clock.offset_ms) : now;
}

store::SyncControlFactory make_sync_control_factory() {
  return [] { return std::make_shared<SyncControl>(); };
}

std::uint64_t app_version_code(std::string_view version) {
  std::array<std::uint64_t, 3> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  // After the last piece start is size + 1, which ends the loop. Pieces that are absent keep 0, so
  // 1.4 gives 1004000, and 2.x.7+12 gives 2000007 with the fourth piece ignored.
  while (index < parts.size() && start <= version.size()) {
    std::size_t end = version.find_first_of(".-+", start);
    if (end == std::string_view::npos) end = version.size();
    const std::string_view piece = version.substr(start, end - start);
    std::uint64_t n = 0;
    bool ok = !piece.empty();
    for (const char c : piece) {
      if (c < '0' || c > '9' || __builtin_mul_overflow(n, 10u, &n) ||
          __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n)) {
        ok = false;
        break;
      }
    }
    parts[index++] = ok ? n : 0;
    start = end + 1;
  }
  // Saturates rather than wraps: an absurd version must not compare as an old one.
  std::uint64_t code = 0, term = 0;
  const std::uint64_t max = UINT64_MAX;
  if (__builtin_mul_overflow(parts[0], std::uint64_t{1'000'000}, &code)) return max;
  if (__builtin_mul_overflow(parts[1], std::uint64_t{1'000}, &term) || __builtin_add_overflow(code, term, &code)) return max;
  if (__builtin_add_overflow(code, parts[2], &code)) return max;
  return code;
}

std::optional<AccountPictureStore> account_picture_store(const store::SlotContent& unlocked, std::string_view user_id) {
  // The id becomes part of a secret's name and of a directory path below, so it has to pass the
  // UUID test before either is built.
  if (!common::is_uuid_text(user_id) || !unlocked.secrets || !unlocked.store_cache) return std::nullopt;
  const std::string id(user_id);
  auto db_key = vault::secret_key_get_or_create(*unlocked.secrets, "db-key-" + id);
  if (!db_key) return std::nullopt;
  common::Bytes material(kPictureKeyLabel.begin(), kPictureKeyLabel.end());
  const auto key_bytes = db_key->key.view();
  material.insert(material.end(), key_bytes.begin(), key_bytes.end());
  // key_bytes is a view of this key, so the wipe has to come after its bytes went into material.
  db_key->key.wipe();
  auto digest = common::sha256(material);
  common::secure_wipe(material);
  AccountPictureStore store{unlocked.store_cache->app_data_dir / "accounts" / id / "pictures",
                            common::Key32(common::ByteView(digest.data(), digest.size()))};
  // The digest is cleared last because the key in store is built from it.
  common::secure_wipe(digest.data(), digest.size());
  return store;
}

std::optional<common::Bytes> PictureReader::operator()(std::string_view store_name, std::string_view file_name) const {
  return read_picture_file(store_.dir, store_.key, store_name, file_name);
}

}  // namespace telv::sync
