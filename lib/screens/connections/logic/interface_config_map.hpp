#pragma once
// The interface configuration map: the one JSON object by which the client
// describes a mesh interface to the back end ("check_interface",
// "add_interface", "update_interface", and "get_interface_config" handing a
// stored one back). The back end alone judges the values; the client writes
// what was typed, as text, in a fixed key order, and hands back every stored
// key it does not edit unchanged.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

// A LoRa radio on Wi-Fi: an "RNodeInterface" whose port is "tcp://" and the
// radio's host. Forms present it as a kind of its own; it is never sent.
inline constexpr std::string_view kRNodeWifiKind = "RNodeWifi";
// The port of the local radio bridge; a radio on it stays an ordinary radio.
inline constexpr std::string_view kLocalBridgePort = "tcp://127.0.0.1";

// The twelve kinds the client knows, as their "type".
const std::vector<std::string>& interfaceKinds();
// One of the twelve, or "RNodeWifi".
bool isKnownInterfaceKind(std::string_view kind);

// The keys a kind writes, in write order ("RNodeWifi": those of a radio).
// A "BackboneInterface" writes the listener's keys unless it is a connector.
const std::vector<std::string>& interfaceKindKeys(std::string_view kind, bool backboneConnector = false);

// A stored "BackboneInterface" that has "remote" or "target_host".
bool isBackboneConnector(const Json& stored);

// The text a field of `key` starts with for `kind` when nothing is stored
// for it; editing starts the UDP ports and address empty and "connectable"
// off.
std::string initialInterfaceText(std::string_view kind, std::string_view key, bool editing);

// The text form of a stored value: text as it is, numbers and booleans as
// JSON writes them, a list as its elements joined by ", ", null as the
// empty text (a save would otherwise store the word "null").
std::string configValueText(const Json& value);

// A switch is on for "yes", "true", "on" or "1", in any case.
bool interfaceSwitchOn(std::string_view text);
// What a switch the user set writes.
inline const char* interfaceSwitchText(bool on) { return on ? "Yes" : "No"; }

// What the form edits: the kind and one text per key. Keys beside those of
// the kinds: "name", "wifi_host" ("RNodeWifi"), "network_name" and
// "passphrase" (the access code, kept exactly as typed).
struct InterfaceFormValues {
  std::string kind = "TCPClientInterface";
  bool backboneConnector = false;
  std::map<std::string, std::string> texts;

  // The text of key, or "" when there is none.
  std::string text(const std::string& key) const;
};

// Reads a stored map for editing.
InterfaceFormValues readInterfaceConfig(const Json& stored);

// Builds the map to send. `stored` is the map being edited (with the
// "config_sha256" its opener put in), or null when adding.
Json buildInterfaceConfig(const InterfaceFormValues& form, const Json& stored = nullptr);

// One finding of the back end about a map.
struct InterfaceIssue {
  std::string severity; // "error" or "warning"
  std::string field;    // key of the map
  std::string message;
  std::string code;     // "duplicate_autointerface" and the like
  bool isError() const { return severity == "error"; }
  bool operator==(const InterfaceIssue&) const = default;
};

inline constexpr std::string_view kDuplicateAutoInterface = "duplicate_autointerface";

// The issue records of a reply's "issues": only its objects, their text
// fields read leniently (a missing or non-text field is empty).
std::vector<InterfaceIssue> interfaceIssues(const Json& reply);

} // namespace quarn
