/*
 * Narrows the contact list to one roster and words the card and sheet that offer the choice.
 * networks picks the orgs that can be chosen, effectiveValue drops a held id that is not among
 * them, and includes decides who is counted in the texts. The pointers networks returns lead into
 * the caller's orgs, which must outlive them.
 */
#include "lib/screens/people/logic/roster_filter.hpp"

#include <algorithm>
#include <map>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::people {
namespace {

std::string asText(const Json& value) {
  // A string is taken without the quotes dump would add, so it can equal an orgId; a number 7
  // becomes "7".
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

} // namespace

std::vector<const Org*> RosterFilterLogic::networks(std::span<const Org> orgs, const Json& networkRoster) {
  std::map<std::string, std::string> states;
  const Json* list = nullptr;
  if (networkRoster.is_object()) {
    auto it = networkRoster.find("networks");
    if (it != networkRoster.end() && it->is_array()) list = &*it;
  }
  if (list) {
    for (const Json& n : *list) {
      if (!n.is_object()) continue;
      std::string key;
      // network_hash wins whenever the field is present; group is read only without it.
      if (auto h = n.find("network_hash"); h != n.end()) {
        key = asText(*h);
      } else if (auto g = n.find("group"); g != n.end()) {
        key = asText(*g);
      }
      auto s = n.find("membership_state");
      // A later entry with the same key replaces the earlier one. A missing state is kept as
      // "null", which does not exclude the org below.
      states[key] = s == n.end() ? "null" : asText(*s);
    }
  }
  std::vector<const Org*> out;
  for (const Org& org : orgs) {
    if (!org.enabled) continue;
    auto it = states.find(org.orgId);
    if (it != states.end() && (it->second == "left" || it->second == "leaving" || it->second == "owned")) continue;
    out.push_back(&org);
  }
  return out;
}

std::vector<const Org*> RosterFilterLogic::networks(const QuarnProvider& store) {
  return networks(store.orgs(), store.networkRoster());
}

std::optional<std::string> RosterFilterLogic::effectiveValue(std::span<const Org* const> eligible,
                                                             const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const Org* org : eligible) {
    if (org->orgId == *id) return id;
  }
  return std::nullopt;
}

std::optional<std::string> RosterFilterLogic::effectiveValue(const QuarnProvider& store,
                                                             const std::optional<std::string>& id) {
  const auto eligible = networks(store);
  return effectiveValue(eligible, id);
}

bool RosterFilterLogic::includes(const Peer& peer, const std::optional<std::string>& id) {
  if (!id) return true;
  if (std::find(peer.networkHashes.begin(), peer.networkHashes.end(), *id) != peer.networkHashes.end()) return true;
  // A peer with hashes {A} that was observed through B belongs to A and not to B.
  return peer.networkHashes.empty() && peer.observedViaOrgHash == *id;
}

std::size_t RosterFilterLogic::count(std::span<const PeerPtr> peers, const std::optional<std::string>& id) {
  return static_cast<std::size_t>(
      std::count_if(peers.begin(), peers.end(), [&](const PeerPtr& p) { return includes(*p, id); }));
}

std::optional<RosterCardTexts> rosterCardTexts(std::span<const Org* const> eligible, std::span<const PeerPtr> peers,
                                               const std::optional<std::string>& value) {
  if (eligible.empty()) return std::nullopt;
  const Org* shown = nullptr;
  for (const Org* org : eligible) {
    if (value && org->orgId == *value) {
      shown = org;
      break;
    }
  }
  RosterCardTexts texts;
  // Counting by shown, not by value, makes an id that is no longer eligible count every contact,
  // in step with the "All rosters" title.
  const std::size_t n = RosterFilterLogic::count(peers, shown ? std::optional(shown->orgId) : std::nullopt);
  if (shown) {
    texts.title = shown->displayName;
    texts.detail = std::to_string(n) + " contacts · list filter only";
  } else {
    texts.title = "All rosters";
    texts.detail = std::to_string(eligible.size()) + " rosters · " + std::to_string(n) + " contacts";
  }
  return texts;
}

RosterSheetModel rosterSheet(std::span<const Org* const> eligible, std::span<const PeerPtr> peers,
                             const std::optional<std::string>& selected, const std::string& query,
                             const std::optional<std::string>& selectedNetworkId) {
  RosterSheetModel model;
  model.searchShown = eligible.size() > 5;
  // With five networks or fewer a query left from before is ignored. An empty q is found at
  // position 0 of every name, so no org is skipped.
  const std::string q = model.searchShown ? lowerCase(query) : std::string();
  const auto effective = RosterFilterLogic::effectiveValue(eligible, selected);
  model.options.push_back({std::nullopt, "roster-option-all", "All rosters",
                           "Every contact once, including personal contacts", !effective});
  for (const Org* org : eligible) {
    if (lowerCase(org->displayName).find(q) == std::string::npos) continue;
    std::string subtitle = std::to_string(RosterFilterLogic::count(peers, org->orgId)) + " contacts";
    if (selectedNetworkId && *selectedNetworkId == org->orgId) subtitle += " · Selected network";
    if (!org->trusted) subtitle += " · Member messages off";
    // Without an effective value this comparison is false for each org, and "All rosters" is the
    // selected option.
    model.options.push_back({org->orgId, "roster-option-" + org->orgId, org->displayName, std::move(subtitle),
                             effective == org->orgId});
  }
  // "All rosters" is added before the search applies, so a size of 1 means no org was added; that
  // is also so when eligible is empty.
  model.noMatch = model.options.size() == 1;
  return model;
}

} // namespace quarn::people
