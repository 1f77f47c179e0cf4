#pragma once
// The settings screen's network pieces without a display: the network
// contacts card (banner, body, rows, role badges, action sheet), the mesh
// page's network tree and "This Device" line, and the checks of the three
// dialogs that add a network.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/models/org.hpp"
#include "lib/models/peer.hpp"

namespace quarn {

// ---------------------------------------------------------------- contacts card

enum class OrgRole { active, member, publicId };
struct OrgRoleBadge {
  OrgRole role;
  std::string label; // "ACTIVE", "MEMBER", "PUBLIC ID"
};
OrgRoleBadge orgRoleBadge(const Org& org, bool selected);

// A network counts as selected when its id equals the selected one exactly.
bool orgIsSelected(const Org& org, const Org* selected);

enum class OrgsBody { loading, failed, empty, rows };
struct OrgsBanner {
  bool noTrusted = false; // else "Failed to load networks"
  std::string title;
  std::string subtitle;
};
struct OrgsCardView {
  std::optional<OrgsBanner> banner;
  OrgsBody body = OrgsBody::loading;
};
OrgsCardView orgsCardView(const std::vector<Org>& orgs, bool loaded, const std::optional<std::string>& error);

enum class OrgRowTone { selected, trusted, muted, danger };
struct OrgRowView {
  std::string icon; // "star" or "hub"
  OrgRowTone tone;
  std::string title;
  std::optional<std::string> subtitle;
  OrgRoleBadge badge;
};
// `credentialsMissing`: the store reports the selected network's keyset
// missing; only the selected row warns.
OrgRowView orgRowView(const Org& org, bool selected, bool credentialsMissing);

enum class OrgSheetAction { invite, copyId, use, leave };
struct OrgSheetView {
  std::string hashLine; // "Hash: " + 16 characters + "…"
  std::string hint;
  std::vector<OrgSheetAction> actions;
  bool removeEnabled = false;
};
OrgSheetView orgSheetView(const Org& org, bool selected);

namespace org_text {
inline constexpr const char* kCardHint = "Create a network or join with an invitation. Contacts sync automatically.";
inline constexpr const char* kRemoveCheckTitle = "Also delete the keyset file from disk";
inline constexpr const char* kRemoveCheckSubtitle =
    "Without the file you cannot re-promote this org to primary publisher without importing it again.";
inline constexpr const char* kSwitchBody =
    "This replaces your current network and registers membership with its contact service. Saved contacts are kept.";
inline constexpr const char* kLeaveBody =
    "Stops local contact-book participation and authorization from this network. Independently trusted personal "
    "contacts are kept. Remote roster removal waits for service confirmation.";
} // namespace org_text

std::string orgRemoveBody(const Org& org);
std::string orgSwitchBody(const Org& org);
std::string orgImportedSnack(const std::string& name);

// ---------------------------------------------------------------- mesh page

// A hash cut to 16 characters, with "…" when it was longer.
std::string hash16(const std::string& hash);
// "1 device", "3 devices".
std::string deviceCountText(std::size_t count);
// The "This Device" hash line; nothing when there is no hash (a placeholder
// bar stands there).
std::optional<std::string> selfHashLine(const std::optional<std::string>& deviceHash, const Org* selected);

struct OrgTreeSection {
  Org org;
  bool selected = false;
  std::vector<std::size_t> devices; // indexes into the peers given
};
struct OrgTree {
  std::vector<OrgTreeSection> sections;
  std::vector<std::size_t> unaffiliated;
};
OrgTree orgTree(const std::vector<Org>& orgs, const Org* selected, const std::vector<const Peer*>& peers);

// ---------------------------------------------------------------- dialogs

// Trimmed, lower-cased, every leading "<" and trailing ">" gone, trimmed
// again; the hash when it is 32 hexadecimal characters.
std::optional<std::string> normalizeOrgIdentityHash(const std::string& text);

namespace create_text {
inline constexpr const char* kCapacity = "Capacity must be from 1 to 250, including you.";
inline constexpr const char* kNameRequired = "Display name is required";
inline constexpr const char* kNoReply = "Could not create network. Wait for Quarn to connect and try again.";
inline constexpr const char* kBadHash =
    "Hash must be a 32-char hex identity (lowercase or upper, optional <\u2026> wrapping accepted).";
inline constexpr const char* kNoKeyset = "Choose a 64-byte keyset file";
inline constexpr const char* kPublicIdUnconfirmed = "The network change was not confirmed. Refresh and try again.";
inline constexpr const char* kImportUnconfirmed = "The keyset import was not confirmed. Refresh and try again.";
inline constexpr const char* kAlreadySaved = "This network is already saved.";
} // namespace create_text

// The name and capacity of a create attempt, or the error line.
struct CreateNetworkInput {
  std::string name;
  int memberLimit = 0;
  std::optional<std::string> error;
};
CreateNetworkInput checkCreateNetwork(const std::string& name, const std::string& capacity);

// A random version-4 UUID without its dashes.
std::string newOperationId();

// The error line for a keyset file of the wrong size; nothing at 64 bytes.
std::optional<std::string> keysetSizeError(std::uint64_t bytes);
inline constexpr std::uint64_t kKeysetBytes = 64;

} // namespace quarn
