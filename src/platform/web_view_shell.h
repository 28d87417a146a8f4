#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: one WebKit context with a persistent data
// manager, the page's origin and the program's URL schemes answered asynchronously, the command
// bridge over the "ipc:" scheme with its sender checks, and channel messages batched into one
// evaluate_javascript per main-loop turn.
#include "platform/shell.h"

#include <memory>

namespace telv::platform {

// Initialises GTK; nothing when no display can be opened.
std::unique_ptr<Shell> make_web_view_shell(ShellConfig config, int& argc, char**& argv);

}  // namespace telv::platform
