#pragma once
// The content store: the directory tree below the application data directory's "bundles" that
// holds installed bundle versions, downloaded handout documents and pictures, narration files
// and the record of the versions each account uses. It is shared by every account on the
// machine; every data file in it is sealed with the one content-store key "vault-key".
#include "common/bytes.h"
#include "common/result.h"
#include "platform/async_mutex.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace telv::vault {
class SecretStore;
}

namespace telv::content {

// Why a content operation could not start. The wire text of each code is `to_code`.
enum class ContentError { keychain_unavailable, store_unavailable };
std::string_view to_code(ContentError e);

// Per-key locks that serialise downloads of one account's handout (and, in a registry of their
// own, of one exam's bundle). Entries are made on first use; idle ones are dropped as others are
// taken.
struct HandoutLocks {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<platform::AsyncMutex>, std::less<>> locks;
};

// The lock of `key` in `registry`, made when absent; idle entries of other keys are dropped.
std::shared_ptr<platform::AsyncMutex> keyed_lock(HandoutLocks& registry, const std::string& key);

// Handout downloads running now and how many have begun, shared with the stored-handout upkeep:
// a download's files (its pictures, their ".vtmp", the document) are named by no record until it
// ends, so the upkeep deletes nothing while one runs or once one has begun since it looked, and
// leaves those deletions to a later run.
class HandoutDownloadGate {
 public:
  // Held for the whole of one download.
  class Mark {
   public:
    explicit Mark(HandoutDownloadGate& g) : g_(&g) {}
    Mark(Mark&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
    Mark& operator=(Mark&&) = delete;
    ~Mark();

   private:
    HandoutDownloadGate* g_;
  };
  Mark enter();

  // The count of downloads begun, when none runs; none while one does.
  std::optional<std::uint64_t> quiet_since();
  // Removes `path` (a file) unless a download runs or one has begun since `seen`; false when it
  // held back, and every later removal of the same pass should hold back too.
  bool remove_if_quiet(const std::filesystem::path& path, std::uint64_t seen);

 private:
  std::mutex mu_;
  int running_ = 0;
  std::uint64_t begun_ = 0;
};

// What an account's last install of an exam answered: a request that waited for that install
// answers with it rather than with counts it never read.
struct InstallSummary {
  std::int64_t version = 0;
  std::uint64_t questions = 0;
  std::uint64_t handouts = 0;
  std::uint64_t images = 0;
  std::uint64_t changed_keys = 0;
};

// The shared handle, built once when the secret store opens and kept beside it.
class ContentStore {
 public:
  // `root` is not created here: each writer creates the directories it needs.
  ContentStore(std::filesystem::path root, std::shared_ptr<const vault::SecretStore> secrets)
      : root_(std::move(root)), secrets_(std::move(secrets)) {}
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const vault::SecretStore& secrets() const { return *secrets_; }
  HandoutLocks& handout_locks() { return handout_locks_; }
  // One bundle download per exam code at a time, from the ticket to the prune.
  HandoutLocks& exam_locks() { return exam_locks_; }
  HandoutDownloadGate& download_gate() { return download_gate_; }
  void remember_install(const std::string& user_id, const std::string& code, const InstallSummary& summary);
  std::optional<InstallSummary> last_install(const std::string& user_id, const std::string& code);

 private:
  std::filesystem::path root_;
  std::shared_ptr<const vault::SecretStore> secrets_;
  HandoutLocks handout_locks_;
  HandoutLocks exam_locks_;
  HandoutDownloadGate download_gate_;
  std::mutex installs_mu_;
  std::map<std::string, InstallSummary, std::less<>> last_installs_;
};

// The store kept in the Slot: root = `app_data_dir`/"bundles".
std::shared_ptr<ContentStore> make_content_store(std::shared_ptr<const vault::SecretStore> secrets,
                                                 const std::filesystem::path& app_data_dir);

// The name of the content-store key in the secret store.
inline constexpr std::string_view vault_key_name = "vault-key";

// The content-store key, created on first use. A key created by this call makes every file
// sealed under an earlier key unreadable, so the root is emptied first (removal failures are
// ignored). Any failure of the secret store is `keychain_unavailable`. Blocking.
common::Result<common::Key32, ContentError> load_vault_key(const ContentStore& store);

}  // namespace telv::content
