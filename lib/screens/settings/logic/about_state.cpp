/*
 * Runs the update check of the about block. A press goes through checkForUpdatesNow into the
 * coroutine runCheckForUpdates, which asks the feed and then either reports in a snack bar or
 * offers the update and opens its link. The screen's _checkingForUpdates flag turns away a second
 * press while the feed is being asked. The coroutine holds a plain pointer to the screen, so it
 * asks its WeakLife before using the screen after a wait.
 */
#include "lib/screens/settings/logic/about_state.hpp"

#include <charconv>

#include "lib/utils/log.hpp"

namespace quarn {

std::string updateCheckSubtitle(bool enabled, const std::string& siteHost) {
  if (enabled) {
    return "Asks " + siteHost +
           " once a day whether a newer version has been released. This is the only request Quarn makes to us, and "
           "it sends nothing about you or your messages — only your IP address, as any web request does.";
  }
  return "Off. Quarn will not contact " + siteHost + ", and will not tell you when a new version is released.";
}

std::string licenceVersionText(const std::string& version, const std::string& build) {
  return version.empty() ? std::string() : version + "+" + build;
}

std::optional<std::int64_t> parseBuildNumber(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot read, so "12a" yields 12 with ptr short of
  // end and is refused. A leading space or plus sign sets ec, as does a number too large for 64
  // bits.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void setUpdateCheckEnabled(ConfigScreenState& screen, bool enabled, const AboutHooks& hooks) {
  // A missing hook counts as a failed store: neither the flag nor the view changes.
  if (!hooks.storeEnabled || !hooks.storeEnabled(enabled)) return;
  screen._updateCheckEnabled = enabled;
  screen.host().rebuild();
}

void checkForUpdatesNow(ConfigScreenState& screen, AboutHooks hooks) {
  if (screen._checkingForUpdates) return;
  spawn(runCheckForUpdates(&screen, std::move(hooks)), "manual update check");
}

Task<void> runCheckForUpdates(ConfigScreenState* screen, AboutHooks hooks) {
  WeakLife life = screen->life();
  screen->_checkingForUpdates = true;
  screen->host().rebuild();
  UpdateService::Check result;
  if (const auto build = parseBuildNumber(screen->_appBuild)) {
    result.reached = true;
    try {
      auto checking = hooks.check(*build);
      result = co_await std::move(checking);
    } catch (const std::exception& e) {
      result = {};
      consoleLog(std::string("Manual update check failed: ") + e.what());
    }
  } else {
    // No build to compare with: nothing can be newer.
    result.reached = true;
  }
  if (!life.alive()) co_return;
  // The flag drops before the offer opens, so a new check may start while that dialog waits.
  screen->_checkingForUpdates = false;
  screen->host().rebuild();
  if (!result.reached) {
    screen->host().snack({.text = "Couldn't check for updates — try again later."});
    co_return;
  }
  if (!result.update) {
    screen->host().snack({.text = "No newer version found."});
    co_return;
  }
  auto offering = hooks.offer(screen->_appVersion, *result.update);
  const std::optional<bool> yes = co_await std::move(offering);
  // An empty answer differs from true just as false does, so both end here without a download.
  if (yes != true || !life.alive()) co_return;
  auto opening = hooks.openDownload(result.update->url);
  co_await std::move(opening);
}

} // namespace quarn
