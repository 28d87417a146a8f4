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
