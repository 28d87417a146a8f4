#pragma once
// Where the account subsystem meets the application: the parts its core is built from (the
// deployment settings, the shared HTTP client, the opener), the services of other subsystems
// that its commands await, and the emitting of "account-status".
#include "account/account_commands.h"
#include "account/account_core.h"
#include "store/slot.h"

#include <memory>

namespace telv::app {

struct App;

// The account core's parts for this run: the deployment's origins, client key and sign-in
// page, an HTTP client that trusts the deployment's CA file when it names one, the runtime and
// the desktop's opener (in test builds TELV_TEST_OPENER may name a program to run instead).
account::AccountCoreParts account_core_parts(App& app);

// What the account commands await of narration and sync.
account::AccountNeighbours account_neighbours(App& app);

// The account core of the Slot, null while the secret store is closed.
std::shared_ptr<account::AccountCore> slot_account(App& app);

// Emits "account-status" with the status; a failure to emit is ignored.
void emit_account_status(App& app, const account::AccountStatus& status);

}  // namespace telv::app
