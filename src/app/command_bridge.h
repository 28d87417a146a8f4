#pragma once
// Where a page's call enters the program once the shell has checked its sender: the
// access-control list, then the shell's own commands ("plugin:app|version", event subscriptions,
// the opener), then the command dispatcher. A refused call rejects and runs nothing.
#include "platform/shell.h"

namespace telv::app {

struct App;

void handle_shell_call(App& app, platform::ShellCall call);

}  // namespace telv::app
