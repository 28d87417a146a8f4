#pragma once
#include "support/temp_dir.h"

namespace telv::vault::test {

using telv::test_support::read_raw;
using telv::test_support::TempDir;
using telv::test_support::write_raw;

}  // namespace telv::vault::test
