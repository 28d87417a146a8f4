#pragma once
// Test builds only: with TELV_TEST_HOME_FIXTURE=<scale> (1 to 16) in the environment, the
// signed-in account gets the three-year study history of tests/support/home_fixture.h (and its
// exam) when its database opens, unless it holds that exam already. Its documents look already
// synced (no pass pushes them), though the backend never gets them: another computer of the
// account does not see them. `scripts/run --home-fixture` sets it. Other builds do nothing.
// `bundles` is the content store's root, where the exam is marked installed.
#include <filesystem>

namespace telv::app {

void install_home_fixture_import(std::filesystem::path bundles);

}  // namespace telv::app
