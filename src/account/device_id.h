#pragma once
// Where the device identifier of backend requests comes from: a version-4 UUID made on first use
// and kept as the secret "device-id", one for the computer whatever account signs in.
#include "account/account_core.h"
#include "vault/secret_store.h"

#include <memory>

namespace telv::account {

inline constexpr std::string_view device_id_secret = "device-id";

// None when the secret can be neither read nor created; the answer is kept once known.
DeviceIdSource secret_device_id_source(std::shared_ptr<const vault::SecretStore> secrets);

}  // namespace telv::account
