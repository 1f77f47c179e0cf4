#pragma once
// Whether the introduction of release 1.1's features is offered at this
// launch: once to people who had set up before the release, never to a fresh
// install. Never throws.
#include "lib/utils/preferences.hpp"

namespace quarn {

class WhatsNewService {
public:
  static constexpr const char* kSeenKey = "whats_new_seen_quarn_1_1_major_update";
  static constexpr const char* kSetupCompleteKey = "setup_complete";

  // A fresh install is marked as having seen it at once, so it never gets
  // the introduction later, not even after setup completes.
  static bool prepareForLaunch(Preferences& prefs);
  // Without preferences it opens the preferences file. A failed write is a
  // console line, and the next launch asks again.
  static void markSeen(Preferences* prefs = nullptr);
};

} // namespace quarn
