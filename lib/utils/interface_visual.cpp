/*
 * Chooses an icon and label by two lookups in turn: an exact match of the type in a table, then an
 * ordered search for words in the name. A type the table lacks is not an error; the name then
 * decides.
 */
#include "lib/utils/interface_visual.hpp"

#include <array>
#include <utility>

#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

struct TypeVisual {
  std::string_view type;
  std::string_view icon;
  std::string_view label;
};

// Matching is case-sensitive and the table outranks the name: BackboneInterface gives "Backbone"
// here, while a name containing "backbone" without a listed type gives "TCP".
constexpr std::array<TypeVisual, 11> kByType{{
    {"RNodeInterface", "cell_tower", "LoRa"},
    {"AutoInterface", "wifi", "WiFi"},
    {"TCPServerInterface", "public", "TCP"},
    {"TCPClientInterface", "public", "TCP"},
    {"BackboneInterface", "hub", "Backbone"},
    {"UDPInterface", "lan", "UDP"},
    {"I2PInterface", "security", "I2P"},
    {"SerialInterface", "usb", "Serial"},
    {"KISSInterface", "radio", "KISS"},
    {"AX25KISSInterface", "radio", "AX.25"},
    {"WeaveInterface", "device_hub", "Weave"},
}};

constexpr std::size_t kMaxNameChars = 12;

} // namespace

InterfaceVisual interfaceVisual(std::string_view name, std::optional<std::string_view> type) {
  if (type) {
    for (const auto& v : kByType)
      if (v.type == *type) return {std::string(v.icon), std::string(v.label)};
  }
  const std::string lower = lowerCase(name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // The order settles names with several words: "Auto Server" stops at "auto" and gets WiFi.
  if (has("rnode") || has("lora")) return {"cell_tower", "LoRa"};
  if (has("auto")) return {"wifi", "WiFi"};
  if (has("tcp") || has("backbone") || has("client on") || has("server")) return {"public", "TCP"};
  if (charCount(name) <= kMaxNameChars) return {"device_hub", std::string(name)};
  return {"device_hub", firstChars(name, kMaxNameChars) + "..."};
}

} // namespace quarn
