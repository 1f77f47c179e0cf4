/*
 * Stateless rules behind a page that edits one network interface: option lists, warning and
 * confirmation texts, access-code payloads, checks on typed discovery values, and the mode chosen
 * while publishing. The functions work from their arguments and fixed tables alone, so they can be
 * called in any order. Field checks return an empty optional for acceptable text and a ready-made
 * message otherwise; the reachable-address check is built on the IP and hostname checks. Both
 * access-code payloads go through one helper that picks between a single interface and all of
 * them.
 */
#include "lib/screens/connections/logic/interface_detail_model.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

std::string spaced(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// Empty text counts as not numeric, so callers need no separate test for it. The unsigned char
// parameter keeps std::isdigit defined for bytes above 127.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The cast suits whole-number bounds: -90.0 is written "-90", where std::to_string on the double
// would give "-90.000000".
std::string boundText(double v) { return std::to_string(static_cast<long long>(v)); }

// Keeps empty pieces: "a..b" gives "a", "" and "b", and an empty string gives one empty piece. The
// result therefore has at least one element, which _isHostname relies on when it calls back().
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Looks at single characters, not at the number as a whole, so "1.2.3" passes unchanged;
// _discoveryNumberError decides whether the remaining text is a number.
std::string filtered(const std::string& text, bool allowMinus) {
  std::string out;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || (allowMinus && c == '-')) out += c;
  }
  return out;
}

// One interface, or every one with the explicit confirmation.
Json addTarget(Json p, const std::string& interfaceName, bool applyAll) {
  // The two targets exclude each other: with apply_all set, the interface name is left out of the
  // payload.
  if (applyAll) {
    p["apply_all"] = true;
    p["confirm"] = true;
  } else {
    p["interface"] = interfaceName;
  }
  return p;
}

} // namespace

const char* const kModeHint = "Mode controls how this interface participates in the Reticulum transport network.";

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The same list defines what isSettableMode accepts.
const std::vector<MenuItem>& interfaceModeItems() {
  static const std::vector<MenuItem> items = {
      {"full", "Full \u2014 send and receive all traffic"},
      {"gateway", "Gateway \u2014 forward between segments"},
      {"access_point", "Access Point \u2014 serve local clients"},
      {"roaming", "Roaming \u2014 mobile endpoint"},
      {"boundary", "Boundary \u2014 edge of network"},
  };
  return items;
}

bool isSettableMode(const std::string& mode) {
  const auto& items = interfaceModeItems();
  return std::any_of(items.begin(), items.end(), [&](const MenuItem& i) { return i.value == mode; });
}

std::string unknownModeWarning(const std::string& loadedMode) {
  if (isSettableMode(loadedMode)) return {};
  return "Interface is in \"" + spaced(loadedMode) +
         "\" mode, which is not settable here. The selector above does not reflect this; choosing a value and "
         "saving will change the interface mode.";
}

std::vector<MenuItem> ifacSizeMenuItems(const std::string& current) {
  std::vector<MenuItem> items = {
      {"auto", "Auto (default for interface)"},   {"16", "16-bit \u2014 default for internet links"},
      {"64", "64-bit \u2014 recommended for LoRa"}, {"128", "128-bit \u2014 balanced"},
      {"256", "256-bit \u2014 high security"},     {"512", "512-bit \u2014 full signature"},
  };
  // The stored size needs an entry of its own to be shown as selected: "64" finds one, while "24"
  // adds a seventh, labelled "24-bit — as stored".
  const bool known = std::any_of(items.begin(), items.end(), [&](const MenuItem& i) { return i.value == current; });
  if (!known) items.push_back({current, current + "-bit \u2014 as stored"});
  return items;
}

std::string ifacSizeHint(const std::string& type) {
  if (type == "RNodeInterface") return "LoRa: 64-bit recommended (saves bytes on constrained link)";
  if (type == "AutoInterface") return "WiFi/LAN: 128-bit recommended (bandwidth is plentiful)";
  if (type == "TCPClientInterface" || type == "TCPServerInterface") {
    return "TCP/Internet: 256-bit recommended (negligible overhead)";
  }
  return "Default is usually fine for this interface type";
}

// The fallback covers a non-object, a missing key and null, but not an empty string, which is
// returned as it is. Values other than strings go through dump(), so 360 becomes "360".
std::string valueText(const Json& map, const char* key, const std::string& fallback) {
  if (!map.is_object()) return fallback;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::optional<Json> _ifacSectionFor(const Json& reply, const std::string& name) {
  if (!reply.is_object()) return std::nullopt;
  const Json* list = json::optArray(reply, "interfaces");
  if (!list) {
    // Without a list, the reply itself may be the section. One known key is enough to accept it,
    // and no name is compared in this shape.
    for (const char* key : {"network_name", "passphrase", "ifac_size"}) {
      if (reply.contains(key)) return reply;
    }
    return std::nullopt;
  }
  auto nameOf = [](const Json& e) {
    const Json* n = json::find(e, "name");
    if (!n) n = json::find(e, "interface");
    // An empty optional is unequal to every string, so an unnamed entry cannot match by accident,
    // not even when the requested name is empty.
    if (!n) return std::optional<std::string>();
    return std::optional<std::string>(n->is_string() ? n->get<std::string>() : n->dump());
  };
  for (const Json& e : *list) {
    if (e.is_object() && nameOf(e) == name) return e;
  }
  // A lone unnamed entry can only be the answer to the question asked. A lone entry that names
  // another interface is refused, because its settings would be shown as this one's.
  if (list->size() == 1 && (*list)[0].is_object() && !nameOf((*list)[0])) return (*list)[0];
  return std::nullopt;
}

std::string credentialToSend(const std::string& field, const std::string& loaded) {
  // With " key " loaded, an untouched field sends " key " with its spaces, while a field edited to
  // " key2 " sends "key2".
  return field == loaded ? field : trimWhiteSpace(field);
}

Json ifacConfigPayload(const std::string& interfaceName, const std::string& networkName,
                       const std::string& passphrase, const std::string& size, bool applyAll) {
  Json p = Json::object();
  // Both keys are present even when empty, since an empty value is what removes a stored
  // credential, as applyAllMessage tells the user.
  p["network_name"] = networkName;
  p["passphrase"] = passphrase;
  // The limit of nine digits keeps std::stoll clear of overflow. "128" is sent as the number 128;
  // anything that is not a short run of digits is sent as "auto".
  if (allDigits(size) && size.size() < 10) {
    p["ifac_size"] = std::stoll(size);
  } else {
    p["ifac_size"] = "auto";
  }
  return addTarget(std::move(p), interfaceName, applyAll);
}

Json removeIfacPayload(const std::string& interfaceName, bool applyAll) {
  return addTarget(Json::object(), interfaceName, applyAll);
}

std::string removeIfacMessage(const std::string& interfaceName, bool applyAll) {
  if (applyAll) {
    return "This will remove interface access codes from ALL interfaces. The change takes effect after a restart.";
  }
  return "This will remove interface access codes from \"" + interfaceName +
         "\". The change takes effect after a restart.";
}

std::string applyAllMessage(const std::string& interfaceName) {
  return "The IFAC credentials shown for \"" + interfaceName +
         "\" will replace the credentials on every interface. Empty fields remove existing credentials. Interfaces "
         "with different credentials may lose connectivity.";
}

bool isPublishableType(const std::string& type) {
  return type == "TCPServerInterface" || type == "BackboneInterface" || type == "RNodeInterface";
}

// The publishable types except RNodeInterface, whose published details include no address to dial.
bool needsReachableOn(const std::string& type) { return type == "TCPServerInterface" || type == "BackboneInterface"; }

std::string _publishingMode(const std::string& type, bool modeEdited, const std::string& chosenMode,
                            const std::string& loadedMode) {
  // The loaded mode counts only until the user picks another. "accesspoint" and "ap" are turned
  // into "access_point", three modes are kept as they are, and the rest fall back by type: a TCP
  // server in "full" gives "gateway", a radio in "full" gives "access_point".
  std::string mode = modeEdited ? chosenMode : loadedMode;
  if (mode == "accesspoint" || mode == "ap") return "access_point";
  if (mode == "gateway" || mode == "access_point" || mode == "internal") return mode;
  return type == "RNodeInterface" ? "access_point" : "gateway";
}

std::optional<std::string> _discoveryNumberError(const std::string& text, double low, double high, bool whole,
                                                 bool allowEmpty) {
  const std::string t = trimWhiteSpace(text);
  // Blank text that is not allowed goes on with parsed still false, and so ends in the range
  // message below.
  if (t.empty() && allowEmpty) return std::nullopt;
  const std::string message = std::string("Enter ") + (whole ? "a whole number" : "a number") + " from " +
                              boundText(low) + " to " + boundText(high);
  double value = 0;
  bool parsed = false;
  if (!t.empty()) {
    if (whole) {
      long long v = 0;
      const char* b = t.data();
      // std::from_chars does not accept a leading plus sign, so it is stepped over here. Comparing
      // end with the end of the text rejects leftovers such as the ".5" in "7.5".
      if (*b == '+') ++b;
      auto [end, ec] = std::from_chars(b, t.data() + t.size(), v);
      parsed = ec == std::errc() && end == t.data() + t.size();
      value = static_cast<double>(v);
    } else {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
      parsed = ec == std::errc() && end == t.data() + t.size();
    }
  }
  // std::from_chars reads "nan" and "inf" as doubles, and NaN would slip past both range
  // comparisons because each is false for it; isfinite stops that. With bounds 5 to 525600, "4"
  // gives "Enter a whole number from 5 to 525600".
  if (!parsed || !std::isfinite(value) || value < low || value > high) return message;
  return std::nullopt;
}

bool _isIpAddress(const std::string& text) {
  // A colon selects the IPv6 form, which is judged by its characters alone: hex digits, colons and
  // dots.
  if (text.find(':') != std::string::npos) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  const auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (!allDigits(p) || p.size() > 3 || (p.size() > 1 && p[0] == '0') || std::stoi(p) > 255) return false;
  }
  return true;
}

bool _isHostname(const std::string& text) {
  std::string t = text;
  // A single trailing dot marks a fully qualified name and does not count towards the length or
  // the labels.
  if (!t.empty() && t.back() == '.') t.pop_back();
  if (t.empty() || t.size() > 253) return false;
  const auto labels = split(t, '.');
  if (allDigits(labels.back())) return false;
  for (const auto& l : labels) {
    // The empty test comes first because front() and back() are undefined on an empty string; it
    // also rejects doubled dots.
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
    for (unsigned char c : l) {
      if (!std::isalnum(c) && c != '-') return false;
    }
  }
  return true;
}

std::optional<std::string> _reachableOnError(const std::string& text, const std::string& type, bool publishing) {
  if (!publishing || !needsReachableOn(type)) return std::nullopt;
  const std::string t = trimWhiteSpace(text);
  if (t.empty()) return "Needed to publish: the address people are told to dial";
  // A script path is accepted by its first character, without looking at the file system.
  if (t[0] == '/' || t[0] == '~') return std::nullopt;
  if (_isIpAddress(t) || _isHostname(t)) return std::nullopt;
  return "Enter an IP address, a hostname, or the path to a script";
}

std::string _unsignedDecimalOnly(const std::string& text) { return filtered(text, false); }
std::string _signedDecimalOnly(const std::string& text) { return filtered(text, true); }

std::string publishRefusalHint(const std::string& reason) {
  if (reason == "kiss_framing_required") {
    return "This connection cannot be published to the mesh. Reticulum only publishes a TCP connection that uses KISS "
           "framing, and this one does not.";
  }
  return "This connection cannot be published to the mesh \u2014 Reticulum does not publish this kind of connection.";
}

std::string encryptSwitchSubtitle(bool hasNetworkIdentity) {
  return hasNetworkIdentity ? "Scrambles it to the network identity in your Reticulum config, so only people who "
                              "already hold that identity can read it. With no network identity set, nothing goes "
                              "out at all."
                            : "Needs a network identity \u2014 without one, nothing would be broadcast at all.";
}

// Expects a mode already resolved by _publishingMode; "access_point" is written as "access point"
// in the text.
std::string publishSwitchSubtitle(const std::string& type, const std::string& publishingMode) {
  std::string s = "Broadcasts how to set up a connection like this one: ";
  if (type == "RNodeInterface") {
    s += "the name below, this radio's exact frequency, bandwidth, spreading factor and coding rate, and any fixed "
         "position you enter";
  } else {
    s += "the name below, the address and port other people should dial, and any fixed position you enter";
  }
  s += ". It travels as far as any announce does \u2014 relays pass it on, so it is not limited to devices in direct "
       "range \u2014 and anyone who receives it can read it, whether or not you know them.\nThis is separate from "
       "your own presence: your name and address are announced either way, and leaving this off does not hide "
       "them. Saving while publishing selects " +
       spaced(publishingMode) +
       " mode; the mode selector is locked while publishing is on. Turning publishing off later leaves the "
       "interface in that mode \u2014 set it back yourself in the mode selector.";
  return s;
}

} // namespace quarn
