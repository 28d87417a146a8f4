/*
 * Reads or creates one secret-backed identifier and remembers it in a mutex-guarded cell that
 * copies of the returned callback share.
 */
#include "account/device_id.h"

#include "common/uuid.h"

#include <mutex>

namespace telv::account {

DeviceIdSource secret_device_id_source(std::shared_ptr<const vault::SecretStore> secrets) {
  struct Known {
    std::mutex mu;
    std::optional<std::string> id;
  };
  auto known = std::make_shared<Known>();
  return [secrets = std::move(secrets), known](const std::string&) -> std::optional<std::string> {
    std::lock_guard l(known->mu);
    // A failed read or write leaves the cell empty, so the next call tries again.
    if (known->id || !secrets) return known->id;
    auto stored = vault::secret_read(*secrets, device_id_secret);
    if (!stored) return std::nullopt;
    // Only the length is checked: a value that is not 36 bytes long is replaced below.
    if (*stored && (*stored)->size() == 36) {
      known->id = std::string(common::as_text(**stored));
      return known->id;
    }
    std::string fresh = common::uuid_v4();
    if (!vault::secret_write(*secrets, device_id_secret, common::as_bytes(fresh))) return std::nullopt;
    known->id = std::move(fresh);
    return known->id;
  };
}

}  // namespace telv::account
