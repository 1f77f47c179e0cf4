#pragma once
// The icon and short label that stand for a network interface in lists,
// message routes and connection rows.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct InterfaceVisual {
  std::string icon;  // Material Icons glyph name
  std::string label; // "LoRa", "WiFi", "TCP", ... or the shortened name

  friend bool operator==(const InterfaceVisual&, const InterfaceVisual&) = default;
};

// By the exact interface type first; for other types (or none) by words in
// the lower-cased name ("rnode"/"lora", then "auto", then "tcp", "backbone",
// "client on" or "server"); otherwise a generic icon and the name itself,
// cut to 12 characters and "..." when longer.
InterfaceVisual interfaceVisual(std::string_view name, std::optional<std::string_view> type = std::nullopt);

} // namespace quarn
