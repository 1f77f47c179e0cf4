#pragma once
// What the network entry block and the Share Quarn sheet show, decided
// without a display from the store's values.
#include <optional>
#include <string>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/services/maker_site.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// ---------------------------------------------------------------- entry actions

struct NetworkEntryVariant {
  bool onboarding = false;
  bool showNetworksLink = false;
  bool compact = false;
};

enum class NetworkEntryButton { join, create, yourNetworks, invite };

struct NetworkEntryButtonState {
  NetworkEntryButton button;
  std::string label;
  bool enabled = true;
};

struct NetworkEntryView {
  std::optional<std::string> title; // nothing in the compact form
  std::optional<std::string> hint;
  bool setupPending = false;        // shows the pending hint
  std::vector<NetworkEntryButtonState> buttons;
};

inline constexpr const char* kNetworkCreatedSnack = "Network created";

inline constexpr const char* kNetworkSetupPendingHint =
    "Setup is pending. Connect to the gateway before sharing invitations.";

// `roster`: the store's roster map; `activating`: the store activates a
// network. The first-run variant never offers "Your networks".
NetworkEntryView networkEntryView(const NetworkEntryVariant& variant, const std::optional<Org>& selected,
                                  const Json& roster, bool activating);

// ---------------------------------------------------------------- Share Quarn

// The invite text, with the add link and the ID when an ID is given.
std::string buildQuarnInviteText(const std::optional<std::string>& id, const MakerSite& site = MakerSite::fromBuild());

inline constexpr const char* kShareQuarnExplanation =
    "Quarn is only as useful as the people you can reach on it \u2014 off-grid messages only arrive for someone who "
    "has the app. Invite the people you'd want to hear from when nothing else works.";
inline constexpr const char* kShareReadyBody =
    "One invitation file. Everyone who joins lands in each other's contacts, trusted, automatically.";
inline constexpr const char* kSharePendingBody =
    "Setup is pending. Connect to the gateway before sharing the invitation.";
inline constexpr const char* kInviteCopiedSnack = "Invite copied. Paste it into an email or chat.";

} // namespace quarn
