#pragma once
// The security pages' decisions and actions over the settings screen's
// state: inbound trust (strict mode, stamps, trusted senders) and the
// location-sharing limit. The view draws the store's values; a failed
// request leaves them unchanged and says so in a snack bar.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/screens/settings/logic/config_screen_state.hpp"

namespace quarn {

inline constexpr int kStampCostChoices[] = {8, 10, 12, 14, 16};

// The listed choice closest to the cost; a tie keeps the lower one.
int nearestStampCostChoice(std::int64_t cost);
// How long ago a trust grant was made; never negative (a grant stamped in
// the future reads "0s ago"), "unknown" without a recorded time.
std::string trustedAgo(std::int64_t trustedAt, std::int64_t nowSeconds);
// The line under a trusted sender's name.
std::string trustedPeerDetail(const std::string& sourceHash, std::int64_t trustedAt, std::int64_t nowSeconds);
// The switches show off until both settings have been read.
bool trustSettingsUnread(std::optional<bool> strictMode, std::optional<bool> requireStamps);

void setStrictMode(ConfigScreenState& screen, bool value);
void setRequireStamps(ConfigScreenState& screen, bool value);
void setStampCost(ConfigScreenState& screen, int cost);
// Asks first; removes on an explicit yes.
void confirmRevokeTrust(ConfigScreenState& screen, std::string sourceHash);
// After the add-contact dialog added someone.
void reloadTrustedPeers(ConfigScreenState& screen);

// Started by each build of the location page until a read succeeded.
void loadGpsPrecision(ConfigScreenState& screen);
// Shows the option at once and puts the previous one back on failure.
void setGpsPrecision(ConfigScreenState& screen, std::string option);

} // namespace quarn
