/*
 * Checks when the feature introduction is shown: prepareForLaunch() decides from the stored setup
 * and seen flags, and markSeen() records that it was shown. If setup is not complete,
 * prepareForLaunch() sets the seen flag itself.
 */
#include <gtest/gtest.h>

#include "lib/services/whats_new_service.hpp"
#include "lib/utils/preferences.hpp"
#include "tests/support/test_support.hpp"

using quarn::MemoryPreferences;
using quarn::WhatsNewService;
using quarn::test::ConsoleCapture;

namespace {

TEST(WhatsNew, FreshInstallNeverSeesIt) {
  MemoryPreferences prefs;
  EXPECT_FALSE(WhatsNewService::prepareForLaunch(prefs));
  EXPECT_EQ(prefs.getBool(WhatsNewService::kSeenKey), true);
  prefs.setBool(WhatsNewService::kSetupCompleteKey, true);
  // Setup is complete by now, but the seen flag from the first launch keeps the answer false.
  EXPECT_FALSE(WhatsNewService::prepareForLaunch(prefs));
}

TEST(WhatsNew, ExistingUserSeesItOnce) {
  MemoryPreferences prefs;
  prefs.setBool(WhatsNewService::kSetupCompleteKey, true);
  EXPECT_TRUE(WhatsNewService::prepareForLaunch(prefs));
  EXPECT_TRUE(WhatsNewService::prepareForLaunch(prefs)); // asking does not record it
  WhatsNewService::markSeen(&prefs);
  EXPECT_FALSE(WhatsNewService::prepareForLaunch(prefs));
}

TEST(WhatsNew, FailedWriteIsLoggedAndAskedAgain) {
  ConsoleCapture console;
  const auto folderPath = quarn::FilePreferences::defaultPath();
  ASSERT_TRUE(folderPath);
  const std::string path = *folderPath;
  {
    quarn::FilePreferences prefs(path);
    // With setup complete in the file, the false answer further down can only come from the seen
    // flag.
    prefs.setBool(WhatsNewService::kSetupCompleteKey, true);
  }
  MemoryPreferences failing;
  failing.failWrites = true;
  EXPECT_NO_THROW(WhatsNewService::markSeen(&failing));
  EXPECT_TRUE(console.contains("Could not save the feature introduction preference: "));

  // Without preferences it opens the file itself.
  WhatsNewService::markSeen();
  quarn::FilePreferences reread(path);
  EXPECT_FALSE(WhatsNewService::prepareForLaunch(reread));
  // The default file outlives this test, so both keys are removed again.
  reread.remove(WhatsNewService::kSeenKey);
  reread.remove(WhatsNewService::kSetupCompleteKey);
}

} // namespace
