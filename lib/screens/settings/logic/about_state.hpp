#pragma once
// The about block's update check: the daily switch and the manual check,
// which always asks the feed (no daily limit, no declined build) and
// records nothing. A feed that cannot be reached is said so, never taken
// for "nothing newer".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/services/update_service.hpp"

namespace quarn {

struct AboutHooks {
  // Stores the switch; true once stored.
  std::function<bool(bool)> storeEnabled;
  std::function<Task<UpdateService::Check>(std::int64_t build)> check;
  // The update dialog: true when the user chose to download.
  std::function<Task<std::optional<bool>>(std::string runningVersion, UpdateInfo update)> offer;
  std::function<Task<void>(std::string link)> openDownload;
};

std::string updateCheckSubtitle(bool enabled, const std::string& siteHost);
// The version text the licence notices page shows.
std::string licenceVersionText(const std::string& version, const std::string& build);
// A build number written as a whole number, nothing else.
std::optional<std::int64_t> parseBuildNumber(const std::string& text);

// The switch moves only when the choice was stored.
void setUpdateCheckEnabled(ConfigScreenState& screen, bool enabled, const AboutHooks& hooks);
void checkForUpdatesNow(ConfigScreenState& screen, AboutHooks hooks);
Task<void> runCheckForUpdates(ConfigScreenState* screen, AboutHooks hooks);

} // namespace quarn
