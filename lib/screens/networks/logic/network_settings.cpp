/*
 * Pure functions turn networks, peers and dialog text into the values the settings screen and mesh
 * page draw. Nothing here keeps state between calls, so they can run in any order. The card, row
 * and sheet views take selection as a plain bool, while the network tree works it out itself by
 * comparing ids. The dialog checks hand back cleaned input or an error line and throw nothing of
 * their own.
 */
#include "lib/utils/unicode_text.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <glib.h>

#include "lib/screens/networks/logic/network_management.hpp"

namespace quarn {
namespace {

std::string trim(const std::string& s) { return trimWhiteSpace(s); }

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 characters pass through
// whole. An accented capital is therefore not folded when names are sorted.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

} // namespace

// Selection is tested first, so a selected network without a keyset still reads ACTIVE, not PUBLIC
// ID.
OrgRoleBadge orgRoleBadge(const Org& org, bool selected) {
  if (selected) return {OrgRole::active, "ACTIVE"};
  if (org.hasKeyset()) return {OrgRole::member, "MEMBER"};
  return {OrgRole::publicId, "PUBLIC ID"};
}

// A null `selected` means no network is selected, and the answer is false.
bool orgIsSelected(const Org& org, const Org* selected) { return selected && selected->orgId == org.orgId; }

// Banner and body are decided separately. After a load with an error that still holds two
// untrusted networks, the banner is "No trusted networks" while the body is `failed`. Before
// `loaded` is set there is no banner, even with an error.
OrgsCardView orgsCardView(const std::vector<Org>& orgs, bool loaded, const std::optional<std::string>& error) {
  OrgsCardView v;
  const bool anyTrusted = std::any_of(orgs.begin(), orgs.end(), [](const Org& o) { return o.trusted; });
  if (loaded && !orgs.empty() && !anyTrusted) {
    v.banner = OrgsBanner{true, "No trusted networks",
                          "Incoming messages will be quarantined until at least one identity is trusted."};
  } else if (loaded && error) {
    v.banner = OrgsBanner{false, "Failed to load networks", *error};
  }
  if (!loaded) {
    v.body = OrgsBody::loading;
  } else if (error) {
    v.body = OrgsBody::failed;
  } else if (orgs.empty()) {
    v.body = OrgsBody::empty;
  } else {
    v.body = OrgsBody::rows;
  }
  return v;
}

OrgRowView orgRowView(const Org& org, bool selected, bool credentialsMissing) {
  OrgRowView v{selected ? "star" : "hub", OrgRowTone::muted, org.displayName, std::nullopt, orgRoleBadge(org, selected)};
  if (selected) {
    v.tone = OrgRowTone::selected;
  } else if (org.trusted) {
    v.tone = OrgRowTone::trusted;
  }
  // A trusted network without a keyset matches neither branch and keeps no subtitle.
  if (org.trusted && org.hasKeyset()) {
    v.subtitle = "Invitation available";
  } else if (!org.trusted) {
    v.subtitle = "Member messages not allowed \u2014 other trust grants still apply.";
  }
  // Must come last, because it overwrites both the tone and the subtitle chosen above.
  if (selected && credentialsMissing) {
    v.tone = OrgRowTone::danger;
    v.subtitle = "Network credentials are missing. Import an invitation to restore them.";
  }
  return v;
}

OrgSheetView orgSheetView(const Org& org, bool selected) {
  OrgSheetView v;
  v.hashLine = "Hash: " + org.shortHash() + "\u2026";
  v.hint = org.trusted ? "Members of this network can message you directly."
                       : "Other trust grants still apply. Untrusted messages require review, or are dropped in strict "
                         "mode.";
  // The push order is the order of the action list. With a keyset, an unselected network gets
  // invite, copyId, use and a selected one invite, copyId, leave.
  if (org.hasKeyset()) v.actions.push_back(OrgSheetAction::invite);
  v.actions.push_back(OrgSheetAction::copyId);
  if (org.hasKeyset() && !selected) v.actions.push_back(OrgSheetAction::use);
  if (selected) v.actions.push_back(OrgSheetAction::leave);
  // The selected network cannot be removed; its list offers `leave` instead.
  v.removeEnabled = !selected;
  return v;
}

std::string orgRemoveBody(const Org& org) {
  return "Remove " + quoted(org.displayName) +
         " from this device?\n\nDiscovery announcements from this network will no longer be trusted until you "
         "re-add it.";
}

std::string orgSwitchBody(const Org& org) {
  return "Use " + quoted(org.displayName) + " as your active network?\n\n" + org_text::kSwitchBody;
}

std::string orgImportedSnack(const std::string& name) {
  return "Selected " + quoted(name) +
         " with its keyset. Network contacts appear after sync when the network is enabled, member messages are "
         "allowed, and sync is not paused.";
}

std::string hash16(const std::string& hash) { return cutWithEllipsis(hash, 16); }

std::string deviceCountText(std::size_t count) {
  return std::to_string(count) + " device" + (count == 1 ? "" : "s");
}

std::optional<std::string> selfHashLine(const std::optional<std::string>& deviceHash, const Org* selected) {
  if (!deviceHash || deviceHash->empty()) return std::nullopt;
  std::string line = hash16(*deviceHash);
  if (selected) line += " \u00b7 member of " + selected->displayName;
  return line;
}

OrgTree orgTree(const std::vector<Org>& orgs, const Org* selected, const std::vector<const Peer*>& peers) {
  std::vector<const Org*> sorted;
  for (const Org& o : orgs) sorted.push_back(&o);
  // The selected network comes first, then names without regard to ASCII case. With "zed"
  // selected, "beta", "Alpha", "zed" become "zed", "Alpha", "beta". Equal names keep their input
  // order because the sort is stable.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Org* a, const Org* b) {
    const bool sa = orgIsSelected(*a, selected), sb = orgIsSelected(*b, selected);
    if (sa != sb) return sa;
    return lower(a->displayName) < lower(b->displayName);
  });
  OrgTree tree;
  std::map<std::string, std::vector<std::size_t>> groups;
  std::set<std::string> ids;
  // The known ids are gathered first so that a peer seen through a network not in `orgs` lands in
  // `unaffiliated`. Grouped under its own hash it would appear in no section.
  for (const Org& o : orgs) ids.insert(o.orgId);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const auto& via = peers[i]->observedViaOrgHash;
    if (via && ids.count(*via)) {
      groups[*via].push_back(i);
    } else {
      tree.unaffiliated.push_back(i);
    }
  }
  for (const Org* o : sorted) {
    // The section copies the network, but its device numbers still index the caller's `peers`, so
    // they hold only while that vector is unchanged. A network without devices keeps an empty
    // section.
    OrgTreeSection section{*o, orgIsSelected(*o, selected), {}};
    if (auto it = groups.find(o->orgId); it != groups.end()) section.devices = it->second;
    tree.sections.push_back(std::move(section));
  }
  return tree;
}

std::optional<std::string> normalizeOrgIdentityHash(const std::string& text) {
  std::string s = lower(trim(text));
  const auto first = s.find_first_not_of('<');
  // Text made only of "<" gives npos here and becomes empty, which the length check then refuses.
  s = first == std::string::npos ? std::string() : s.substr(first);
  const auto last = s.find_last_not_of('>');
  s = last == std::string::npos ? std::string() : s.substr(0, last + 1);
  // The second trim handles spaces inside the brackets, as in "< ab12 >", which the first trim
  // cannot reach.
  s = trim(s);
  if (s.size() != 32 || !std::all_of(s.begin(), s.end(), [](char c) { return g_ascii_isxdigit(c); })) {
    return std::nullopt;
  }
  // Built from the characters rather than moved: g++ 12 at -O1 misreads the
  // move of a string it knows to be 32 bytes long as an overrun.
  return std::optional<std::string>(std::in_place, s.begin(), s.end());
}

CreateNetworkInput checkCreateNetwork(const std::string& name, const std::string& capacity) {
  CreateNetworkInput in;
  in.name = trim(name);
  const auto limit = parseWholeNumber(capacity);
  // Capacity is checked before the name, so when both are wrong only the capacity error shows.
  // Both 0 and 251 are refused, and `memberLimit` then stays 0. The bound also means the later
  // cast to int cannot lose digits.
  if (!limit || *limit < 1 || *limit > 250) {
    in.error = create_text::kCapacity;
    return in;
  }
  if (in.name.empty()) {
    in.error = create_text::kNameRequired;
    return in;
  }
  in.memberLimit = static_cast<int>(*limit);
  return in;
}

std::string newOperationId() {
  // GLib allocates this string, so it is released with g_free after copying. Dropping the 4 dashes
  // from its 36 characters leaves 32.
  gchar* uuid = g_uuid_string_random();
  std::string id;
  for (const char* p = uuid; *p; ++p) {
    if (*p != '-') id += *p;
  }
  g_free(uuid);
  return id;
}

std::optional<std::string> keysetSizeError(std::uint64_t bytes) {
  if (bytes == kKeysetBytes) return std::nullopt;
  return "Identity keyset must be exactly 64 bytes (got " + std::to_string(bytes) + ")";
}

} // namespace quarn
