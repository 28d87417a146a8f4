#pragma once
// Version-4 UUIDs in their 36-character lower-case text form.
#include "common/random.h"

#include <string>
#include <string_view>

namespace telv::common {

std::string uuid_v4(RandomSource& random = os_random());

// 36 bytes with "-" at positions 8, 13, 18 and 23 and a hexadecimal digit of either case
// everywhere else. Account ids name directories, so nothing else may reach the file system.
bool is_uuid_text(std::string_view text);

}  // namespace telv::common
