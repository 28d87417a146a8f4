#pragma once
// How the account core comes into the Slot: the slot opening calls this factory with the secret
// store it just opened, and the core is built around it with the given settings and facilities.
#include "account/account_core.h"
#include "store/slot.h"

namespace telv::account {

// `parts` without its secret store; the factory adds the opened one, and the device id kept in
// it unless `parts` name another source.
store::AccountFactory make_account_factory(AccountCoreParts parts);

}  // namespace telv::account
