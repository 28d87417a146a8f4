/*
 * Maps a store name and a file name to a path under the picture directory, and reads, writes and
 * tidies the sealed files there. Reads go through picture_file_path, so a refused name ends before
 * the disk is touched. write_picture_file takes a finished path and does no name test of its own.
 */
#include "sync/picture_files.h"

#include "vault/sealed_file.h"

#include <system_error>

namespace telv::sync {

std::optional<syncformat::FileStore> file_store_by_name(std::string_view name) {
  for (const auto s : {syncformat::FileStore::quiz, syncformat::FileStore::deck, syncformat::FileStore::avatar,
                       syncformat::FileStore::attachment}) {
    if (syncformat::file_store_name(s) == name) return s;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> picture_file_path(const std::filesystem::path& dir, std::string_view store,
                                                       std::string_view path) {
  const auto s = file_store_by_name(store);
  // The test must come before the join: given an absolute right-hand side, operator/ of
  // std::filesystem drops dir altogether.
  if (!s || !syncformat::is_category_file_name(*s, path)) return std::nullopt;
  return dir / std::string(store) / std::string(path);
}

std::optional<common::Bytes> read_picture_file(const std::filesystem::path& dir, const common::Key32& key,
                                               std::string_view store, std::string_view path) {
  const auto file = picture_file_path(dir, store, path);
  if (!file) return std::nullopt;
  const common::AesGcm cipher(key);
  auto plain = vault::vault_read_sealed(cipher, *file);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

void remove_picture_leftovers(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // For a.png, 5 characters, a match such as a.png.0123456789abcdef.vtmp has 5 + 22 = 27. The
    // length is compared first, which keeps the index and the substr below in range.
    const std::string entry = it->path().filename().string();
    // name + "." + 16 hex + ".vtmp"
    if (entry.size() != name.size() + 22 || !entry.starts_with(name) || entry[name.size()] != '.' ||
        !entry.ends_with(".vtmp")) {
      continue;
    }
    const std::string_view hex = std::string_view(entry).substr(name.size() + 1, 16);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    // A separate error code, because the loop stops on ec: one file that cannot be removed must
    // not end the scan.
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}

bool write_picture_file(const std::filesystem::path& path, const common::Key32& key, common::ByteView plain) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  remove_picture_leftovers(path);
  const common::AesGcm cipher(key);
  return vault::vault_write_sealed(cipher, path, plain).has_value();
}

std::int64_t unix_now_ms(const common::Clock& clock) {
  const std::int64_t now = clock.now_millis();
  return now < 0 ? 0 : now;
}

}  // namespace telv::sync
