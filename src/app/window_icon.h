#pragma once
// The window's own icon: the 32 x 32 PNG (8-bit RGBA) of the desktop icon, built into the
// program so that the window shows it without any file installed.
#include <string_view>

namespace telv::app {

std::string_view window_icon_png();

}  // namespace telv::app
