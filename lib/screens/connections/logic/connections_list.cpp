/*
 * Turns the interface entries of the status map into rows, and rows into the texts a card shows.
 * connectionRows() does the lenient parsing; the wording functions after it work on a row together
 * with facts the row does not hold, such as whether it is switched on. Apart from the restart
 * latch, which remembers a counter between calls, the functions keep no state.
 */
#include "lib/screens/connections/logic/connections_list.hpp"

#include "lib/screens/connections/logic/reply_text.hpp"

#include <cmath>

#include "lib/utils/interface_visual.hpp"

namespace quarn {
// The type alone selects icon, traits, description and accent; the name matters only to the label
// lookup. Types not listed get the general wording of the last branch.
ConnectionVisual connectionVisual(const std::string& type, const std::string& name) {
  ConnectionVisual v;
  v.label = interfaceVisual(name, type).label;
  if (type == "RNodeInterface") {
    v.traits = {"Long range", "Low bandwidth"};
    v.icon = "cell_tower";
    v.description = "Long-range radio that needs no towers or internet.";
    // A pointer to a member, not a colour: the caller applies it to whichever token set is in use.
    v.accent = &QuarnTokens::ok;
  } else if (type == "AutoInterface") {
    v.traits = {"Auto-discovery", "Fast", "No setup"};
    v.icon = "wifi";
    v.description = "Automatically finds teammates on the same network. Fast, but only reaches the local area.";
    v.accent = &QuarnTokens::accent;
  } else if (type == "TCPClientInterface") {
    v.icon = "public";
    v.description = "Links to a Reticulum node over the internet to reach teams far outside radio range.";
    v.accent = &QuarnTokens::info;
  } else if (type == "TCPServerInterface" || type == "BackboneInterface") {
    // Appends to the label, so the lookup above has to come first.
    v.label += " (hosting)";
    v.icon = "lan";
    v.description =
        "Lets other nodes connect to this device over the network \u2014 this device becomes a meeting point.";
    v.accent = &QuarnTokens::info;
  } else {
    v.icon = "settings_ethernet";
    v.description = "A path your messages can travel.";
    v.accent = &QuarnTokens::inkMuted;
  }
  return v;
}

// Missing or misshapen data gives no rows, and one bad entry is skipped without losing the others.
std::vector<ConnectionRow> connectionRows(const std::optional<Json>& status) {
  std::vector<ConnectionRow> rows;
  if (!status || !status->is_object()) return rows;
  const auto list = status->find("interfaces");
  if (list == status->end() || !list->is_array()) return rows;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    ConnectionRow r;
    r.name = replyText(entry, "name").value_or("Unknown");
    r.type = replyText(entry, "type").value_or("");
    r.online = json::isTrue(entry, "online");
    // A count that is not a number, or that the conversion rejects, leaves the row with 0 peers.
    if (const auto p = entry.find("peers"); p != entry.end() && p->is_number()) {
      r.peers = json::truncToInt64(p->get<double>()).value_or(0);
    }
    r.bitrate = replyText(entry, "bitrate_str");
    r.port = replyText(entry, "port");
    r.autoKeeps = json::isTrue(entry, "background_auto_keeps");
    r.raw = entry;
    rows.push_back(std::move(r));
  }
  return rows;
}

// found is overwritten by each match, so the count has to decide: with two such rows the answer is
// nullopt, not the last name.
std::optional<std::string> permanentConnection(const std::vector<ConnectionRow>& rows) {
  std::optional<std::string> found;
  int count = 0;
  for (const ConnectionRow& r : rows) {
    if (r.type != "AutoInterface") continue;
    ++count;
    found = r.name;
  }
  return count == 1 ? found : std::nullopt;
}

// The order of the tests matters: a switched-off row says "Off" even while still reported online,
// and being online outranks the pairing hint. An online AutoInterface with 1 peer reads "1 peer
// nearby", with 0 "0 peers nearby".
ConnectionStatus connectionStatus(const ConnectionRow& row, bool on, bool needsRePairing) {
  if (!on) return {"Off", StatusDotWord::off};
  if (row.online) {
    if (row.type == "AutoInterface") {
      return {"Active \u00b7 " + std::to_string(row.peers) + (row.peers == 1 ? " peer" : " peers") + " nearby",
              StatusDotWord::online};
    }
    return {"Connected \u00b7 " + row.name, StatusDotWord::online};
  }
  if (needsRePairing) return {"Radio not paired", StatusDotWord::quiet};
  return {"Not connected", StatusDotWord::quiet};
}

std::vector<std::string> connectionChips(const ConnectionRow& row, bool on) {
  std::vector<std::string> chips = connectionVisual(row.type, row.name).traits;
  if (on && row.bitrate) {
    const std::string& b = *row.bitrate;
    // These are placeholders for an unknown rate and would make an empty-looking chip.
    if (!b.empty() && b != "\u2014" && b != "-" && b != "\u2013" && b != "Unknown") chips.push_back(b);
  }
  return chips;
}

// Any other mode, including an empty or unrecognised one, is worded as automatic.
std::string backgroundModeText(const std::string& mode, bool autoKeeps) {
  if (mode == "keep") return "Stays connected";
  if (mode == "release") return "Disconnects when idle";
  return autoKeeps ? "Automatic \u00b7 stays connected" : "Automatic \u00b7 disconnects when idle";
}

// The values must stay in step with the modes backgroundModeText() tests; "auto" is covered by its
// final return.
std::vector<BackgroundOption> backgroundOptions(bool autoKeeps) {
  return {
      {"auto", "Automatic",
       autoKeeps ? "Recommended. Stays connected, because this is the connection to your message relay."
                 : "Recommended. Stays connected only if this is the connection to your message relay. Right now it "
                   "is not, so it disconnects when idle."},
      {"keep", "Stay connected",
       "Messages through this connection arrive right away, and your NomadNet pages stay reachable through it. "
       "Choose this for your own gateway."},
      {"release", "Disconnect when idle", "Saves the most battery. Reconnects to check in and when you send."},
  };
}

std::string backgroundSheetHint(const std::string& name) {
  return "What \"" + name +
         "\" does while Quarn is in the background. Connected, messages through it arrive as soon as they are "
         "sent, and NomadNet pages you publish stay reachable through it. Disconnected saves a little battery; "
         "messages wait for Quarn's check-in, every 30 minutes, and your pages are reachable through it only "
         "while Quarn is open.";
}

bool connectionNeedsRePairing(const ConnectionRow& row, bool on, bool bridgePairingRequired) {
  return on && !row.online && row.type == "RNodeInterface" && row.port == "tcp://127.0.0.1" &&
         bridgePairingRequired;
}

// A second raise keeps the first baseline: after raise(3) and raise(5) it is still 3.
void RestartLatch::raise(std::int64_t reapplyCounter) {
  if (!up_) baseline_ = reapplyCounter;
  up_ = true;
}

// The comparison is strict. With a baseline of 3, a clean notification at 3 is the state already
// seen and keeps the latch up; at 4 it may be lowered, but not if clean is false.
bool RestartLatch::shouldLower(std::int64_t reapplyCounter, bool clean) const {
  return up_ && clean && baseline_ < reapplyCounter;
}

} // namespace quarn
