#pragma once
// What the node page shows of a radio, read from its interface row in the
// last status map, and the page's two pieces of state: the last row seen
// (so a radio stays on screen, offline, while a settings session has its
// row gone) and the port of the running settings session.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

struct NodeValueRow {
  std::string label;
  std::string value;
};

struct NodeSection {
  std::string title; // "POWER", "LINK", …
  std::vector<NodeValueRow> rows;
};

struct NodeBodyView {
  bool online = false;
  std::string statusText;   // "Online · radio answered", …
  std::string identityLine; // "RNode firmware 1.74 · ESP32 · /dev/ttyUSB0"
  std::vector<NodeSection> sections;
};

// The first object of the status map's "interfaces" named `name`.
std::optional<Json> nodeInterfaceNamed(const Json* status, const std::string& name);
// A short age of a time in seconds since the epoch ("just now", "3 min ago");
// "—" for none or a time no clock can hold.
std::string formatAge(const Json* seconds, std::int64_t nowMs);
// "12 %", "12.5 %", "33.33 %"; "—" for none or a text that is no number.
std::string _pct(const Json* value);
// "no limit", or "limit " and the percentage.
std::string _limit(const Json* value);
// An RNode on a serial path (not a network or bridge address) has a panel.
bool _settingsAvailable(const Json& row);
NodeBodyView nodeBodyView(const Json& row, std::int64_t nowMs, bool session);

inline constexpr const char* kNodeReadingsNote =
    "Readings come from the radio itself. A dash means the radio has not reported that value; the limit shown is "
    "the one the radio says it is holding.";

class NodeScreenState {
public:
  explicit NodeScreenState(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // The row to draw now: the status map's, else the last one (offline)
  // while a session runs; nothing means the radio is no longer configured.
  std::optional<Json> currentRow(const Json* status);
  // The session flag for a row: a session runs and the row is not the
  // bridge's local address.
  bool sessionFlag(const Json& row) const;
  // The panel's callback; true when the page must be drawn again.
  bool onSession(bool active, const std::string& rowPort);
  const std::optional<std::string>& sessionPort() const { return sessionPort_; }

private:
  std::string name_;
  std::optional<Json> lastRow_;
  std::optional<std::string> sessionPort_;
};

} // namespace quarn
