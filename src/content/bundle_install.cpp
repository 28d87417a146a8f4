#include "content/bundle_install.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "content/content_paths.h"
#include "content/outside_json.h"
#include "store/db_call.h"
#include "store/transaction_guard.h"
#include "vault/sealed_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace telv::content {
namespace {

namespace fs = std::filesystem;
using Fail = BundleInstallError;

// Entries are read in pieces of at most this size.
constexpr std::size_t kDiscardChunk = 1 << 20;

common::Result<void, Fail> fail(InstallErrorKind kind, std::string message = {}) {
  return common::fail(Fail{kind, std::move(message)});
}

// One picture or handout file of the archive.
struct FileRecord {
  std::string image_path;  // after "images/"; empty for handouts
  std::string file_name;
  common::Bytes bytes;
};

struct Archive {
  std::optional<Json> manifest;
  std::vector<FileRecord> files;
};

std::string_view after_last_slash(std::string_view s) {
  const auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Owns an open archive and the source under it.
struct ZipHandle {
  zip_t* za = nullptr;
  ~ZipHandle() {
    if (za != nullptr) zip_discard(za);
  }
};

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f != nullptr) zip_fclose(f);
  }
};

// Reads an open entry to the end of its data, keeping the bytes when `keep` is set. The buffer
// grows as data arrives (a declared size is a claim, not a reason to allocate), and the entry
// must hold exactly the size it declares: data that runs on past it is refused at the first byte
// beyond, so the read stays bounded. Reading to the end lets the archive reader check the CRC of
// what was read.
common::Result<common::Bytes, Fail> read_entry(zip_file_t* f, std::uint64_t declared, bool keep) {
  common::Bytes out;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(declared + 1, kDiscardChunk)));
  std::uint64_t total = 0;
  for (;;) {
    // Room for one byte past the declared size, which shows data that runs on.
    const std::uint64_t room = std::min<std::uint64_t>(chunk.size(), declared + 1 - std::min(total, declared));
    const zip_int64_t n = zip_fread(f, chunk.data(), room);
    if (n < 0) return common::fail(Fail{InstallErrorKind::archive, zip_file_strerror(f)});
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > declared) return common::fail(Fail{InstallErrorKind::archive, "entry data runs past its declared size"});
    if (keep) out.insert(out.end(), chunk.data(), chunk.data() + n);
  }
  if (total != declared) return common::fail(Fail{InstallErrorKind::archive, "entry data ends before its declared size"});
  return out;
}

enum class EntryUse { skip, manifest, picture, handout };

EntryUse classify(std::string_view name) {
  if (name.ends_with('/')) return EntryUse::skip;
  if (name == "data.json") return EntryUse::manifest;
  const auto file = after_last_slash(name);
  if (name.starts_with("images/") && is_safe_path_component(file)) return EntryUse::picture;
  if (name.starts_with("handouts/") && is_safe_path_component(file) && file.size() >= 5 && file.ends_with(".json")) {
    return EntryUse::handout;
  }
  return EntryUse::skip;
}

common::Result<Archive, Fail> read_archive(const common::Bytes& plain) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(plain.data(), plain.size(), 0, &error);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::fail(Fail{InstallErrorKind::archive, std::move(text)});
  }
  ZipHandle zip;
  zip.za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (zip.za == nullptr) {
    zip_source_free(src);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::fail(Fail{InstallErrorKind::archive, std::move(text)});
  }
  zip_error_fini(&error);

  Archive archive;
  std::uint64_t declared_total = 0;
  const zip_int64_t count = zip_get_num_entries(zip.za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.za, index, ZIP_FL_ENC_RAW, &st) != 0) {
      return common::fail(Fail{InstallErrorKind::archive, zip_strerror(zip.za)});
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return common::fail(Fail{InstallErrorKind::archive, "entry encrypted"});
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
      return common::fail(Fail{InstallErrorKind::archive, "unsupported compression method"});
    }
    if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_NAME) == 0) {
      return common::fail(Fail{InstallErrorKind::archive, "bad entry header"});
    }
    if (st.size > kMaxEntryBytes) return common::fail(Fail{InstallErrorKind::entry_too_large, "entry too large"});
    declared_total += st.size;
    if (declared_total > kMaxBundleBytes) {
      return common::fail(Fail{InstallErrorKind::bundle_too_large, "bundle too large"});
    }
    const std::string_view name = st.name;
    const EntryUse use = classify(name);
    ZipFile file;
    file.f = zip_fopen_index(zip.za, index, ZIP_FL_ENC_RAW);
    if (file.f == nullptr) return common::fail(Fail{InstallErrorKind::archive, zip_strerror(zip.za)});
    // Entries that are not kept are read all the same (their CRC is checked) but never held.
    auto bytes = read_entry(file.f, st.size, use != EntryUse::skip);
    if (!bytes) return common::fail(std::move(bytes.error()));
    switch (use) {
      case EntryUse::skip: break;
      case EntryUse::manifest: {
        auto parsed = read_manifest_json(common::as_text(*bytes));
        if (!parsed) return common::fail(Fail{InstallErrorKind::manifest_json, std::move(parsed.error())});
        archive.manifest = std::move(*parsed);
        break;
      }
      case EntryUse::picture:
        archive.files.push_back(FileRecord{std::string(name.substr(7)), std::string(after_last_slash(name)),
                                           std::move(*bytes)});
        break;
      case EntryUse::handout:
        archive.files.push_back(FileRecord{{}, std::string(after_last_slash(name)), std::move(*bytes)});
        break;
    }
  }
  return archive;
}

// The manifest's "version": -1 unless a whole number within int64.
std::int64_t manifest_version(const Json& manifest) {
  const auto it = manifest.find("version");
  if (it == manifest.end() || !it->is_number()) return -1;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double d = it->get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return -1;
  return static_cast<std::int64_t>(d);
}

std::string code_and_version(std::string_view code, std::int64_t version) {
  return std::string(code) + " v" + std::to_string(version);
}

common::Result<void, Fail> io_fail(std::error_code ec) { return fail(InstallErrorKind::file_system, ec.message()); }
std::error_code last_errno() { return {errno, std::generic_category()}; }

common::Result<void, Fail> write_whole(const fs::path& path, common::ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_fail(last_errno());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_errno();
      ::close(fd);
      return io_fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  // Starts writing the file back now, without waiting: by the time every file has been written
  // and each is flushed in turn, most of that flush has already happened.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) return io_fail(last_errno());
  return {};
}

// Flushes one file's data, or a directory's own entries, to disk: only what this install wrote,
// never the rest of the file system's pending writes.
common::Result<void, Fail> sync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return io_fail(last_errno());
  const int rc = ::fsync(fd);
  const auto ec = last_errno();
  ::close(fd);
  if (rc != 0) return io_fail(ec);
  return {};
}

// Writes the version directory under its ".tmp" name and moves it into place in one rename.
// The data files and the directory's entries are flushed before the marker exists, and the marker
// and the rename are flushed after, so a power loss never leaves a marker beside files that were
// not written.
common::Result<void, Fail> write_version_dir_into(InstallRequest& req, std::vector<FileRecord>& files,
                                                  const fs::path& dir, const fs::path& tmp) {
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (ec) return io_fail(ec);
  fs::create_directories(tmp, ec);
  if (ec) return io_fail(ec);
  const common::AesGcm cipher(req.store_key);
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    FileRecord& f = files[i];
    const common::Bytes sealed = vault::vault_seal(cipher, f.bytes);
    common::Bytes().swap(f.bytes);  // the plaintext is no longer needed
    if (auto w = write_whole(tmp / f.file_name, sealed); !w) return w;
    if (i % 64 == 0) {
      const float fraction = static_cast<float>(i + 1) / static_cast<float>(std::max<std::size_t>(n, 1));
      report_install_progress(req.emit, req.exam_code, InstallPhase::extracting, fraction);
    }
  }
  for (const FileRecord& f : files) {
    if (auto s = sync_path(tmp / f.file_name, false); !s) return s;
  }
  if (auto s = sync_path(tmp, true); !s) return s;
  const fs::path marker = tmp / complete_marker;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_fail(last_errno());
  const int rc = ::fsync(fd);
  const auto sync_ec = last_errno();
  ::close(fd);
  if (rc != 0) return io_fail(sync_ec);
  fs::remove_all(dir, ec);
  if (ec) return io_fail(ec);
  fs::rename(tmp, dir, ec);
  if (ec) return io_fail(ec);
  return sync_path(dir.parent_path(), true);
}

// A failed write takes back what it wrote: on a full disk a partial copy of a large bundle would
// otherwise keep the disk full, and every later write of the account with it.
common::Result<void, Fail> write_version_dir(InstallRequest& req, std::vector<FileRecord>& files, const fs::path& dir) {
  fs::path tmp = dir;
  tmp += ".tmp";
  auto written = write_version_dir_into(req, files, dir, tmp);
  if (!written) {
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  return written;
}

// Whether a directory that claims to be complete holds every file of the archive at its sealed
// size. A directory cut short by an earlier program (one that removed its marker last) still
// claims it; reusing it would lose the missing files for good.
bool holds_every_file(const fs::path& dir, const std::vector<FileRecord>& files) {
  std::map<std::string_view, std::uint64_t> sizes;  // a later record of one name replaces it
  for (const auto& f : files) sizes[f.file_name] = f.bytes.size() + vault::vault_overhead;
  for (const auto& [name, size] : sizes) {
    std::error_code ec;
    const auto found = fs::file_size(dir / name, ec);
    if (ec || found != size) return false;
  }
  return true;
}

// What the file steps hand to the import.
struct Prepared {
  Json manifest;
  ImageMap images;
  std::uint64_t image_count = 0;
  bool reused = false;
};

// Checksum, decryption, the archive, the manifest check and the version directory: no step needs
// the account's database, so none holds its worker.
common::Result<Prepared, Fail> prepare_steps(InstallRequest& req) {
  if (!is_safe_path_component(req.exam_code)) return common::fail(Fail{InstallErrorKind::exam_code, "exam code"});
  report_install_progress(req.emit, req.exam_code, InstallPhase::verifying, 0);

  const std::string digest = "sha256:" + common::hex_lower(common::sha256(req.bundle));
  if (digest != req.checksum) return common::fail(Fail{InstallErrorKind::checksum, {}});
  auto key = common::base64_decode_strict(req.content_key);
  if (!key || key->size() != 32) return common::fail(Fail{InstallErrorKind::decryption, {}});
  auto nonce = common::base64_decode_strict(req.content_nonce);
  if (!nonce || nonce->size() != common::gcm_nonce_size) return common::fail(Fail{InstallErrorKind::decryption, {}});
  auto tag = common::base64_decode_strict(req.content_tag);
  if (!tag || tag->size() != common::gcm_tag_size) return common::fail(Fail{InstallErrorKind::decryption, {}});
  common::Bytes plain(req.bundle.size());
  {
    const common::AesGcm bundle_cipher{common::Key32(*key)};
    common::secure_wipe(*key);
    const bool opened = bundle_cipher.decrypt(
        std::span<const std::uint8_t, common::gcm_nonce_size>(nonce->data(), common::gcm_nonce_size), req.bundle,
        std::span<const std::uint8_t, common::gcm_tag_size>(tag->data(), common::gcm_tag_size), plain.data());
    if (!opened) return common::fail(Fail{InstallErrorKind::decryption, {}});
  }
  common::Bytes().swap(req.bundle);
  report_install_progress(req.emit, req.exam_code, InstallPhase::verifying, 1);

  auto archive = read_archive(plain);
  common::Bytes().swap(plain);
  if (!archive) return common::fail(std::move(archive.error()));
  if (!archive->manifest) return common::fail(Fail{InstallErrorKind::no_manifest, {}});
  const Json& manifest = *archive->manifest;
  const auto code_it = manifest.is_object() ? manifest.find("exam_code") : manifest.end();
  const std::string found_code =
      code_it != manifest.end() && code_it->is_string() ? code_it->get<std::string>() : std::string();
  const std::int64_t found_version = manifest.is_object() ? manifest_version(manifest) : -1;
  if (found_code != req.exam_code || found_version != req.version) {
    return common::fail(Fail{InstallErrorKind::manifest_mismatch,
                             "expected " + code_and_version(req.exam_code, req.version) + ", found " +
                                 code_and_version(found_code, found_version)});
  }

  Prepared prepared;
  for (const auto& f : archive->files) {
    if (f.image_path.empty()) continue;
    prepared.images[f.image_path] = f.file_name;
    ++prepared.image_count;
  }

  const fs::path dir = version_dir(req.store_root, req.exam_code, req.version);
  std::error_code ec;
  prepared.reused = fs::exists(dir / complete_marker, ec) && holds_every_file(dir, archive->files);
  if (!prepared.reused) {
    if (auto w = write_version_dir(req, archive->files, dir); !w) return common::fail(std::move(w.error()));
  }
  report_install_progress(req.emit, req.exam_code, InstallPhase::extracting, 1);
  prepared.manifest = std::move(*archive->manifest);
  return prepared;
}

// The import inside one transaction, on the account's database worker.
common::Result<ImportOutcome, Fail> import_steps(InstallRequest& req, const Prepared& prepared,
                                                 store::Connection& conn) {
  const Json& manifest = prepared.manifest;

  // A whole exam's rows go into one transaction: a page cache that holds them keeps SQLite from
  // spilling (and encrypting) the same pages again and again before the commit.
  const auto cache_pages = store::query_int64(conn, "PRAGMA cache_size");
  if (cache_pages) (void)conn.exec("PRAGMA cache_size = -131072;");
  struct RestoreCache {
    store::Connection& conn;
    std::optional<std::int64_t> pages;
    ~RestoreCache() {
      if (pages) (void)conn.exec("PRAGMA cache_size = " + std::to_string(*pages) + ";");
    }
  } restore{conn, cache_pages ? std::optional<std::int64_t>(*cache_pages) : std::nullopt};
  auto guard = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!guard) return common::fail(Fail{InstallErrorKind::database, store::describe(guard.error())});
  const ImportContext context{manifest, prepared.images, prepared.image_count, prepared.reused};
  auto imported = import_bundle_manifest(conn, req.exam_code, req.version, context,
                                         [&req](InstallPhase phase, float fraction) {
                                           report_install_progress(req.emit, req.exam_code, phase, fraction);
                                         });
  if (!imported) return common::fail(Fail{InstallErrorKind::database, imported.error().text()});
  if (auto c = guard->commit(); !c) return common::fail(Fail{InstallErrorKind::database, store::describe(c.error())});
  report_install_progress(req.emit, req.exam_code, InstallPhase::done, 1);
  return std::move(*imported);
}

}  // namespace

std::string_view to_code(InstallErrorKind kind) {
  switch (kind) {
    case InstallErrorKind::exam_code: return "exam_code";
    case InstallErrorKind::checksum: return "checksum";
    case InstallErrorKind::decryption: return "decryption";
    case InstallErrorKind::archive: return "archive";
    case InstallErrorKind::entry_too_large: return "entry_too_large";
    case InstallErrorKind::bundle_too_large: return "bundle_too_large";
    case InstallErrorKind::manifest_json: return "manifest_json";
    case InstallErrorKind::no_manifest: return "no_manifest";
    case InstallErrorKind::manifest_mismatch: return "manifest_mismatch";
    case InstallErrorKind::file_system: return "file_system";
    case InstallErrorKind::database: return "database";
  }
  return "database";
}

common::Result<std::map<std::string, std::int64_t>, store::StoreError> read_installed_versions(store::Connection& conn) {
  auto st = conn.prepare("SELECT exam_code, version FROM bundles_imported WHERE version > 0");
  if (!st) return common::fail(std::move(st.error()));
  std::map<std::string, std::int64_t> out;
  for (;;) {
    auto row = st->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto code = st->column_text(0);
    auto version = st->column_int64(1);
    if (!code) return common::fail(std::move(code.error()));
    if (!version) return common::fail(std::move(version.error()));
    out[std::move(*code)] = *version;
  }
  return out;
}

namespace {

common::Result<InstallOutcome, BundleInstallError> import_job(InstallRequest& request,
                                                              const common::Result<Prepared, Fail>& prepared,
                                                              store::Connection& conn) {
  auto imported = prepared ? import_steps(request, *prepared, conn) : common::fail(prepared.error());
  request.store_key.wipe();
  // The installed versions are read whether or not the steps succeeded.
  auto installed = read_installed_versions(conn);
  if (!imported) return common::fail(std::move(imported.error()));
  if (!installed) return common::fail(Fail{InstallErrorKind::database, store::describe(installed.error())});
  return InstallOutcome{std::move(*imported), std::move(*installed)};
}

}  // namespace

common::Result<InstallOutcome, BundleInstallError> install_bundle_job(InstallRequest& request, store::Connection& conn) {
  const auto prepared = prepare_steps(request);
  return import_job(request, prepared, conn);
}

common::Result<InstallOutcome, BundleInstallError> run_bundle_install(std::shared_ptr<store::AccountDb> db,
                                                                      InstallRequest request) {
  using Answer = common::Result<InstallOutcome, BundleInstallError>;
  auto shared = std::make_shared<InstallRequest>(std::move(request));
  // The file steps run here, on the caller's blocking thread: the account's other jobs wait only
  // for the import. Installs of one exam are kept apart by the download's per-exam lock, and
  // installs of different exams write different directories.
  auto prepared = std::make_shared<const common::Result<Prepared, Fail>>(prepare_steps(*shared));
  if (!*prepared) {
    shared->store_key.wipe();
    return common::fail(prepared->error());
  }
  auto reply = store::db_call_blocking(std::move(db), [shared, prepared](store::Connection& conn)
                                                          -> common::Result<Answer, store::StoreError> {
    return import_job(*shared, *prepared, conn);
  });
  shared->store_key.wipe();
  if (!reply) return common::fail(Fail{InstallErrorKind::database, store::describe(reply.error())});
  return std::move(*reply);
}

}  // namespace telv::content
