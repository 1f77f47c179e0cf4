#pragma once
// What the status card of an interface shows, read from its status-map entry.
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

struct StatusCell {
  std::string caption; // "RATE", "TX", …
  std::string value;
  bool accent = false; // the active access code
};

struct InterfaceStatusView {
  std::string name;
  std::string type;
  std::string icon;     // the interface kind's, as lists show it
  std::string subtitle; // its short label ("LoRa"), and " · " and the port when there is one
  bool online = false;
  std::string modeBadge; // "FULL", "ACCESS POINT"
  std::string port;      // empty: none
  std::vector<StatusCell> cells;
  bool nodeDetails = false;
  bool showsClients = false;
};

InterfaceStatusView interfaceStatusView(const Json& entry);
// "85% · charging", "charging", or "" when there is nothing to show.
std::string batteryText(const Json& battery);
std::string _clientDisplayAddress(const Json& client);

} // namespace quarn
