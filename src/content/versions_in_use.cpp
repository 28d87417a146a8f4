/*
 * Tracks which bundle versions the accounts use, deletes version directories that nothing needs,
 * and corrects databases whose files have gone. The record is one sealed JSON file, read and
 * rewritten as a whole; the versions it lists for other owners have the form that pruning takes as
 * its keep list. Pruning and reconciling meet at the completion marker: the first removes it
 * before any other file, and the second takes its absence to mean that the version is lost. The
 * reconcile runs as a blocking job on the account's database.
 */
#include "content/versions_in_use.h"

#include "content/bundle_install.h"
#include "content/content_paths.h"
#include "content/outside_json.h"
#include "store/db_call.h"
#include "store/transaction_guard.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace telv::content {
namespace {

namespace fs = std::filesystem;
using syncformat::Json;

// A signed decimal with an optional leading "+" or "-"; none for anything else or on overflow.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A bare sign is no number, and neither is empty text.
  if (s.empty()) return std::nullopt;
  // Accumulate toward the negative side, which holds one more value than the positive one.
  std::int64_t v = 0;
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests whether the next step would pass the lowest value, without computing it. With v at
    // -922337203685477580, digit 8 passes and lands exactly on the lowest int64, while digit 9
    // makes the bound -922337203685477579 and is refused.
    if (v < (lowest + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (negative) return v;
  // Only the negative side can hold this value; negating it would overflow.
  if (v == lowest) return std::nullopt;
  return -v;
}

// The JSON library keeps signed and unsigned integers apart, so both are handled. An unsigned
// value above the int64 maximum is refused rather than turned negative, and 3.0 is a float and
// gives none.
std::optional<std::int64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

VersionsInUseHandle versions_in_use_path(const fs::path& root, std::shared_ptr<const common::AesGcm> cipher) {
  return VersionsInUseHandle{root / versions_in_use_name, std::move(cipher)};
}

VersionsInUse read_versions_in_use(const VersionsInUseHandle& handle) {
  auto bytes = vault::vault_read_sealed(*handle.cipher, handle.path);
  if (!bytes) return {};
  auto parsed = read_outside_json(common::as_text(*bytes));
  if (!parsed || !parsed->is_object()) return {};
  VersionsInUse out;
  for (const auto& [owner, exams] : parsed->items()) {
    if (!exams.is_object()) return {};
    ExamVersions& entry = out[owner];
    for (const auto& [code, version] : exams.items()) {
      const auto v = non_negative_integer(version);
      // One bad version discards the whole record, including owners already read, so the result is
      // never a partial one.
      if (!v) return {};
      entry[code] = *v;
    }
  }
  return out;
}

std::string versions_in_use_json(const VersionsInUse& record) {
  Json j = Json::object();
  for (const auto& [owner, exams] : record) {
    Json inner = Json::object();
    for (const auto& [code, version] : exams) inner[code] = version;
    j[owner] = std::move(inner);
  }
  return j.dump();
}

// Reads, changes and rewrites the whole file, so two calls must not overlap: the later write would
// drop the entry of the earlier one.
common::Result<void, vault::VaultError> record_version_in_use(const VersionsInUseHandle& handle,
                                                              std::string_view owner, const ExamVersions& exams) {
  VersionsInUse record = read_versions_in_use(handle);
  record[std::string(owner)] = exams;
  return vault::vault_write_sealed(*handle.cipher, handle.path, common::as_bytes(versions_in_use_json(record)));
}

// With a at 3, b at 3 and c at 0 for the exam, owner a gets just the 3 of b. Two other owners on
// the same version give it twice, which does not matter to a membership test.
std::vector<std::int64_t> versions_in_use_for_exam(const VersionsInUseHandle& handle, std::string_view owner,
                                                   std::string_view exam_code) {
  std::vector<std::int64_t> out;
  for (const auto& [other, exams] : read_versions_in_use(handle)) {
    if (other == owner) continue;
    const auto it = exams.find(std::string(exam_code));
    if (it != exams.end() && it->second > 0) out.push_back(it->second);
  }
  return out;
}

namespace {

// Removes a version directory's ".complete" (a missing one is fine) and flushes the directory.
bool remove_marker_durably(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  // The status is that of the entry itself, so a symbolic link is not followed to a marker
  // elsewhere. A link or plain file has no marker of its own, and the caller can remove it
  // directly.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    ec.clear();
    return true;
  }
  const fs::path marker = dir / complete_marker;
  // `remove` also returns false for a missing file, so only a set `ec` counts as failure.
  if (!fs::remove(marker, ec) && ec) return false;
  // Removing a name changes the directory, so it is the directory that must be flushed for the
  // removal to survive a power loss.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = {errno, std::generic_category()};
    return false;
  }
  const int rc = ::fsync(fd);
  // `errno` is saved before `close`, which may overwrite it.
  if (rc != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return rc == 0;
}

}  // namespace

common::Result<void, std::error_code> prune_exam_versions(const fs::path& root, std::string_view exam_code,
                                                          std::int64_t current, const std::vector<std::int64_t>& keep) {
  // Installed codes are safe names; anything else would name a directory outside the store.
  if (!is_safe_path_component(exam_code)) return {};
  const fs::path exam_dir = root / exam_code;
  std::error_code ec;
  // An exam without a directory has nothing to prune, which is a success.
  if (!fs::exists(exam_dir, ec)) return {};
  fs::directory_iterator it(exam_dir, ec);
  if (ec) return common::fail(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return common::fail(ec);
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() != 'v' || !is_utf8_name(name)) continue;
    // Takes the number out of the name: "v12" and "v12.tmp" both give 12. Names that do not parse
    // are left alone.
    std::string_view number = std::string_view(name).substr(1);
    while (number.ends_with(".tmp")) number.remove_suffix(4);
    const auto version = parse_signed(number);
    if (!version) continue;
    // Only the finished directory of the current version is spared here: with `current` 7, "v7"
    // stays and "v7.tmp" goes. A version in `keep` spares both forms.
    if (*version == current && !name.ends_with(".tmp")) continue;
    if (std::find(keep.begin(), keep.end(), *version) != keep.end()) continue;
    // The marker goes first, and durably: a prune cut short (a kill, a power loss) must leave a
    // directory that no longer claims to be complete, never a marker beside missing files.
    if (!remove_marker_durably(it->path(), ec)) return common::fail(ec);
    fs::remove_all(it->path(), ec);
    if (ec) return common::fail(ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check and the error has to be caught here.
  if (ec) return common::fail(ec);
  return {};
}

common::Result<ExamVersions, store::StoreError> reconcile_installed_bundles(store::Connection& conn,
                                                                           const fs::path& root) {
  auto installed = read_installed_versions(conn);
  if (!installed) return common::fail(std::move(installed.error()));
  std::vector<std::string> lost;
  for (const auto& [code, version] : *installed) {
    std::error_code ec;
    (void)fs::status(version_dir(root, code, version) / complete_marker, ec);
    // Any error in reaching the marker counts as lost, not just a missing file.
    if (ec) lost.push_back(code);
  }
  if (lost.empty()) return std::move(*installed);
  // Reached only when something is lost, so the usual run takes no write lock. The updates for all
  // lost exams commit together.
  auto guard = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!guard) return common::fail(std::move(guard.error()));
  auto st = conn.prepare("UPDATE bundles_imported SET version = 0 WHERE exam_code = ?1");
  if (!st) return common::fail(std::move(st.error()));
  for (const auto& code : lost) {
    st->bind(1, code);
    auto r = st->run();
    // Reset before the result is examined, so the statement is ready to be bound to the next code.
    st->reset();
    if (!r) return common::fail(std::move(r.error()));
  }
  if (auto c = guard->commit(); !c) return common::fail(std::move(c.error()));
  // Read again after the commit, so the answer reflects what the database now holds rather than an
  // edited copy.
  return read_installed_versions(conn);
}

// `root` and `user_id` are taken by value to live in the coroutine's frame; `cache` and `runtime`
// are references and must outlive it.
asio::awaitable<common::Result<ExamVersions, ContentError>> run_bundle_reconcile(fs::path root, store::StoreCache& cache,
                                                                                platform::Runtime& runtime,
                                                                                std::string user_id) {
  auto acquiring = store::acquire_account_store(cache, runtime, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return common::fail(ContentError::store_unavailable);
  // The job holds its own share of `db`, which keeps the database object alive while the worker
  // uses it.
  auto job = [db, root = std::move(root)] {
    return store::db_call_blocking(db, [&root](store::Connection& conn) { return reconcile_installed_bundles(conn, root); });
  };
  auto running = runtime.spawn_blocking(std::move(job));
  auto result = co_await std::move(running);
  if (!result) co_return common::fail(ContentError::store_unavailable);
  co_return std::move(*result);
}

}  // namespace telv::content
