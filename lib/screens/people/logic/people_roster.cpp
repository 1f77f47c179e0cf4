/*
 * Turns peers, saved networks and trust grants into plain strings, flags and token slots that a
 * view can draw directly. Filtering by roster and query comes first, then duplicate labels are
 * found among what is left, and that duplicate flag feeds back into each row's meta line. Network
 * membership is the shared thread: trust and the network chip both resolve a contact's networks
 * through the same helper, so passing the same sightings to both keeps them in agreement. The only
 * state kept between calls is in the sightings object, which has to be told about a peer before it
 * can recall that peer's earlier networks. The rest is computed from the arguments and the store.
 */
#include "lib/screens/people/logic/people_roster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/widgets/logic/reach.hpp"
#include "lib/utils/interface_visual.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::people {
namespace {

// The size check comes first so that ids of different length are rejected without building two
// lowered copies.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && provider::lowerAscii(a) == provider::lowerAscii(b);
}

// The networks a contact is counted in: its network hashes, else for
// network contacts the ones it was observed through.
std::vector<std::string> networksOf(const Peer& peer, const NetworkSightings* sightings) {
  // When sightings are given they decide alone, and they also put the peer's own network hashes
  // first. Without them a contact has at most the one network observed now, so a trust grant or
  // chip may differ between a call with sightings and one without.
  if (sightings) return sightings->networksOf(peer);
  if (!peer.networkHashes.empty()) return peer.networkHashes;
  if (peer.isNetworkContact() && peer.observedViaOrgHash) return {*peer.observedViaOrgHash};
  return {};
}

// Indexed by month minus one, since civil months count from 1. The names are fixed English, so the
// dates don't vary with the C locale.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

// The result points into the caller's span, so it is valid only as long as that storage is. The
// first match wins, and null means the network isn't saved here.
const Org* orgIn(std::span<const Org> orgs, std::string_view hash) {
  for (const Org& org : orgs) {
    if (sameIgnoringCase(org.orgId, hash)) return &org;
  }
  return nullptr;
}

void NetworkSightings::note(const Peer& peer) {
  // A contact that carries its own network hashes is not recorded, because networksOf would return
  // those hashes and ignore the record.
  if (!peer.isNetworkContact() || !peer.networkHashes.empty() || !peer.observedViaOrgHash) return;
  // Stored lowered, so "AB12" and "ab12" count as one network and don't use up two of the places.
  const std::string via = provider::lowerAscii(*peer.observedViaOrgHash);
  auto it = seen_.find(peer.destinationHash);
  if (it == seen_.end()) it = seen_.emplace(peer.destinationHash, std::vector<std::string>{}).first;
  std::vector<std::string>& networks = it->second;
  if (std::find(networks.begin(), networks.end(), via) != networks.end()) return;
  // A full list keeps the earliest: the card must not turn over.
  if (networks.size() < kPerContact) networks.push_back(via);
}

// Reads without recording: the current network is added to the returned copy only. When the stored
// list is full and the current network isn't in it, nine names come back rather than eight, with
// the current one last.
std::vector<std::string> NetworkSightings::networksOf(const Peer& peer) const {
  if (!peer.networkHashes.empty()) return peer.networkHashes;
  if (!peer.isNetworkContact() || !peer.observedViaOrgHash) return {};
  std::vector<std::string> out;
  if (auto it = seen_.find(peer.destinationHash); it != seen_.end()) out = it->second;
  const std::string now = provider::lowerAscii(*peer.observedViaOrgHash);
  if (std::find(out.begin(), out.end(), now) == out.end()) out.push_back(now);
  return out;
}

// The personal grant is tested first and holds for both kinds of contact; its hash is compared
// exactly, unlike network ids. For network contacts one qualifying network is enough, so with
// sightings a contact seen earlier through a trusted network still counts while another network
// vouches for it now.
bool hasTrustGrant(const Peer& peer, std::span<const TrustedPeer> trusted, std::span<const Org> orgs,
                   const NetworkSightings* sightings) {
  for (const TrustedPeer& t : trusted) {
    if (t.sourceHash == peer.destinationHash) return true;
  }
  if (!peer.isNetworkContact()) return false;
  for (const std::string& hash : networksOf(peer, sightings)) {
    const Org* org = orgIn(orgs, hash);
    // Both flags are needed: a network that is trusted but switched off grants nothing.
    if (org && org->trusted && org->enabled) return true;
  }
  return false;
}

bool hasTrustGrant(const QuarnProvider& store, const Peer& peer, const NetworkSightings* sightings) {
  return hasTrustGrant(peer, store.trustedPeers(), store.orgs(), sightings);
}

LinkBadge linkBadge(PeerLink link) {
  switch (link) {
  case PeerLink::online: return {"ONLINE", &QuarnTokens::ok, "online"};
  case PeerLink::idle: return {"IDLE", &QuarnTokens::warn, "idle"};
  case PeerLink::quiet: return {"NO SIGNAL", &QuarnTokens::warn, "quiet"};
  // Leaves the switch for the return below, which also gives the function a result for a value
  // outside the enum.
  case PeerLink::noRoute: break;
  }
  return {"NO ROUTE", &QuarnTokens::inkFaint, "offline"};
}

// Verification outranks the announced protocol version, so a verified peer is shown as verified
// even when it announced none.
VendorTier vendorTier(const Peer& peer) {
  if (peer.vendorVerified) return VendorTier::verified;
  if (peer.protoVersion) return VendorTier::quarn;
  return VendorTier::unknown;
}

std::string vendorCopy(const Peer& peer) {
  switch (vendorTier(peer)) {
  case VendorTier::verified: return "Quarn · Verified — app is Quarn-provisioned";
  case VendorTier::quarn: return "Quarn tag announced — not verified";
  case VendorTier::unknown: break;
  }
  return "Unknown RNS node — no Quarn mark seen";
}

std::set<std::string> duplicatedDisplayNames(std::span<const PeerPtr> peers) {
  std::set<std::string> seen;
  std::set<std::string> twice;
  for (const PeerPtr& p : peers) {
    std::string label = p->label();
    // A failed insert means the label was met before. The second set absorbs further repeats, so a
    // label used three times is still listed once.
    if (!seen.insert(label).second) twice.insert(std::move(label));
  }
  return twice;
}

std::string shortHash(std::string_view text) {
  // Lengths are in bytes. Shortening starts at 15: a 16-character "0123456789abcdef" becomes
  // "01234567…cdef", while 14 characters are returned whole because cutting them would save next
  // to nothing.
  if (text.size() < 15) return std::string(text);
  return std::string(text.substr(0, 8)) + "…" + std::string(text.substr(text.size() - 4));
}

std::string ago(DateTime then, DateTime now) {
  // Division drops the fraction, so units are never rounded up: 3599 seconds is "59m ago" and
  // 90,000 seconds (25 hours) is "1d ago". A time in the future gives a negative count or zero and
  // falls under "now".
  const std::int64_t seconds = (now.microsSinceEpoch() - then.microsSinceEpoch()) / 1'000'000;
  if (seconds < 60) return "now";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
  if (seconds < 86'400) return std::to_string(seconds / 3600) + "h ago";
  return std::to_string(seconds / 86'400) + "d ago";
}

std::string twoFields(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  return items.front() + " · " + items.back();
}

// Items are added in order of importance for the first place, and the last one is the time heard,
// since twoFields keeps just the two ends. A duplicated peer with a route shows its short hash and
// the age; the same peer without a duplicate shows hops and the age. The interface appears only
// when the peer is not duplicated, has a path and has no hop count. Reordering the pushes changes
// what users see.
std::string peerMeta(const Peer& peer, bool duplicated, DateTime now) {
  std::vector<std::string> items;
  if (duplicated) items.push_back(shortHash(peer.destinationHash));
  // Returns early, so route and age are not consulted for a contact entered by hand.
  if (peer.manuallyAdded) {
    items.emplace_back("added by hand · not seen yet");
    return twoFields(items);
  }
  if (!peer.hasPath) {
    items.emplace_back("no route");
  } else if (peer.hops) {
    items.push_back(Reach::from(true, peer.hops).label());
  }
  if (peer.viaInterfaceType && !peer.viaInterfaceType->empty()) {
    items.push_back("via " + interfaceVisual(peer.viaInterface.value_or(""), *peer.viaInterfaceType).label);
  }
  if (peer.heardLive) {
    items.push_back(ago(peer.lastLiveSeen.value_or(peer.lastSeen), now));
  } else {
    items.emplace_back("not seen yet");
  }
  return twoFields(items);
}

std::string OrgChip::text() const {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " · ") + n;
  return out;
}

std::string OrgChip::tooltip() const {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "\n") + n;
  return out;
}

std::optional<OrgChip> orgChip(const Peer& peer, std::span<const Org> orgs, const NetworkSightings* sightings) {
  const std::vector<std::string> hashes = networksOf(peer, sightings);
  if (hashes.empty()) return std::nullopt;
  struct Named {
    bool saved;
    std::string folded;
    std::string name;
    std::string hash;
  };
  std::vector<Named> named;
  for (const std::string& h : hashes) {
    const Org* org = orgIn(orgs, h);
    // Each unsaved network gets its own "Unknown network" entry, so two of them give the text
    // twice. The empty folded name leaves the hash to order them.
    named.push_back(org ? Named{true, lowerCase(org->displayName), org->displayName, provider::lowerAscii(h)}
                        : Named{false, "", "Unknown network", provider::lowerAscii(h)});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    // Saved networks sort ahead of unsaved ones. The folded name orders them without regard to
    // case, and the exact name and hash break ties so the chip stays equal between refreshes and
    // its row needn't be rebuilt.
    if (a.saved != b.saved) return a.saved;
    return std::tie(a.folded, a.name, a.hash) < std::tie(b.folded, b.name, b.hash);
  });
  OrgChip chip;
  // Looking at the front is enough after the sort: if it isn't saved, none is. The list can't be
  // empty here because of the early return.
  chip.known = named.front().saved;
  for (Named& n : named) chip.names.push_back(std::move(n.name));
  return chip;
}

RosterLayout rosterLayout(double width, double textScale) {
  // The default layout is a single-column list. Text scales above about 1.29 also fall back to it,
  // however wide the window is.
  if (width < 720 || !textScaleFits(textScale)) return {};
  // One column per 340 units of width: 720 gives 2, 1020 gives 3, 1360 gives 4, and 1700 would
  // give 5 but is held at 4.
  const int columns = std::clamp(static_cast<int>(std::floor(width / 340.0)), 2, 4);
  return {true, columns};
}

double personalTileHeight() { return 92; }

double networkTileHeight(double width, int columns, double textScale) {
  // The width left inside one tile after outer margins, the gaps between columns and the tile's
  // own padding. With 800 wide and 2 columns: (800 - 32 - 10) / 2 - 28 = 351. Columns must be at
  // least 1.
  const double inner = (width - 32 - 10.0 * (columns - 1)) / columns - 28;
  // The 340 limit matches networkBadgesBeside, so the two should change together. At scale 1, the
  // 351 above gives 82 + 30 = 112; a 720 wide grid leaves 311 and gives 180. Only the base grows
  // with the text.
  const double base = inner >= 340 ? 82 : 150;
  return base * textScale + 30;
}

bool networkBadgesBeside(double rowWidth, double textScale) { return rowWidth >= 340 && textScaleFits(textScale); }

bool matchesQuery(const Peer& peer, const std::string& query) {
  if (query.empty()) return true;
  // The query isn't trimmed, so a lone space matches only names that contain a space.
  const std::string q = lowerCase(query);
  return lowerCase(peer.label()).find(q) != std::string::npos || lowerCase(peer.displayName).find(q) != std::string::npos;
}

RosterSections rosterSections(std::span<const PeerPtr> peers, const std::optional<std::string>& roster,
                              const std::string& query) {
  std::vector<PeerPtr> shown;
  for (const PeerPtr& p : peers) {
    if (RosterFilterLogic::includes(*p, roster) && matchesQuery(*p, query)) shown.push_back(p);
  }
  RosterSections out;
  // Must run before the loop below, which moves the pointers out of the list. Duplicates are
  // counted across both sections, so a personal and a network contact with one label are both
  // marked, while a namesake hidden by the filter doesn't count.
  out.duplicated = duplicatedDisplayNames(shown);
  for (PeerPtr& p : shown) (p->isNetworkContact() ? out.network : out.personal).push_back(std::move(p));
  return out;
}

RosterEmpty rosterEmpty(const RosterSections& sections, const std::string& query,
                        const std::optional<std::string>& rosterChoice, bool listRefused) {
  if (!sections.empty()) return RosterEmpty::none;
  if (listRefused) return RosterEmpty::tooLarge;
  return (!query.empty() || rosterChoice) ? RosterEmpty::noMatch : RosterEmpty::contactBook;
}

std::string sectionCaption(bool network, std::size_t count) {
  return std::string(network ? "Network contacts" : "Personal contacts") + " · " + std::to_string(count);
}

// Trust and the chip get the same sightings, so a row can't base its trust on a network that its
// chip leaves out.
RowLook rowLook(const QuarnProvider& store, const Peer& peer, bool duplicated, const std::set<std::string>& blocked,
                DateTime now, const NetworkSightings* sightings) {
  RowLook look;
  look.hash = peer.destinationHash;
  look.name = store.getPeerName(peer.destinationHash);
  look.label = peer.label();
  look.meta = peerMeta(peer, duplicated, now);
  look.badge = linkBadge(peer.linkAt(now));
  look.network = peer.isNetworkContact();
  look.tier = vendorTier(peer);
  look.blocked = blocked.contains(peer.destinationHash);
  look.trusted = hasTrustGrant(store, peer, sightings);
  look.chip = orgChip(peer, store.orgs(), sightings);
  return look;
}

// Entries that can't be used now stay listed but disabled, so the menu keeps its shape.
std::vector<MenuItemSpec> moreMenuItems(bool deviceHashKnown, bool connected) {
  return {
      {"blocked", "Blocked contacts", "block", true, std::nullopt},
      {"share", "Share Quarn ID", "share", deviceHashKnown, std::nullopt},
      {"announce", "Announce presence", "campaign", connected, std::nullopt},
      {"restart", "Restart networking", "restart_alt", connected, std::nullopt},
  };
}

std::vector<MenuItemSpec> contactMenuItems(const Peer& peer, bool trusted, bool blocked) {
  std::vector<MenuItemSpec> items = {
      {"chat", "Open Chat", "chat_bubble_outline", true, std::nullopt},
      {"info", "Info", "info_outline", true, std::nullopt},
      {"rename", "Rename", "edit", true, std::nullopt},
  };
  // The same order of tests as removeCase: network first, then trusted. Keep them in step, or the
  // menu item and the dialog it leads to would describe different actions.
  const char* remove = peer.isNetworkContact() ? "Hide contact" : trusted ? "Untrust & remove" : "Remove contact";
  items.push_back({"remove", remove, "person_remove", true, std::nullopt});
  if (blocked) {
    items.push_back({"unblock", "Unblock", "lock_open", true, &QuarnTokens::accent});
  } else {
    items.push_back({"block", "Block", "block", true, &QuarnTokens::danger});
  }
  return items;
}

RemoveCase removeCase(const Peer& peer, bool trusted) {
  // Being a network contact outranks trust, so a trusted one is still hidden rather than removed;
  // the network text mentions the personal grant for that reason.
  if (peer.isNetworkContact()) return RemoveCase::network;
  return trusted ? RemoveCase::trustedPersonal : RemoveCase::personal;
}

ConfirmTexts removeTexts(RemoveCase which, const std::string& label) {
  switch (which) {
  case RemoveCase::network:
    return {"Hide network contact?",
            "Hides " + label +
                " from your contacts, including future network syncs, and removes any personal trust grant. "
                "Shared-network messages can still arrive. Use Block to stop their messages. Your conversation "
                "history is kept.",
            "Hide"};
  case RemoveCase::trustedPersonal:
    return {"Remove contact?",
            "Removes " + label +
                " from your contacts and revokes their personal trust grant. New messages will follow your "
                "quarantine settings. Your conversation history is kept.",
            "Remove"};
  case RemoveCase::personal: break;
  }
  return {"Remove contact?",
          "Removes " + label +
              " from your contacts. Future announcements will not add them back. Your conversation history is kept.",
          "Remove"};
}

std::string removeOutcome(RemoveCase which, const std::string& label, bool ok) {
  if (which == RemoveCase::network) {
    return ok ? label + " hidden. Shared-network messages can still arrive." : "Couldn't hide the contact";
  }
  return ok ? label + " removed — they are no longer approved" : "Couldn't remove the contact";
}

std::string blockTitle(const std::string& name) { return "Block " + name + " for how long?"; }

// Only the unknown identity gets its own advice, since waiting can resolve it. Other codes share
// one general message and aren't shown.
std::string blockOutcome(const std::string& name, const std::optional<std::string>& code) {
  if (!code) return name + " blocked.";
  if (*code == "identity_unknown") {
    return "Can't block yet — this peer's identity isn't known to the network (wait for an announce).";
  }
  return "Failed to block.";
}

std::string unblockUnmatched(const std::string& label) {
  // The sheet is titled "Blocked" and opened from "Blocked contacts".
  return "Couldn't unblock " + label +
         " — the block isn't matched to a known identity right now. Reopen Blocked contacts and try from there.";
}

std::string unblockOutcome(const std::string& name, bool ok) { return ok ? name + " unblocked." : "Failed to unblock."; }

std::string blockedName(const Json& row) {
  for (const char* key : {"display_name", "identity_hash"}) {
    auto it = row.find(key);
    // An empty or non-string display name falls through to the identity hash, so a row is
    // "Unknown" only when neither holds usable text.
    if (it != row.end() && it->is_string() && !it->get<std::string>().empty()) {
      return boundRemoteName(it->get_ref<const std::string&>());
    }
  }
  return "Unknown";
}

std::string blockedUntil(const Json& row) {
  auto it = row.find("until");
  // A missing end and an explicit null both mean no end. A value that is present but unreadable
  // gives "Until —" instead, so it isn't mistaken for a permanent block.
  if (it == row.end() || it->is_null()) return "Permanent";
  return "Until " + fmtUntil(*it);
}

std::string fmtUntil(const Json& value) {
  if (!value.is_number()) return "—";
  const double seconds = value.get<double>();
  // The widest span a calendar time is kept for: ±100,000,000 days.
  constexpr double kMaxMs = 8.64e15;
  // The range has to be checked before rounding, because converting a non-finite or too large
  // double to an integer has no dependable result. The limit applies to both signs.
  if (!std::isfinite(seconds) || std::fabs(seconds * 1000.0) > kMaxMs) return "—";
  const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
  const CivilTime c = DateTime::fromMillis(ms).civil();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %d, %02d:%02d", kMonths[static_cast<std::size_t>(c.month - 1)], c.day, c.hour,
                c.minute);
  return buf;
}

std::string sheetUnblockNoIdentity(const std::string& name) {
  return "Can't unblock " + name + " — this entry has no identity to lift the block from.";
}

std::string sheetUnblockOutcome(const std::string& name, bool ok) {
  return ok ? name + " unblocked." : "Couldn't unblock " + name + " — the backend refused or is unreachable.";
}

std::string announceCooldownText(std::chrono::milliseconds remaining) {
  // Adding one after rounding down keeps the text from saying "0s": 4200 ms reads 5s, exactly 5000
  // ms reads 6s, and a negative remainder is clamped and reads 1s.
  const std::int64_t whole = std::max<std::int64_t>(0, remaining.count()) / 1000;
  return "Already announced — you can announce again in " + std::to_string(whole + 1) + "s";
}

std::string detailDate(DateTime time) {
  const CivilTime c = time.toLocal().civil();
  char buf[48];
  // The cast makes the year match %lld whatever integer type the field has.
  std::snprintf(buf, sizeof buf, "%s %d, %lld %02d:%02d", kMonths[static_cast<std::size_t>(c.month - 1)], c.day,
                static_cast<long long>(c.year), c.hour, c.minute);
  return buf;
}

std::vector<DetailRow> detailRows(const Peer& peer) {
  std::vector<DetailRow> rows;
  // Shown only when a local name hides a different announced one; otherwise the row would repeat
  // the name already in use.
  if (peer.localName && *peer.localName != peer.displayName) rows.push_back({"Announces as", peer.displayName, false});
  rows.push_back({"Mesh ID", peer.destinationHash, true});
  rows.push_back({"Vendor", vendorCopy(peer), false});
  // Added by hand is tested again inside because it outranks the live state: such a peer reads
  // "Never — added by hand" even if it is marked as heard.
  if (!peer.heardLive || peer.manuallyAdded) {
    rows.push_back({"Last Seen", peer.manuallyAdded ? "Never — added by hand" : "Not seen yet", false});
  } else {
    // Falls back to the general last-seen time when no live time was recorded, as peerMeta does,
    // so the row and the detail view rest on the same moment.
    rows.push_back({"Last Seen", detailDate(peer.lastLiveSeen.value_or(peer.lastSeen)), true});
  }
  return rows;
}

} // namespace quarn::people
