/*
 * Returns a factory that copies its captured parts on each call, so it can run repeatedly.
 */
#include "account/account_slot.h"

#include "account/device_id.h"

namespace telv::account {

store::AccountFactory make_account_factory(AccountCoreParts parts) {
  return [parts = std::move(parts)](std::shared_ptr<const vault::SecretStore> secrets) {
    AccountCoreParts p = parts;
    p.secrets = std::move(secrets);
    // Set p.secrets first: the fallback source is built on it.
    if (!p.device_id) p.device_id = secret_device_id_source(p.secrets);
    return std::make_shared<AccountCore>(std::move(p));
  };
}

}  // namespace telv::account
