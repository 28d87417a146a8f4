#pragma once
// Hands an external address to the desktop's default handler (browser, mail, telephone). Only
// http, https, mailto and tel addresses are opened, through GIO's default-handler lookup: no
// shell and no command line is ever built from the address.
#include "common/result.h"

#include <string>
#include <string_view>

namespace telv::platform {

enum class OpenerError { not_allowed, launch_failed };
std::string_view to_code(OpenerError e);

// True for addresses beginning "http:", "https:", "mailto:" or "tel:" (scheme case-insensitive).
bool opener_allows(std::string_view url);

common::Result<void, OpenerError> open_url(std::string_view url);

}  // namespace telv::platform
