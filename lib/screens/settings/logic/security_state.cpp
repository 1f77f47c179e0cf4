/*
 * Carries out the security pages' actions as spawned coroutines that hold the screen and its life
 * token, and words the trust details those pages show. The public functions return without waiting
 * for the answer; a coroutine awaits the store and checks the token before it touches the screen
 * again. Trust settings are left to the store, with a snack bar on failure. The location limit
 * also has a copy on the screen, which is changed first and rolled back if the store refuses.
 */
#include "lib/screens/settings/logic/security_state.hpp"

#include <cstdlib>

#include "lib/providers/quarn_provider.hpp"

namespace quarn {
namespace {

void snack(ConfigScreenState* self, const char* text) { self->host().snack(SnackBarData{.text = text}); }

Task<void> runStrict(ConfigScreenState* self, WeakLife life, bool value) {
  auto setting = self->store().setStrictMode(value);
  const bool ok = co_await std::move(setting);
  if (!ok && life.alive()) snack(self, "Failed to update strict mode.");
}

// One of enabled and cost is empty in the calls below, so a request names just the part that
// changes. The failure text is a bare pointer kept across the await, so callers must pass a string
// literal.
Task<void> runStamps(ConfigScreenState* self, WeakLife life, std::optional<bool> enabled,
                     std::optional<std::int64_t> cost, const char* failure) {
  auto setting = self->store().setStampPolicy(enabled, cost);
  const bool ok = co_await std::move(setting);
  if (!ok && life.alive()) snack(self, failure);
}

Task<void> runRevoke(ConfigScreenState* self, WeakLife life, std::string hash) {
  auto asking = self->host().confirm("Remove trust",
                                     "Removing trust means future messages from this peer will be quarantined again.",
                                     "Remove trust?", true);
  const std::optional<bool> yes = co_await std::move(asking);
  // Comparing the optional with true stops on a no and on a dialog closed without an answer. The
  // token is checked as well, since the question can outlive the screen.
  if (yes != true || !life.alive()) co_return;
  auto removing = self->store().removeTrustedPeer(std::move(hash));
  const bool ok = co_await std::move(removing);
  if (!ok && life.alive()) snack(self, "Failed to revoke trust grant.");
}

Task<void> runReloadTrusted(ConfigScreenState* self, WeakLife life) {
  // Nothing touches the screen after the await, so this one check is enough.
  if (!life.alive()) co_return;
  auto loading = self->store().loadTrustedPeers();
  co_await std::move(loading);
}

Task<void> runLoadGps(ConfigScreenState* self, WeakLife life) {
  auto fetching = self->store().fetchGpsPrecision();
  const std::optional<GpsShareMode> mode = co_await std::move(fetching);
  // A failed read leaves both fields alone, so the limit is not marked as loaded.
  if (!mode || !life.alive()) co_return;
  self->_gpsPrecision = std::string(wireWord(*mode));
  self->_gpsPrecisionLoaded = true;
  self->host().rebuild();
}

// The previous option has to travel with the task, because setGpsPrecision has already overwritten
// the field.
Task<void> runSetGps(ConfigScreenState* self, WeakLife life, std::string previous, GpsShareMode mode) {
  auto setting = self->store().setGpsPrecision(mode);
  const bool ok = co_await std::move(setting);
  if (ok || !life.alive()) co_return;
  self->_gpsPrecision = std::move(previous);
  self->host().rebuild();
  snack(self, "Failed to update location sharing.");
}

} // namespace

int nearestStampCostChoice(std::int64_t cost) {
  int best = 8;
  for (int choice : kStampCostChoices) {
    // The choices rise and only a strictly smaller distance replaces the best, so 11, one away
    // from both 10 and 12, gives 10. A cost of 100 ends at 16.
    if (std::llabs(cost - choice) < std::llabs(cost - best)) best = choice;
  }
  return best;
}

std::string trustedAgo(std::int64_t trustedAt, std::int64_t nowSeconds) {
  if (trustedAt <= 0) return "unknown";
  const std::int64_t d = nowSeconds > trustedAt ? nowSeconds - trustedAt : 0;
  if (d < 60) return std::to_string(d) + "s ago";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  // Integer division rounds down, so 7199 seconds reads "1h ago".
  if (d < 86400) return std::to_string(d / 3600) + "h ago";
  return std::to_string(d / 86400) + "d ago";
}

std::string trustedPeerDetail(const std::string& sourceHash, std::int64_t trustedAt, std::int64_t nowSeconds) {
  // A hash shorter than 16 characters is shown whole, as substr stops at the end.
  return sourceHash.substr(0, 16) + " \u00b7 trusted " + trustedAgo(trustedAt, nowSeconds);
}

bool trustSettingsUnread(std::optional<bool> strictMode, std::optional<bool> requireStamps) {
  // The test is for presence, not value: a setting read as false counts as read.
  return !strictMode.has_value() || !requireStamps.has_value();
}

void setStrictMode(ConfigScreenState& screen, bool value) {
  spawn(runStrict(&screen, screen.life(), value), "strict mode");
}

void setRequireStamps(ConfigScreenState& screen, bool value) {
  spawn(runStamps(&screen, screen.life(), value, std::nullopt, "Failed to update the stamp setting."), "stamp policy");
}

void setStampCost(ConfigScreenState& screen, int cost) {
  spawn(runStamps(&screen, screen.life(), std::nullopt, cost, "Failed to update the stamp cost."), "stamp cost");
}

void confirmRevokeTrust(ConfigScreenState& screen, std::string sourceHash) {
  spawn(runRevoke(&screen, screen.life(), std::move(sourceHash)), "revoke trust");
}

void reloadTrustedPeers(ConfigScreenState& screen) {
  spawn(runReloadTrusted(&screen, screen.life()), "trusted peers");
}

void loadGpsPrecision(ConfigScreenState& screen) {
  spawn(runLoadGps(&screen, screen.life()), "location limit");
}

void setGpsPrecision(ConfigScreenState& screen, std::string option) {
  std::string previous = screen._gpsPrecision;
  screen._gpsPrecision = option;
  screen.host().rebuild();
  // A word other than "approximate" or "exact" is sent as off.
  const GpsShareMode mode = option == "approximate" ? GpsShareMode::approximate
                            : option == "exact"     ? GpsShareMode::exact
                                                    : GpsShareMode::off;
  spawn(runSetGps(&screen, screen.life(), std::move(previous), mode), "location limit");
}

} // namespace quarn
