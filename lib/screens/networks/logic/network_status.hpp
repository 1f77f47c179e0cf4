#pragma once
// What the network roster card and the two network banners show, decided
// from the store's values without a display.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/models/org.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

// ---------------------------------------------------------------- banners

enum class NetworkBannerTone { info, warn, danger };

struct ActivationBannerView {
  NetworkBannerTone tone = NetworkBannerTone::info;
  std::string icon;
  std::string title;
  bool retry = false;        // "Retry" shown
  bool retryEnabled = false; // and pressable (the link is connected)
};

struct ActivationInputs {
  bool activating = false;
  bool restartRequired = false;
  bool canRestart = false;
  std::optional<std::string> error;
  bool connected = false;
  static ActivationInputs of(const QuarnProvider& store);
};

// Nothing when the banner shows nothing.
std::optional<ActivationBannerView> activationBannerView(const ActivationInputs& in);

inline constexpr const char* kLocalNetworkTitle = "Local network access is off for Quarn";
inline constexpr const char* kLocalNetworkSubtitle =
    "Nearby devices can't see this one. Allow Quarn on the local network in your system settings.";

// ---------------------------------------------------------------- roster card

// The age of a last successful sync ("updated 5 min ago"); "saved on this
// device" for a time that cannot be read or represented.
std::string rosterSyncAge(const Json& lastSync, std::int64_t nowMs);
// Whether "last_sync" says the network has synced.
bool rosterHasSynced(const Json* lastSync);
// "Remote roster removal is pending. …"
std::string rosterPendingLine(std::int64_t pending, std::int64_t unresolved);

struct RosterCardView {
  enum class Mode { hidden, entryActions, card } mode = Mode::hidden;
  bool activationShown = false;
  bool hasNetwork = false;
  std::string icon;
  std::string title;
  bool inviteShown = false, inviteEnabled = false;
  std::optional<std::string> statusLine;
  std::optional<std::string> pendingLine;
  bool syncEnabled = false; // the menu's "Sync now"
  std::optional<Org> org;
};

struct RosterCardInputs {
  Json roster = Json::object();
  std::optional<Org> org; // by the roster's hash, else the selected network
  bool orgsLoaded = false;
  bool activationShown = false;
  bool connected = false;
  bool syncing = false; // this card's own "Sync now" runs
  std::int64_t nowMs = 0;
  static RosterCardInputs of(const QuarnProvider& store, bool syncing, std::int64_t nowMs);
};

RosterCardView rosterCardView(const RosterCardInputs& in);

inline constexpr const char* kRosterSyncFailedSnack = "Could not start contact-book sync. Try again when connected.";

// Whole number of a roster count; a non-number (or one out of range) is 0.
std::int64_t rosterCount(const Json& roster, const char* key);

} // namespace quarn
