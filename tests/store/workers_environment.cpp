// Detached workers close their databases after the last handle is gone; the process must not
// exit under them, or their connections are torn down unclosed.
#include "store_fixture.h"

#include <gtest/gtest.h>

namespace {

class WaitForStoreWorkers : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(telv::store::testing::wait_for_store_threads(0)); }
};

[[maybe_unused]] ::testing::Environment* const kWaitForStoreWorkers =
    ::testing::AddGlobalTestEnvironment(new WaitForStoreWorkers);

}  // namespace
