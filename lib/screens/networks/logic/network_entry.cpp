/*
 * Decides the texts and buttons of the entry block and builds the invite text from the values
 * passed in. The variant picks the button set and order; a selected network fills the title and,
 * when it has a keyset, adds inviting.
 */
#include "lib/screens/networks/logic/network_entry.hpp"

#include "lib/utils/quarn_add_link.hpp"

namespace quarn {

NetworkEntryView networkEntryView(const NetworkEntryVariant& variant, const std::optional<Org>& selected,
                                  const Json& roster, bool activating) {
  NetworkEntryView view;
  // A roster of {"managed":true} with no share_ready counts as pending; one that is not an object
  // or not managed does not.
  view.setupPending = roster.is_object() && json::isTrue(roster, "managed") && !json::isTrue(roster, "share_ready");
  if (!variant.compact) {
    view.title = selected ? selected->displayName : std::string("Connect your network");
    view.hint = selected ? "Your active network \u00b7 Contacts sync automatically when the service is available."
                         : "Create a network or join with an invitation to sync contacts automatically.";
  }
  const NetworkEntryButtonState join{NetworkEntryButton::join, "Join network", !activating};
  const NetworkEntryButtonState create{NetworkEntryButton::create, "Create network", !activating};
  // Returning here keeps the networks and invite buttons out of the first-run view, whatever the
  // other flags say.
  if (variant.onboarding) {
    view.buttons = {create, join};
    return view;
  }
  view.buttons = {join, create};
  if (variant.showNetworksLink) view.buttons.push_back({NetworkEntryButton::yourNetworks, "Your networks", true});
  if (!variant.compact && selected && selected->hasKeyset()) {
    view.buttons.push_back({NetworkEntryButton::invite, "Invite people", !view.setupPending});
  }
  return view;
}

std::string buildQuarnInviteText(const std::optional<std::string>& id, const MakerSite& site) {
  std::string text = "I'm on Quarn \u2014 messaging that keeps working when internet and cell service don't. Get it: " +
                     site.baseUrl();
  // An empty ID is treated like none, so the link and the ID appear together or not at all.
  if (id && !id->empty()) {
    text += "\n\nAdd me on Quarn: " + quarnAddLink(*id, site) + "\n\nMy Quarn ID:\n" + *id;
  }
  return text;
}

} // namespace quarn
