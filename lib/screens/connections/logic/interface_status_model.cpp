/*
 * Turns one interface's status entry into the texts and flags of its card, with fallbacks for
 * absent values. The battery and client address helpers stand alone, so other screens can word
 * these the same way.
 */
#include "lib/screens/connections/logic/interface_status_model.hpp"

#include <algorithm>
#include <cctype>

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/utils/interface_visual.hpp"

namespace quarn {

// The state decides: a percent without a state, or with "unknown", shows nothing, while a state
// without a percent is shown alone.
std::string batteryText(const Json& battery) {
  if (!battery.is_object()) return {};
  const std::string state = valueText(battery, "state");
  if (state.empty() || state == "unknown") return {};
  const std::string percent = valueText(battery, "percent");
  return percent.empty() ? state : percent + "% \u00b7 " + state;
}

std::string _clientDisplayAddress(const Json& client) {
  const std::string addr = valueText(client, "remote_addr");
  const std::string port = valueText(client, "remote_port");
  if (!addr.empty() && !port.empty()) return addr + ":" + port;
  const std::string name = valueText(client, "name", "Unknown");
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

InterfaceStatusView interfaceStatusView(const Json& entry) {
  InterfaceStatusView v;
  v.name = valueText(entry, "name", "Unknown");
  v.type = valueText(entry, "type", "Unknown");
  v.online = json::isTrue(entry, "online");
  std::string mode = valueText(entry, "mode", "full");
  std::replace(mode.begin(), mode.end(), '_', ' ');
  // The unsigned char parameter matters, as toupper is undefined for negative char values.
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::toupper(c); });
  v.modeBadge = mode;
  v.port = valueText(entry, "port");
  const InterfaceVisual visual = interfaceVisual(v.name, v.type);
  v.icon = visual.icon;
  v.subtitle = v.port.empty() ? visual.label : visual.label + " \u00b7 " + v.port;
  // Presence of the size, not its value, decides both the cell's text and its accent.
  const bool ifac = json::find(entry, "ifac_size") != nullptr;
  v.cells = {{"RATE", valueText(entry, "bitrate_str", "Unknown")},
             {"TX", valueText(entry, "tx_str", "0 B")},
             {"RX", valueText(entry, "rx_str", "0 B")},
             {"PEERS", valueText(entry, "peers", "0")},
             {"IFAC", ifac ? valueText(entry, "ifac_size") + "-bit active" : "None", ifac}};
  // Signal and battery cells are appended only when reported, so the fixed cells keep their
  // positions.
  if (json::find(entry, "rssi")) v.cells.push_back({"RSSI", valueText(entry, "rssi") + " dBm"});
  if (json::find(entry, "snr")) v.cells.push_back({"SNR", valueText(entry, "snr") + " dB"});
  if (const Json* telemetry = json::optObject(entry, "telemetry")) {
    const std::string battery = batteryText(telemetry->value("battery", Json()));
    if (!battery.empty()) v.cells.push_back({"BATTERY", battery});
  }
  const Json* node = json::find(entry, "node");
  v.nodeDetails = node && node->is_object();
  v.showsClients = v.type == "TCPServerInterface" || v.type == "BackboneInterface";
  return v;
}

} // namespace quarn
