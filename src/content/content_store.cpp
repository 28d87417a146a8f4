/*
 * Holds the state that content work shares: locks per key, the last install result per account and
 * exam, the gate between handout downloads and file removal, and access to the sealing key. The
 * first three guard their data with a mutex of their own. A removal pass first takes a count from
 * quiet_since, then hands it back with each file it wants gone.
 */
#include "content/content_store.h"

#include "vault/sealed_file.h"
#include "vault/secret_store.h"

namespace telv::content {

std::string_view to_code(ContentError e) {
  switch (e) {
    case ContentError::keychain_unavailable: return "keychain_unavailable";
    case ContentError::store_unavailable: return "store_unavailable";
  }
  return "store_unavailable";
}

std::shared_ptr<platform::AsyncMutex> keyed_lock(HandoutLocks& registry, const std::string& key) {
  std::lock_guard l(registry.mu);
  // A count of 1 means that the registry alone still holds the lock. A caller that holds or awaits
  // it through its own pointer keeps the count higher, so the entry stays and later callers of
  // that key get the same mutex.
  std::erase_if(registry.locks, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto& lock = registry.locks[key];
  if (!lock) lock = std::make_shared<platform::AsyncMutex>();
  return lock;
}

namespace {
// The newline keeps apart pairs that plain joining would merge, such as "ab" with "c" and "a" with
// "bc".
std::string install_key(const std::string& user_id, const std::string& code) { return user_id + '\n' + code; }
}  // namespace

void ContentStore::remember_install(const std::string& user_id, const std::string& code, const InstallSummary& summary) {
  std::lock_guard l(installs_mu_);
  last_installs_[install_key(user_id, code)] = summary;
}

std::optional<InstallSummary> ContentStore::last_install(const std::string& user_id, const std::string& code) {
  std::lock_guard l(installs_mu_);
  const auto it = last_installs_.find(install_key(user_id, code));
  if (it == last_installs_.end()) return std::nullopt;
  return it->second;
}

HandoutDownloadGate::Mark::~Mark() {
  if (g_ == nullptr) return;
  std::lock_guard l(g_->mu_);
  --g_->running_;
}

HandoutDownloadGate::Mark HandoutDownloadGate::enter() {
  std::lock_guard l(mu_);
  ++running_;
  ++begun_;
  return Mark(*this);
}

std::optional<std::uint64_t> HandoutDownloadGate::quiet_since() {
  std::lock_guard l(mu_);
  if (running_ > 0) return std::nullopt;
  return begun_;
}

bool HandoutDownloadGate::remove_if_quiet(const std::filesystem::path& path, std::uint64_t seen) {
  // Under the lock, so that no download begins between the check and the removal.
  std::lock_guard l(mu_);
  // With `seen` at 4, a download that began and ended since then leaves running_ at 0 but begun_
  // at 5, so the file stays.
  if (running_ > 0 || begun_ != seen) return false;
  std::error_code ec;
  // A failed removal is ignored: true tells that the gate was open, not that the file is gone.
  std::filesystem::remove(path, ec);
  return true;
}

std::shared_ptr<ContentStore> make_content_store(std::shared_ptr<const vault::SecretStore> secrets,
                                                 const std::filesystem::path& app_data_dir) {
  return std::make_shared<ContentStore>(app_data_dir / "bundles", std::move(secrets));
}

common::Result<common::Key32, ContentError> load_vault_key(const ContentStore& store) {
  auto key = vault::secret_key_get_or_create(store.secrets(), vault_key_name);
  if (!key) return common::fail(ContentError::keychain_unavailable);
  // A missing root counts as cleared; entries that resist removal are left for the next install
  // or download to replace.
  if (key->created) (void)vault::vault_clear_dir(store.root());
  return key->key;
}

}  // namespace telv::content
