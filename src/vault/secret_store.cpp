#include "vault/secret_store.h"

#include "common/encoding.h"

#include <cstdio>

namespace telv::vault {
namespace {

struct Prefix {
  SecretErrorKind kind;
  std::string_view text;
};
constexpr Prefix kPrefixes[] = {
    {SecretErrorKind::Keychain, "keychain unavailable: "},
    {SecretErrorKind::Malformed, "stored secret is malformed: "},
    {SecretErrorKind::Vault, "vault: "},
    {SecretErrorKind::Io, "io: "},
};

constexpr std::size_t kMaxNameBytes = 128;

// Overwrites a text that held key material when the scope ends, whichever way it ends.
class TextWiper {
 public:
  explicit TextWiper(std::string& s) : s_(s) {}
  ~TextWiper() { common::secure_wipe(s_); }
  TextWiper(const TextWiper&) = delete;
  TextWiper& operator=(const TextWiper&) = delete;

 private:
  std::string& s_;
};

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One UTF-8 sequence at s[i]: its length, or 0 when it is not well formed (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t utf8_next(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The master key from its keychain text: UTF-8, trimmed of white space, then exactly 64
// hexadecimal digits of either case.
common::Result<common::Key32, SecretError> decode_master_key(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = utf8_next(text, i, cp);
    if (n == 0) return common::fail(SecretError::malformed("master key encoding"));
    i += n;
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t n = utf8_next(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    utf8_next(text, start, cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  const std::string_view hex = text.substr(begin, end - begin);
  if (hex.size() != 2 * common::Key32::size()) return common::fail(SecretError::malformed("master key"));
  auto raw = common::hex_decode(hex);
  if (!raw || raw->size() != common::Key32::size()) {
    if (raw) common::secure_wipe(*raw);
    return common::fail(SecretError::malformed("master key"));
  }
  common::Key32 key(*raw);
  common::secure_wipe(*raw);
  return key;
}

common::Result<std::optional<common::Bytes>, SecretError> read_at(const SecretStore& store,
                                                                 const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Only a file that is not there is "no such secret". Any other failure to look (a permission
  // or device error) is reported, so a caller never replaces a key it merely could not see.
  if (st.type() == std::filesystem::file_type::not_found) return std::optional<common::Bytes>{};
  if (ec) return common::fail(SecretError::from_io(ec));
  auto plain = vault_read_sealed(store.cipher(), path);
  if (!plain) return common::fail(SecretError::from_vault(plain.error()));
  return std::optional<common::Bytes>(std::move(*plain));
}

common::Result<void, SecretError> write_at(const SecretStore& store, const std::filesystem::path& path,
                                           common::ByteView data) {
  auto written = vault_write_sealed(store.cipher(), path, data);
  if (!written) return common::fail(SecretError::from_vault(written.error()));
  return {};
}

common::Result<void, SecretError> write_canary(const common::AesGcm& cipher, const std::filesystem::path& path) {
  auto written = vault_write_sealed(cipher, path, common::as_bytes(canary_text));
  if (!written) return common::fail(SecretError::from_vault(written.error()));
  return {};
}

common::Result<void, SecretError> clear_secrets(const std::filesystem::path& dir) {
  // The canary goes last: a wipe cut short leaves it, unproven or without a key, to be redone.
  auto cleared = vault_clear_dir(dir, canary_file_name);
  if (!cleared) return common::fail(SecretError::from_vault(cleared.error()));
  return {};
}

}  // namespace

std::string_view secret_error_prefix(SecretErrorKind kind) {
  for (const auto& p : kPrefixes) {
    if (p.kind == kind) return p.text;
  }
  return "io: ";
}

std::string SecretError::text() const {
  std::string out(secret_error_prefix(kind));
  switch (kind) {
    case SecretErrorKind::Keychain:
    case SecretErrorKind::Malformed:
      out += detail;
      break;
    case SecretErrorKind::Vault:
      out += vault.text();
      break;
    case SecretErrorKind::Io:
      out += io.message();
      break;
  }
  return out;
}

SecretStore::SecretStore(common::AesGcm cipher, std::filesystem::path dir)
    : cipher_(std::move(cipher)), dir_(std::move(dir)) {}

std::mutex& SecretStore::name_lock(std::string_view name) const {
  std::lock_guard guard(locks_mu_);
  auto it = locks_.find(name);
  if (it == locks_.end()) it = locks_.emplace(std::string(name), std::make_unique<std::mutex>()).first;
  return *it->second;
}

common::Result<std::filesystem::path, SecretError> secret_file_path(const std::filesystem::path& dir,
                                                                    std::string_view name) {
  if (!valid_name(name)) return common::fail(SecretError::malformed("secret name"));
  std::string file(name);
  file += ".sealed";
  return dir / file;
}

common::Result<std::optional<common::Bytes>, SecretError> secret_read(const SecretStore& store,
                                                                      std::string_view name) {
  auto path = secret_file_path(store.dir(), name);
  if (!path) return common::fail(path.error());
  return read_at(store, *path);
}

common::Result<void, SecretError> secret_write(const SecretStore& store, std::string_view name,
                                               common::ByteView data) {
  auto path = secret_file_path(store.dir(), name);
  if (!path) return common::fail(path.error());
  std::lock_guard lock(store.name_lock(name));
  return write_at(store, *path, data);
}

common::Result<void, SecretError> secret_delete(const SecretStore& store, std::string_view name) {
  auto path = secret_file_path(store.dir(), name);
  if (!path) return common::fail(path.error());
  std::lock_guard lock(store.name_lock(name));
  std::error_code ec;
  std::filesystem::remove(*path, ec);  // false without an error when there was nothing to remove
  if (ec) return common::fail(SecretError::from_io(ec));
  return {};
}

common::Result<SecretKey, SecretError> secret_key_get_or_create(const SecretStore& store, std::string_view name) {
  auto path = secret_file_path(store.dir(), name);
  if (!path) return common::fail(path.error());
  // Held from the read to the write, so two first callers cannot both create a key.
  std::lock_guard lock(store.name_lock(name));
  auto stored = read_at(store, *path);
  if (!stored) return common::fail(stored.error());
  if (*stored) {
    common::Bytes& value = **stored;
    const bool right_size = value.size() == common::Key32::size();
    SecretKey out{right_size ? common::Key32(value) : common::Key32(), false};
    common::secure_wipe(value);
    if (!right_size) return common::fail(SecretError::malformed("key length"));
    return out;
  }
  SecretKey out{common::Key32(), true};
  common::os_random_bytes(std::span<std::uint8_t>(out.key.data(), out.key.size()));
  auto written = write_at(store, *path, out.key.view());
  if (!written) return common::fail(written.error());  // `out` wipes the key as it goes
  return out;
}

std::string key_to_hex(const common::Key32& key) { return common::hex_lower(key.view()); }

common::Result<std::shared_ptr<const SecretStore>, SecretError> unlock_secret_store(
    platform::Keychain& keychain, const std::filesystem::path& app_data_dir, std::string_view service) {
  const std::filesystem::path dir = app_data_dir / secrets_dir_name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return common::fail(SecretError::from_io(ec));
  const std::filesystem::path canary = dir / canary_file_name;

  common::Key32 key;
  // The keychain's text of the key; copied (not moved) so that the source can be wiped too.
  std::string text;
  TextWiper wipe_text(text);
  bool have_text = false;
  auto current = keychain.read(service, master_key_account);
  if (!current) return common::fail(SecretError::keychain(current.error().text));
  if (*current) {
    text.assign(**current);
    common::secure_wipe(**current);
    have_text = true;
  } else {
    auto legacy = keychain.read(service, legacy_master_key_account);
    if (!legacy) return common::fail(SecretError::keychain(legacy.error().text));
    if (*legacy) {
      text.assign(**legacy);
      common::secure_wipe(**legacy);
      have_text = true;
      // Move the key to the current account. The old item goes only once the new one reads back
      // identical; any failure on the way keeps the old item, and this opening uses it anyway.
      if (keychain.write(service, master_key_account, text)) {
        auto back = keychain.read(service, master_key_account);
        if (back && *back) {
          if (common::constant_time_equal(common::as_bytes(**back), common::as_bytes(text))) {
            (void)keychain.remove(service, legacy_master_key_account);
          }
          common::secure_wipe(**back);
        }
      }
    }
  }

  if (have_text) {
    auto decoded = decode_master_key(text);
    if (!decoded) return common::fail(decoded.error());
    key = *decoded;
  } else {
    // First run, or the keychain lost the key: whatever "secrets" holds was sealed with a key
    // that is gone. Empty it before the new key is stored.
    common::os_random_bytes(std::span<std::uint8_t>(key.data(), key.size()));
    const bool had_canary = std::filesystem::exists(canary, ec);
    if (ec) return common::fail(SecretError::from_io(ec));
    if (had_canary) {
      std::fprintf(stderr, "[telv-vault] no master key in the keychain: emptying the secrets directory\n");
      auto cleared = clear_secrets(dir);
      if (!cleared) return common::fail(cleared.error());
    }
    std::string hex = key_to_hex(key);
    TextWiper wipe_hex(hex);
    auto written = keychain.write(service, master_key_account, hex);
    if (!written) return common::fail(SecretError::keychain(written.error().text));
  }

  common::AesGcm cipher(key);
  key.wipe();

  const bool has_canary = std::filesystem::exists(canary, ec);
  if (ec) return common::fail(SecretError::from_io(ec));
  if (!has_canary) {
    auto written = write_canary(cipher, canary);
    if (!written) return common::fail(written.error());
  } else {
    auto read = vault_read_sealed(cipher, canary);
    // A canary that could not be read says nothing about the key (a busy or failing disk):
    // the opening fails and can be retried, rather than emptying the directory on a guess.
    if (!read && read.error().kind == VaultErrorKind::Io) return common::fail(SecretError::from_vault(read.error()));
    // Only a sealed canary proves the key: a plain file holding the text would pass any key.
    std::error_code size_ec;
    const bool sealed = std::filesystem::file_size(canary, size_ec) == canary_text.size() + vault_overhead;
    const bool proven = read && sealed && common::constant_time_equal(*read, common::as_bytes(canary_text));
    if (!proven) {
      std::fprintf(stderr, "[telv-vault] the canary does not open with the master key: emptying the secrets directory\n");
      auto cleared = clear_secrets(dir);
      if (!cleared) return common::fail(cleared.error());
      auto written = write_canary(cipher, canary);
      if (!written) return common::fail(written.error());
    }
  }
  return std::make_shared<const SecretStore>(std::move(cipher), dir);
}

}  // namespace telv::vault
