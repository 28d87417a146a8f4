#pragma once
// Version-4 UUIDs in their 36-character lower-case text form.
#include "common/random.h"

#include <string>

namespace telv::common {

std::string uuid_v4(RandomSource& random = os_random());

}  // namespace telv::common
