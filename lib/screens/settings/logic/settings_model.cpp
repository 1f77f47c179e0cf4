/*
 * Supplies the settings pages with their fixed entries and turns store data and back-end JSON into
 * counts and lines of text, drawing nothing itself. Reading is kept apart from wording: meshCounts
 * feeds meshStatusText, and readLocalNode fills the record that storageLine prints. JSON values
 * are checked for their type before use, and a missing one becomes an empty optional, a zero or a
 * dash. The last functions check typed node addresses and match avatar colours to their names.
 */
#include "lib/screens/settings/logic/settings_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

// The enum value is the index into the table, so the rows must keep the order of Section. The
// lookup has no range check, so a new section needs its row here at the same time.
const SettingsEntry& sectionEntry(Section s) {
  static const std::array<SettingsEntry, 8> entries = {{
      {"Appearance", "", "palette"},
      {"Connections", "", "cell_tower"},
      {"Interface settings", "", "tune"},
      {"Network", "", "hub"},
      {"Safety", "", "health_and_safety"},
      {"Security", "", "shield"},
      {"Identity", "", "badge"},
      {"Help & support", "", "help_outline"},
  }};
  return entries[static_cast<std::size_t>(s)];
}

// Indexed like sectionEntry: the rows must follow the order of NetworkSub.
const SettingsEntry& networkSubEntry(NetworkSub s) {
  static const std::array<SettingsEntry, 5> entries = {{
      {"Relaying for others", "Pass traffic along, and hold messages for other devices", "swap_horiz"},
      {"Mesh devices", "This device, and every device it can currently see", "device_hub"},
      {"Network contacts", "Create or join a network, and share invitations", "groups"},
      {"Offline message delivery", "Which node holds your messages while a peer is offline", "inventory_2"},
      {"System", "Live versions of the running backend", "memory"},
  }};
  return entries[static_cast<std::size_t>(s)];
}

// The rows must follow the order of SecuritySub, by the same index rule.
const SettingsEntry& securitySubEntry(SecuritySub s) {
  static const std::array<SettingsEntry, 5> entries = {{
      {"Identity keys", "Your address, and a backup you can restore from", "vpn_key"},
      {"Trusted contacts", "Who gets through without waiting in Quarantine", "verified_user"},
      {"Location sharing", "The most precise location any conversation can get", "location_on"},
      {"Encryption", "What protects messages on this device", "lock"},
      {"Delete profile", "Erase this identity and everything on this device", "delete_forever"},
  }};
  return entries[static_cast<std::size_t>(s)];
}

std::vector<Section> sideNavSections() {
  std::vector<Section> out;
  for (Section s : kAllSections) {
    // Safety is left out of the side navigation, though sectionEntry still has a row for it.
    if (s != Section::safety) out.push_back(s);
  }
  return out;
}

SettingsLayout settingsLayout(int windowWidth, bool detailOpen, bool sectionOpen) {
  // The order of the tests is the precedence: a wide window wins over both flags, and in a narrow
  // one an open detail wins over an open section.
  if (windowWidth >= kSettingsWideMinWidth) return SettingsLayout::wide;
  if (detailOpen) return SettingsLayout::radioDetail;
  if (sectionOpen) return SettingsLayout::sectionPage;
  return SettingsLayout::home;
}

std::optional<std::string> versionValue(const Json* versions, std::string_view key) {
  if (!versions || !versions->is_object()) return std::nullopt;
  auto it = versions->find(std::string(key));
  if (it == versions->end() || it->is_null()) return std::nullopt;
  // A string is taken directly because dump() would put quotes around it; other values, such as a
  // number, are shown as their JSON text.
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string settingsFooterText(const std::string& appVersion, const Json* versions) {
  // An unknown app version shows as a dash, while the RNS and LXMF parts are dropped when they
  // have no value.
  std::string out = "Quarn \u00b7 v" + (appVersion.empty() ? std::string("\u2014") : appVersion);
  if (auto rns = versionValue(versions, "rns")) out += " \u00b7 RNS " + *rns;
  if (auto lxmf = versionValue(versions, "lxmf")) out += " \u00b7 LXMF " + *lxmf;
  return out;
}

int activeInterfaceCount(const QuarnProvider& store) {
  const auto& status = store.networkStatus();
  if (!status || !status->is_object()) return 0;
  auto it = status->find("interfaces");
  if (it == status->end() || !it->is_array()) return 0;
  int n = 0;
  for (const Json& row : *it) {
    // The object test comes first, so interfaceEnabled is not handed a row of another type.
    if (row.is_object() && store.interfaceEnabled(row)) ++n;
  }
  return n;
}

MeshCounts meshCounts(const QuarnProvider& store, DateTime now) {
  MeshCounts c;
  for (const auto& peer : store.peers()) {
    if (!peer) continue;
    // Peers are judged against the one moment passed in, so the three counts belong together.
    // Quiet peers and those without a route both count as offline.
    switch (peer->linkAt(now)) {
    case PeerLink::online:
      ++c.active;
      break;
    case PeerLink::idle:
      ++c.idle;
      break;
    case PeerLink::quiet:
    case PeerLink::noRoute:
      ++c.offline;
      break;
    }
  }
  return c;
}

std::string meshStatusText(const MeshCounts& c) {
  return std::to_string(c.active) + " active \u00b7 " + std::to_string(c.idle) + " idle \u00b7 " +
         std::to_string(c.offline) + " offline";
}

std::string thisDeviceText(const std::optional<std::string>& hash) {
  if (!hash || hash->empty()) return "\u2014";
  return cutWithEllipsis(*hash, 16);
}

namespace {

// The buffer is ample for fmtBytes: the largest 64-bit count divided by 1e9 has ten digits before
// the point.
std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

} // namespace

std::string fmtBytes(std::int64_t n) {
  const double d = static_cast<double>(n);
  if (n < 1000) return std::to_string(n) + " B";
  if (n < 1000000) return fixed(d / 1e3, 0) + " KB";
  if (n < 10000000) return fixed(d / 1e6, 1) + " MB";
  if (n < 1000000000) return fixed(d / 1e6, 0) + " MB";
  return fixed(d / 1e9, 1) + " GB";
}

const std::array<SystemRow, 5>& systemRows() {
  static const std::array<SystemRow, 5> rows = {{
      {"RNS", "rns"},
      {"LXMF", "lxmf"},
      {"App", "app"},
      {"OS", "os"},
      {"Python", "python"},
  }};
  return rows;
}

namespace {

// A count the back end reports: any finite JSON number, truncated; a
// negative, non-finite or unrepresentable one is as good as missing.
std::optional<std::int64_t> count(const Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_number()) return std::nullopt;
  std::optional<std::int64_t> v;
  // Signed integers are read exactly. Unsigned ones go through the checked conversion with the
  // fractions, since they may exceed the signed range; 2.9 becomes 2.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    v = it->get<std::int64_t>();
  } else {
    v = json::truncToInt64(it->get<double>());
  }
  if (!v || *v < 0) return std::nullopt;
  return v;
}

} // namespace

LocalNodeInfo readLocalNode(const Json& answer) {
  LocalNodeInfo n;
  n.enabled = json::isTrue(answer, "enabled");
  if (answer.is_object()) {
    auto it = answer.find("address");
    if (it != answer.end() && it->is_string()) n.address = it->get<std::string>();
  }
  n.usedBytes = count(answer, "storage_used_bytes").value_or(0);
  // The limit stays optional while the other two fall back to 0, so that storageLine can leave it
  // out; a 0 here would read "of 0 B".
  n.limitBytes = count(answer, "storage_limit_bytes");
  n.messageCount = count(answer, "message_count").value_or(0);
  return n;
}

// With 1,500,000 bytes used, a limit of 500,000,000 and one message this gives "1.5 MB of 500 MB
// held · 1 message". The plural "s" is added for 0 as well.
std::string storageLine(const LocalNodeInfo& node) {
  std::string out = fmtBytes(node.usedBytes);
  if (node.limitBytes) out += " of " + fmtBytes(*node.limitBytes);
  out += " held \u00b7 " + std::to_string(node.messageCount) + " message";
  if (node.messageCount != 1) out += "s";
  return out;
}

std::string relayHint(bool relaying) {
  return relaying ? "This node will relay packets for the mesh network."
                  : "This node will NOT relay packets \u2014 endpoint only.";
}

// Accepts exactly 32 hexadecimal digits once outer white space is gone, and returns them in lower
// case, so that one address typed in two ways gives the same text. Space inside the address is
// refused.
std::optional<std::string> normalisedNodeAddress(std::string_view typed) {
  // The cast matters: a negative char passed to isspace is undefined behaviour, and typed text may
  // hold bytes above 0x7F.
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!typed.empty() && isSpace(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && isSpace(typed.back())) typed.remove_suffix(1);
  if (typed.size() != 32) return std::nullopt;
  std::string out;
  for (char c : typed) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
    out.push_back(lower);
  }
  return out;
}

const std::array<std::string_view, 10>& avatarColorChoices() {
  // avatarColorName finds a name by position in this list, so a colour added or moved here needs
  // the same change there.
  static const std::array<std::string_view, 10> colors = {"#F97316", "#3B82F6", "#10B981", "#8B5CF6", "#EF4444",
                                                          "#06B6D4", "#EC4899", "#F59E0B", "#14B8A6", "#A855F7"};
  return colors;
}

std::string avatarColorName(std::string_view hex) {
  // In the order of avatarColorChoices(); two purples and two greens are
  // told apart by their shade.
  static constexpr std::array<std::string_view, 10> names = {"Orange", "Blue", "Green",  "Violet", "Red",
                                                             "Cyan",   "Pink", "Amber",  "Teal",   "Purple"};
  const auto& choices = avatarColorChoices();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // This form of std::equal takes the second range to be as long as the first, so the sizes must
    // be compared before it runs. Letter case is ignored: "#f97316" is Orange.
    if (hex.size() == choices[i].size() &&
        std::equal(hex.begin(), hex.end(), choices[i].begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        })) {
      return std::string(names[i]);
    }
  }
  // A colour outside the list is described by its own text.
  return std::string(hex);
}

std::string usableAvatarColor(std::string_view stored) {
  // The size is tested first, so an empty string is never indexed. Only "#" and six hexadecimal
  // digits pass, with their case kept; the short form "#FFF" gives the default.
  if (stored.size() != 7 || stored[0] != '#') return std::string(kDefaultAvatarColor);
  for (char c : stored.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string(kDefaultAvatarColor);
  }
  return std::string(stored);
}

} // namespace quarn
