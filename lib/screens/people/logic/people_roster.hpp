#pragma once
// What the People tab shows and offers, decided without a display: who counts
// as trusted, the badges and the meta line of a row, the shown list with its
// two sections, the grid or list layout, the items of its menus and the texts
// of its dialogs and snack bars.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/models/peer.hpp"
#include "lib/models/trusted_peer.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

class QuarnProvider;

namespace people {

using TokenSlot = Color QuarnTokens::*;

// The saved network of an id, compared without regard to case.
const Org* orgIn(std::span<const Org> orgs, std::string_view hash);

// The networks each network contact was seen through. The back end names
// one at a time, the last to vouch for the contact (`observedViaOrgHash`),
// so a contact heard through two networks would show whichever spoke last
// and flip between them from one refresh to the next; kept here, its card
// names every one of them.
class NetworkSightings {
public:
  // At most this many networks are kept for one contact.
  static constexpr std::size_t kPerContact = 8;

  // Remembers the network the contact is observed through now.
  void note(const Peer& peer);
  // The contact's networks: its network hashes when it carries any, else
  // for a network contact every network it was seen through (the one of
  // now included), else none.
  std::vector<std::string> networksOf(const Peer& peer) const;

private:
  std::map<std::string, std::vector<std::string>, std::less<>> seen_;
};

// A personal grant (the sender is trusted), else for network contacts a
// network grant: one of its networks (its network hashes, else the networks
// it was observed through) is saved, trusted and enabled.
bool hasTrustGrant(const Peer& peer, std::span<const TrustedPeer> trusted, std::span<const Org> orgs,
                   const NetworkSightings* sightings = nullptr);
bool hasTrustGrant(const QuarnProvider& store, const Peer& peer, const NetworkSightings* sightings = nullptr);

struct LinkBadge {
  std::string text;
  TokenSlot color;
  std::string statusWord; // for the avatar's dot
  friend bool operator==(const LinkBadge&, const LinkBadge&) = default;
};
LinkBadge linkBadge(PeerLink link);

VendorTier vendorTier(const Peer& peer);
std::string vendorCopy(const Peer& peer);

// The labels that occur more than once, compared exactly.
std::set<std::string> duplicatedDisplayNames(std::span<const PeerPtr> peers);

// Long texts become their first 8 characters, "…" and their last 4.
std::string shortHash(std::string_view text);

// "now", "5m ago", "3h ago", "2d ago"; a future time is "now".
std::string ago(DateTime then, DateTime now);

// One or two items joined by " · "; of more, the first and the last.
std::string twoFields(const std::vector<std::string>& items);

std::string peerMeta(const Peer& peer, bool duplicated, DateTime now);

struct OrgChip {
  std::vector<std::string> names; // "Unknown network" for an unsaved one
  bool known = false;             // at least one network is saved
  std::string text() const;       // names joined by " · "
  std::string tooltip() const;    // one name a line
  friend bool operator==(const OrgChip&, const OrgChip&) = default;
};
// The names follow one order whatever order the networks arrive in: saved
// networks by name, then those not saved here.
std::optional<OrgChip> orgChip(const Peer& peer, std::span<const Org> orgs,
                               const NetworkSightings* sightings = nullptr);

// ---------------------------------------------------------------- layout

// The text scale: the font resolution over 96.
inline double textScaleOf(double resolution) { return resolution > 0 ? resolution / 96.0 : 1.0; }
// A 14-point font still reads at 18 points or less.
inline bool textScaleFits(double scale) { return 14.0 * scale <= 18.0; }

struct RosterLayout {
  bool grid = false;
  int columns = 1;
};
RosterLayout rosterLayout(double width, double textScale);
// Tile heights of the grid: personal tiles, network tiles.
double personalTileHeight();
double networkTileHeight(double width, int columns, double textScale);
// A network row puts its badges in a column beside the text (else on a
// wrapped line under it, the vendor badge compact).
bool networkBadgesBeside(double rowWidth, double textScale);

// ---------------------------------------------------------------- the shown list

struct RosterSections {
  std::vector<PeerPtr> network;
  std::vector<PeerPtr> personal;
  std::set<std::string> duplicated;
  bool empty() const { return network.empty() && personal.empty(); }
};

// The search: the query lower-cased, as typed, found in the lower-cased
// label or announced name.
bool matchesQuery(const Peer& peer, const std::string& query);

// Filter by roster, search, duplicates among the shown, split in sections;
// the store's order is kept.
RosterSections rosterSections(std::span<const PeerPtr> peers, const std::optional<std::string>& roster,
                              const std::string& query);

enum class RosterEmpty { none, noMatch, contactBook, tooLarge };
// Which empty state stands in for an empty list: a list the link refused
// says so whatever the search (an empty book or "no match" would be a lie);
// else a search or a held roster choice (even one no longer offered) means
// "No matching contacts".
RosterEmpty rosterEmpty(const RosterSections& sections, const std::string& query,
                        const std::optional<std::string>& rosterChoice, bool listRefused);

std::string sectionCaption(bool network, std::size_t count);

inline std::string contactNameKey(const std::string& hash) { return "network-contact-name-" + hash; }
inline std::string peerOptionsKey(const std::string& hash) { return "peer-options-" + hash; }
// What a row's options button is called for assistive technology.
inline std::string contactOptionsName(const std::string& name) { return "Options for " + name; }

// Everything a row or tile draws; a row is rebuilt only when this changes.
struct RowLook {
  std::string hash;
  std::string name;  // the store's disambiguated name
  std::string label; // the avatar's initials come from it
  std::string meta;
  LinkBadge badge;
  bool network = false;
  VendorTier tier = VendorTier::unknown;
  bool blocked = false;
  bool trusted = false; // shown in network rows only while not blocked
  std::optional<OrgChip> chip;
  friend bool operator==(const RowLook&, const RowLook&) = default;
};
RowLook rowLook(const QuarnProvider& store, const Peer& peer, bool duplicated, const std::set<std::string>& blocked,
                DateTime now, const NetworkSightings* sightings = nullptr);

// ---------------------------------------------------------------- menus

struct MenuItemSpec {
  std::string value;
  std::string label;
  std::string icon;
  bool enabled = true;
  std::optional<TokenSlot> color; // nothing: the menu's ink
};

// The more menu: blocked contacts, share, announce, restart.
std::vector<MenuItemSpec> moreMenuItems(bool deviceHashKnown, bool connected);

// A contact's options, from the store's state when the menu opens.
std::vector<MenuItemSpec> contactMenuItems(const Peer& peer, bool trusted, bool blocked);

// ---------------------------------------------------------------- remove, block, unblock

enum class RemoveCase { network, trustedPersonal, personal };
RemoveCase removeCase(const Peer& peer, bool trusted);
struct ConfirmTexts {
  std::string title;
  std::string body;
  std::string confirm;
};
ConfirmTexts removeTexts(RemoveCase which, const std::string& label);
std::string removeOutcome(RemoveCase which, const std::string& label, bool ok);

std::string blockTitle(const std::string& name);
// Nothing: blocked; else the code.
std::string blockOutcome(const std::string& name, const std::optional<std::string>& code);
std::string unblockUnmatched(const std::string& label);
std::string unblockOutcome(const std::string& name, bool ok);

// ---------------------------------------------------------------- blocked sheet

// "display_name", else "identity_hash", else "Unknown".
std::string blockedName(const Json& row);
// "Permanent", or "Until " and the end.
std::string blockedUntil(const Json& row);
// Seconds since the epoch as "MMM d, HH:mm" in local time; "—" for a value
// that is no number or out of range.
std::string fmtUntil(const Json& value);
std::string sheetUnblockNoIdentity(const std::string& name);
std::string sheetUnblockOutcome(const std::string& name, bool ok);

// ---------------------------------------------------------------- announce, detail

// The remaining whole seconds rounded down, plus one.
std::string announceCooldownText(std::chrono::milliseconds remaining);
inline std::string announceOutcome(bool ok) {
  return ok ? "Presence announced to the mesh" : "Couldn't announce — check your connection";
}

// "Mar 4, 2026 09:15" in the time's own zone.
std::string detailDate(DateTime time);

struct DetailRow {
  std::string label;
  std::string value;
  bool mono = true;
};
std::vector<DetailRow> detailRows(const Peer& peer);

} // namespace people
} // namespace quarn
