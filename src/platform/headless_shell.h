#pragma once
// The headless twin of the desktop shell: the same native core without GTK. Commands arrive as
// JSON lines on an input stream ({"id":N,"cmd":"...","args":{...}}, or "raw" base64 bytes with
// "headers" for raw calls) and everything the page would receive leaves as JSON lines:
//   {"id":N,"ok":value} / {"id":N,"err":value}    the reply to call N
//   {"event":"name","payload":value}              an application event
//   {"channel":"<id>","seq":N,"message":value}    a message on the page's channel <id>
// Calls are taken as coming from the window "main" on the program's own origin.
#include "platform/shell.h"

#include <cstdio>
#include <memory>

namespace telv::platform {

// Reads commands from `in` and writes lines to `out`; the loop ends when the input ends and every
// call has been answered, or when quit() is called.
std::unique_ptr<Shell> make_headless_shell(ShellConfig config, std::FILE* in, std::FILE* out);

}  // namespace telv::platform
