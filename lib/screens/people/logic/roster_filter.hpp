#pragma once
// The roster filter of the People tab: which private networks' rosters can
// narrow the list, whether a held choice still applies, who belongs to a
// roster, and what its card and sheet say. It only filters this list; it
// changes neither the selected network nor any permission.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/models/peer.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

namespace people {

struct RosterFilterLogic {
  // Enabled saved networks, in the store's order, whose roster membership
  // is not "left", "leaving" or "owned" (one the roster does not list is
  // kept).
  static std::vector<const Org*> networks(std::span<const Org> orgs, const Json& networkRoster);
  static std::vector<const Org*> networks(const QuarnProvider& store);
  // The id while some eligible network has exactly that id, else nothing.
  static std::optional<std::string> effectiveValue(std::span<const Org* const> eligible,
                                                   const std::optional<std::string>& id);
  static std::optional<std::string> effectiveValue(const QuarnProvider& store, const std::optional<std::string>& id);
  // Nothing admits everybody; else the network hashes, or (only without
  // any) the network the peer was observed through. Exact comparisons.
  static bool includes(const Peer& peer, const std::optional<std::string>& id);
  static std::size_t count(std::span<const PeerPtr> peers, const std::optional<std::string>& id);
};

// The card's three lines; nothing shows no card.
struct RosterCardTexts {
  std::string eyebrow = "Show contacts from";
  std::string title;
  std::string detail;
};
std::optional<RosterCardTexts> rosterCardTexts(std::span<const Org* const> eligible, std::span<const PeerPtr> peers,
                                               const std::optional<std::string>& value);

struct RosterOption {
  std::optional<std::string> id; // nothing: "All rosters"
  std::string key;               // "roster-option-" + id, or "...all"
  std::string title;
  std::string subtitle;
  bool selected = false;
};

struct RosterSheetModel {
  bool searchShown = false; // more than five networks
  std::vector<RosterOption> options; // "All rosters" first
  bool noMatch = false;              // no network matches the search
};
RosterSheetModel rosterSheet(std::span<const Org* const> eligible, std::span<const PeerPtr> peers,
                             const std::optional<std::string>& selected, const std::string& query,
                             const std::optional<std::string>& selectedNetworkId);

} // namespace people
} // namespace quarn
