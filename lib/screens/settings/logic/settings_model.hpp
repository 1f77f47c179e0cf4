#pragma once
// The settings screen's fixed vocabulary and its pure formatting: sections
// and sub-pages with their labels, which layout a width gets, the footer
// line, live counts read from the store's status, byte sizes and the
// propagation-node answers read strictly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

enum class Section { appearance, connections, interfaces, network, safety, security, identity, support };
enum class NetworkSub { transport, mesh, contacts, store, system };
enum class SecuritySub { keys, trust, location, encryption, profile };

struct SettingsEntry {
  std::string_view label;
  std::string_view subtitle; // empty for sections
  std::string_view icon;
};

const SettingsEntry& sectionEntry(Section s);
const SettingsEntry& networkSubEntry(NetworkSub s);
const SettingsEntry& securitySubEntry(SecuritySub s);

inline constexpr std::array<Section, 8> kAllSections = {Section::appearance, Section::connections,
                                                        Section::interfaces, Section::network,
                                                        Section::safety,     Section::security,
                                                        Section::identity,   Section::support};
inline constexpr std::array<NetworkSub, 5> kAllNetworkSubs = {NetworkSub::transport, NetworkSub::mesh,
                                                              NetworkSub::contacts, NetworkSub::store,
                                                              NetworkSub::system};
inline constexpr std::array<SecuritySub, 5> kAllSecuritySubs = {SecuritySub::keys, SecuritySub::trust,
                                                                SecuritySub::location, SecuritySub::encryption,
                                                                SecuritySub::profile};

// The side navigation's sections: every one but safety, in order.
std::vector<Section> sideNavSections();

inline constexpr int kSettingsWideMinWidth = 900;

enum class SettingsLayout {
  wide,        // side navigation beside the panel
  radioDetail, // narrow: the interface detail page alone
  sectionPage, // narrow: a section page under a back header
  home,        // narrow: the home list
};
SettingsLayout settingsLayout(int windowWidth, bool detailOpen, bool sectionOpen);

// What a build of the screen lays out: two builds of the same shape differ
// only in what their pieces show.
struct SettingsShape {
  SettingsLayout layout = SettingsLayout::home;
  Section section = Section::appearance;
  std::optional<NetworkSub> networkSub;
  std::optional<SecuritySub> securitySub;
  bool detailOpen = false;
  bool operator==(const SettingsShape&) const = default;
};

// "Quarn · v1.1.0 · RNS 0.9 · LXMF 0.7"; the version is a dash while unknown,
// and each of the back end's parts shows only when `versions` has it.
std::string settingsFooterText(const std::string& appVersion, const Json* versions);

// Interfaces of the last status map that the store counts as switched on.
int activeInterfaceCount(const QuarnProvider& store);

struct MeshCounts {
  int active = 0;
  int idle = 0;
  int offline = 0;
  bool operator==(const MeshCounts&) const = default;
};
MeshCounts meshCounts(const QuarnProvider& store, DateTime now);
std::string meshStatusText(const MeshCounts& c);

// The own destination hash: a dash when unknown, cut to 16 characters and an
// ellipsis when longer.
std::string thisDeviceText(const std::optional<std::string>& hash);

// Decimal units: "999 B", "1000 KB", "1.5 MB", "12 MB", "1.0 GB".
std::string fmtBytes(std::int64_t n);

// The text of a versions entry for the System card; nothing shows a dash.
std::optional<std::string> versionValue(const Json* versions, std::string_view key);

struct SystemRow {
  std::string_view label;
  std::string_view key;
};
const std::array<SystemRow, 5>& systemRows();

// The local propagation node as the back end reports it. Numbers that are
// not finite, negative or out of range count as missing.
struct LocalNodeInfo {
  bool enabled = false;
  std::optional<std::string> address;
  std::int64_t usedBytes = 0;
  std::optional<std::int64_t> limitBytes;
  std::int64_t messageCount = 0;
};
LocalNodeInfo readLocalNode(const Json& answer);
// "1.5 MB of 500 MB held · 3 messages".
std::string storageLine(const LocalNodeInfo& node);
// The line under the relay switch.
std::string relayHint(bool relaying);

// A typed custom node address, trimmed and lower-cased, when it is 32
// hexadecimal characters.
std::optional<std::string> normalisedNodeAddress(std::string_view typed);

// The avatar colour choices, in order; the first is the default.
const std::array<std::string_view, 10>& avatarColorChoices();
// What a person calls one of those colours ("Orange", "Blue", …), for the
// name a screen reader reads; any other colour is read as its hex text.
std::string avatarColorName(std::string_view hex);
inline constexpr std::string_view kDefaultAvatarColor = "#F97316";
// A store colour usable as "#RRGGBB"; anything else gives the default.
std::string usableAvatarColor(std::string_view stored);

} // namespace quarn
