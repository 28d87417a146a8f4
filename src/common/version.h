#pragma once
// The running application version (set by the build from the project version).
#include <string_view>

namespace telv::common {

inline constexpr std::string_view app_version = TELV_APP_VERSION;

}  // namespace telv::common
