#include <gtest/gtest.h>

#include <glib.h>

#include "lib/utils/paths.hpp"
#include "tests/support/test_support.hpp"

// Every suite runs with a private application-support folder so no test ever
// touches the user's real data.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  quarn::test::TempDir home;
  quarn::paths::setAppSupportOverride(home.path() + "/app-support");
  return RUN_ALL_TESTS();
}
