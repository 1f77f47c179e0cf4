// Node radios of the simulated mesh: LoRa radios on a USB port whose
// firmware has an owner, an enrolment window, Wi-Fi and Bluetooth.
//
// Every "quarn_node_*" command runs on the radio for about 1.5 s, during
// which its interface row shows offline, then answers with the state read
// back ("effective"). Each port's node is kept in the "node_devices"
// section ("ports" by port path; "records": the nodes this profile owns),
// so it survives restarts. Status maps carry a "telemetry" object for every
// radio with a "node" that moves on each request. Settings a node does not
// understand (an SSID over 32 bytes, a channel outside 1–13, a passphrase
// under 8 characters, a pairing window outside 10–600 s) come back as
// "unaccepted_tags"; an unreadable identity store refuses everything but a
// read and a rescue with code 7.
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "lib/utils/async.hpp"
#include "lib/utils/unicode_text.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kCommandMs = 1'500;
// Used twice: for a node created on first contact and when a test opens the window through
// openNodeEnrollmentWindow. Both count from the server clock's wall time.
constexpr std::int64_t kEnrollWindowMs = 60'000;
constexpr const char* kSection = "node_devices";
// The other codes are written where they are given: 1 for a port with no known serial radio, 2 for
// an unusable mode or name, 3 for settings without permission, 4 for a closed enrolment window, 5
// for a changed key and 6 for an ownership mismatch.
constexpr int kCodeStoreUnreadable = 7;

// A refusal as the node commands give it: an integer code and the action.
Json nodeRefusal(const std::string& message, int code, const std::string& action) {
  Json e = event("error");
  e["error"] = message;
  e["code"] = code;
  e["action"] = action;
  return e;
}

// Absent keys, nulls and values of another type come back as an empty string. A caller that must
// tell "not sent" from "sent empty" has to check contains() first, as setWifi does.
std::string text(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isSerialPath(const std::string& port) { return port.starts_with("/dev/"); }

// The answer to a Wi-Fi or Bluetooth change: the state now, how the change
// was taken, and the state read back.
Json changed(const char* name, const char* key, Json state, int mask, bool pending, Json tags, Json effective) {
  // The state and the effective state arrive already built. They differ just while a change is
  // still taking hold, and then runtime_pending is true as well.
  state["accepted_mask"] = mask;
  state["runtime_pending"] = pending;
  state["unaccepted_tags"] = std::move(tags);
  state["effective"] = std::move(effective);
  Json reply = event(name);
  reply[key] = std::move(state);
  return reply;
}

// Counters behind the made-up signal, battery and packet figures of one port. They live in memory
// and are not part of the state document, so they start from these values again in a new process.
struct Telemetry {
  std::int64_t ticks = 0;
  std::int64_t rx = 120;
  std::int64_t tx = 48;
};

// Has to be created through std::make_shared, because command() calls shared_from_this(). Commands
// read and write the node objects inside the server's state document; the members below hold just
// what is needed while the process runs.
class NodeSim : public std::enable_shared_from_this<NodeSim> {
public:
  explicit NodeSim(StandinServer& s) : s_(s) {}

  void registerAll();
  void seedRadios();
  void decorate(Json& rows);

  // Test controls.
  std::optional<Json> failNext;
  // Both controls work once, for whichever port's command finishes next. If both are set, the
  // failure goes first and this one waits for the command after it.
  bool malformNext = false;

  // Returns a reference into the state document, creating the node if the port has none. Changes
  // made through it last beyond this process only after the state is saved.
  Json& node(const std::string& port);

private:
  using Compute = Json (NodeSim::*)(const std::string& port, const Json& frame);
  // The compute method runs when the command's timer fires, not when the request arrives, so it
  // sees the state as it is at the end of the delay.
  void command(const char* action, const char* answer, Compute compute);

  Json& devices();
  Json& records();
  std::string profile() { return s_.state().section("identity").value("identity_hash", ""); }
  std::int64_t now() { return s_.clock().wallMs(); }
  // The stored value is a deadline in wall-clock milliseconds. The window is already closed at the
  // deadline itself, and a missing value counts as 0, which is closed.
  bool windowOpen(Json& n) { return now() < n.value("enroll_window_until_ms", std::int64_t{0}); }
  // While the profile has no identity hash, no node counts as its own.
  bool mine(const Json& n) { return !profile().empty() && n.value("owner_pub", Json()) == profile(); }
  bool mayConfigure(const Json& n);
  Json identity(Json& n);
  Json nameOf(const Json& n);
  Json wifiOf(const Json& n);
  Json btOf(Json& n);
  Json record(const Json& n, const std::string& name);

  Json read(const std::string& port, const Json& frame);
  Json setWifi(const std::string& port, const Json& frame);
  Json setBluetooth(const std::string& port, const Json& frame);
  Json setName(const std::string& port, const Json& frame);
  Json enroll(const std::string& port, const Json& frame);
  Json rescue(const std::string& port, const Json& frame);
  Json forget(const std::string& port, const Json& frame);
  // An empty result means the change may go ahead.
  std::optional<Json> refusedConfiguration(const Json& n, const std::string& action);

  StandinServer& s_;
  // A multiset because commands on one port can overlap. With commands started at 0 and 1000 ms,
  // the first ends at 1500 ms and removes one entry, and the row stays offline until the second
  // ends at 2500 ms.
  std::multiset<std::string> sessions_; // one entry per command running on a port
  std::list<Timer> timers_;
  std::map<std::string, Telemetry> telemetry_;
  // Remembers a request to seed that came before the interface list existed, so that decorate()
  // can try again.
  bool wantRadios_ = false;
};

// Holds weak pointers so that the registry does not keep a simulation alive once its server has
// dropped the handlers that own it.
std::map<const StandinServer*, std::weak_ptr<NodeSim>>& registry() {
  static std::map<const StandinServer*, std::weak_ptr<NodeSim>> sims;
  return sims;
}

// Gives null both for a server that never registered and for one whose simulation is gone. Callers
// treat the two alike and do nothing.
std::shared_ptr<NodeSim> simOf(StandinServer& server) {
  auto it = registry().find(&server);
  return it == registry().end() ? nullptr : it->second.lock();
}

// ---------------------------------------------------------------- state

Json& NodeSim::devices() {
  // Puts back either key if it is missing or has the wrong type, so callers can index and append
  // without checking the shape of a stored document.
  Json& section = s_.state().section(kSection);
  if (!section["ports"].is_object()) section["ports"] = Json::object();
  if (!section["records"].is_array()) section["records"] = Json::array();
  return section["ports"];
}

Json& NodeSim::records() {
  // Called for its side effect: it makes sure "records" is an array before the reference is handed
  // out.
  devices();
  return s_.state().section(kSection)["records"];
}

Json& NodeSim::node(const std::string& port) {
  Json& ports = devices();
  // Indexing a port not seen before adds a null entry, which fails this test and is filled in
  // below. Even a plain read therefore creates and saves the node, and later commands find the
  // same key.
  if (!ports[port].is_object()) {
    const std::string pub = randomHex(16);
    Json n = Json::object();
    n["node_pub"] = pub;
    n["quarn_fw"] = "1.2.0";
    n["rnode_fw"] = "1.78";
    n["owner_pub"] = nullptr;
    // The epoch goes up by one on each new enrolment and on each rescue. Forgetting the radio
    // leaves it as it is, so it does not run backwards here.
    n["owner_epoch"] = 0;
    n["store_ok"] = true;
    n["factory_compat"] = true;
    n["configuration_allowed"] = false;
    // As if its button was pressed when it was plugged in.
    n["enroll_window_until_ms"] = now() + kEnrollWindowMs;
    n["radio"] = {{"frequency", 915000000}, {"bandwidth", 250000}, {"spreadingfactor", 8}, {"codingrate", 5},
                  {"txpower", 17},          {"airtime_limit_short", 0}, {"airtime_limit_long", 0},
                  {"radio_on", true},       {"model", 161}};
    // Only whether a passphrase is set is kept, not the passphrase itself.
    n["wifi"] = {{"supported", true}, {"mode", "off"}, {"ssid", nullptr}, {"channel", 6}, {"psk_set", false}};
    // pairing_until_ms is a deadline for internal use. btOf() turns it into the pairing_open flag
    // and removes it from what the client sees.
    n["bt"] = {{"supported", true}, {"bonds", 1}, {"window_s", 120}, {"enabled", true}, {"pairing_until_ms", 0}};
    n["name"] = {{"custom", nullptr}, {"default", "RNode " + pub.substr(pub.size() - 4)}};
    ports[port] = std::move(n);
    s_.state().save();
  }
  return devices()[port];
}

// Ownership is enough by itself, and configuration_allowed is enough by itself, whether the radio
// has no owner or a different one.
bool NodeSim::mayConfigure(const Json& n) {
  if (n.value("owner_pub", Json()).is_string()) return mine(n) || n.value("configuration_allowed", false);
  return n.value("configuration_allowed", false);
}

// Shared by read and rescue. It carries the quarn_node_state event name, which rescue replaces
// with its own.
Json NodeSim::identity(Json& n) {
  Json id = event("quarn_node_state");
  id["node_pub"] = n["node_pub"];
  id["quarn_fw"] = n["quarn_fw"];
  id["rnode_fw"] = n["rnode_fw"];
  // True for an owner of any profile, while "mine" below is true just for this one. A radio with
  // owner_enrolled set and mine unset belongs to someone else.
  id["owner_enrolled"] = n["owner_pub"].is_string();
  id["enroll_window_open"] = windowOpen(n);
  id["store_ok"] = n["store_ok"];
  id["mine"] = mine(n);
  id["factory_compat"] = n["factory_compat"];
  id["configuration_allowed"] = n["configuration_allowed"];
  id["recovery_message"] =
      n["store_ok"].get<bool>()
          ? Json()
          : Json("The radio's identity store cannot be read. Rescue makes a new identity; the radio then has no "
                 "owner.");
  id["owner_epoch"] = n["owner_epoch"];
  id["have_owner_key"] = mine(n);
  id["source"] = "usb";
  return id;
}

Json NodeSim::nameOf(const Json& n) {
  const Json& name = n["name"];
  // Stored, "custom" is the chosen name or null; in the answer it is a flag that says whether the
  // chosen name is in use.
  const bool custom = name["custom"].is_string();
  return {{"name", custom ? name["custom"] : name["default"]}, {"default", name["default"]}, {"custom", custom}};
}

// Works on a copy and derives state and address from the mode alone, as if the radio had settled.
// setWifi overrides both in its effective state while the radio is still joining.
Json NodeSim::wifiOf(const Json& n) {
  Json w = n["wifi"];
  const std::string mode = text(w, "mode");
  w["state"] = mode == "sta" ? "connected" : mode == "ap" ? "ap" : "off";
  w["ip"] = mode == "sta" ? "192.168.1.77" : mode == "ap" ? "192.168.4.1" : "0.0.0.0";
  return w;
}

Json NodeSim::btOf(Json& n) {
  Json b = n["bt"];
  const bool enabled = b.value("enabled", false);
  const bool pairing = enabled && now() < b.value("pairing_until_ms", std::int64_t{0});
  b.erase("pairing_until_ms");
  b["pairing_open"] = pairing;
  // The first match wins: off hides everything else, and an open pairing window hides existing
  // bonds. A new node is enabled with one bond and no window, so it reads "bonded"; after a debond
  // it reads "idle".
  b["state"] = !enabled ? "off" : pairing ? "pairing" : b.value("bonds", 0) > 0 ? "bonded" : "idle";
  return b;
}

Json NodeSim::record(const Json& n, const std::string& name) {
  return {{"node_pub", n["node_pub"]}, {"name", name}, {"owner_epoch", n["owner_epoch"]}, {"model", 161},
          {"fw", n["quarn_fw"]},       {"transport", "usb"}};
}

// ---------------------------------------------------------------- commands

void NodeSim::command(const char* action, const char* answer, Compute compute) {
  // The server owns the simulation through its handlers; its timers only
  // look it up.
  auto self = shared_from_this();
  // Timers get this weak pointer instead of self, so a pending command does not keep the
  // simulation alive.
  std::weak_ptr<NodeSim> weak = self;
  s_.registerHandler(action, [self, weak, action, answer, compute](StandinServer& s,
                                                                   const StandinRequest& r) -> std::optional<Json> {
    const std::string port = text(r.frame, "port");
    bool known = false;
    // The port must belong to an RNodeInterface row in the current list. A refusal here is
    // immediate: it does not take the row offline and does not use up a test control.
    for (const Json& row : s.state().section("network").value("interfaces", Json::array())) {
      known |= row.is_object() && row.value("type", "") == "RNodeInterface" && row.value("port", "") == port;
    }
    if (!known || !isSerialPath(port)) return nodeRefusal("No node radio answers on " + port + ".", 1, action);
    self->sessions_.insert(port);
    // Finished timers are cleared out when the next command starts, which keeps the list from
    // growing with each command.
    std::erase_if(self->timers_, [](const Timer& t) { return !t.active(); });
    self->timers_.push_back(Timer::oneShot(
        kCommandMs,
        [weak, r, port, action, answer, compute] {
          auto sim = weak.lock();
          if (!sim) return;
          // Erasing through the iterator removes one entry. Erasing by port would remove them all
          // and bring the row online while another command is still running.
          if (auto it = sim->sessions_.find(port); it != sim->sessions_.end()) sim->sessions_.erase(it);
          Json reply;
          if (sim->failNext) {
            reply = std::exchange(sim->failNext, std::nullopt).value();
            reply["action"] = action;
          } else if (std::exchange(sim->malformNext, false)) {
            reply = event(answer); // none of the keys a reader needs
          } else {
            reply = ((*sim).*compute)(port, r.frame);
          }
          // The command methods change the document without saving it themselves; this one save
          // covers them.
          sim->s_.state().save();
          sim->s_.reply(r, std::move(reply));
        },
        s.clock()));
    // No answer yet: the reply goes out from the timer through reply(), using the copied request.
    return std::nullopt;
  });
}

std::optional<Json> NodeSim::refusedConfiguration(const Json& n, const std::string& action) {
  // The store is checked before ownership, so an unreadable store gives code 7 even to a profile
  // that could not change the settings anyway.
  if (!n["store_ok"].get<bool>()) {
    return nodeRefusal("The radio's identity store cannot be read. Only a rescue is possible.", kCodeStoreUnreadable,
                       action);
  }
  if (!mayConfigure(n)) return nodeRefusal("Enrol as the radio's owner before changing its settings.", 3, action);
  return std::nullopt;
}

Json NodeSim::read(const std::string& port, const Json&) {
  Json& n = node(port);
  Json reply = identity(n);
  reply["radio"] = n["radio"];
  reply["wifi"] = wifiOf(n);
  reply["bt"] = btOf(n);
  reply["name"] = nameOf(n);
  return reply;
}

// Once the mode is accepted, the other fields are judged one by one: good ones are applied and bad
// ones are listed by tag. For mode "sta", a 40-byte SSID and channel 11, the mask is 1 + 8 = 9 and
// the tags are [1].
Json NodeSim::setWifi(const std::string& port, const Json& frame) {
  Json& n = node(port);
  if (auto refused = refusedConfiguration(n, "quarn_node_set_wifi")) return *refused;
  const std::string mode = text(frame, "mode");
  if (mode != "off" && mode != "sta" && mode != "ap") return nodeRefusal("Unknown Wi-Fi mode.", 2, "quarn_node_set_wifi");
  Json& wifi = n["wifi"];
  Json tags = Json::array();
  int mask = 1; // the mode is always taken
  // Has to be worked out before the mode is overwritten on the next line. Sending "sta" to a radio
  // already in that mode is not a new join and leaves nothing pending.
  const bool joining = mode == "sta" && wifi.value("mode", "") != "sta";
  wifi["mode"] = mode;
  if (frame.contains("ssid")) {
    // The SSID limit counts bytes while the passphrase limit below counts characters. Twenty
    // two-byte characters take 40 bytes and are refused.
    if (text(frame, "ssid").size() > 32) {
      tags.push_back(1);
    } else {
      wifi["ssid"] = text(frame, "ssid");
      mask |= 2;
    }
  }
  if (frame.contains("psk")) {
    const std::string psk = text(frame, "psk");
    // An empty passphrase is accepted and clears psk_set; lengths from 1 to 7 characters are
    // refused.
    if (!psk.empty() && charCount(psk) < 8) {
      tags.push_back(2);
    } else {
      wifi["psk_set"] = !psk.empty();
      mask |= 4;
    }
  }
  if (frame.contains("channel")) {
    const Json& channel = frame["channel"];
    if (!channel.is_number_integer() || channel.get<int>() < 1 || channel.get<int>() > 13) {
      tags.push_back(3);
    } else {
      wifi["channel"] = channel;
      mask |= 8;
    }
  }
  Json effective = wifiOf(n);
  // Just the effective state shows the joining step. The next read derives its state from the
  // stored mode and says "connected".
  if (joining) {
    effective["state"] = "connecting";
    effective["ip"] = "0.0.0.0";
  }
  return changed("quarn_node_wifi", "wifi", wifiOf(n), mask, joining, std::move(tags), std::move(effective));
}

Json NodeSim::setBluetooth(const std::string& port, const Json& frame) {
  Json& n = node(port);
  if (auto refused = refusedConfiguration(n, "quarn_node_set_bt")) return *refused;
  Json& bt = n["bt"];
  Json tags = Json::array();
  int mask = 0;
  bool pending = false;
  // Handled before pairing, so a window sent in the same frame already applies. With window_s 300
  // and pairing true, pairing closes 300 × 1000 = 300000 ms from now.
  if (frame.contains("window_s")) {
    const Json& w = frame["window_s"];
    if (!w.is_number_integer() || w.get<int>() < 10 || w.get<int>() > 600) {
      tags.push_back(4);
    } else {
      bt["window_s"] = w;
      mask |= 4;
    }
  }
  if (frame.contains("enabled") && frame["enabled"].is_boolean()) {
    // Compared before the new value is stored; otherwise the two would match and nothing would
    // ever be pending.
    pending = bt.value("enabled", false) != frame["enabled"].get<bool>();
    bt["enabled"] = frame["enabled"];
    mask |= 1;
  }
  if (frame.value("debond", false) == true) {
    bt["bonds"] = 0;
    mask |= 8;
  }
  if (frame.contains("pairing") && frame["pairing"].is_boolean()) {
    // Zero lies in the past, so it closes pairing at once. Pairing can be requested while
    // Bluetooth is off, but btOf() shows it open only when Bluetooth is enabled.
    bt["pairing_until_ms"] = frame["pairing"].get<bool>() ? now() + bt.value("window_s", 120) * 1000 : 0;
    mask |= 2;
  }
  Json effective = btOf(n);
  if (pending) effective["state"] = bt.value("enabled", false) ? "starting" : "stopping";
  return changed("quarn_node_bt", "bt", btOf(n), mask, pending, std::move(tags), std::move(effective));
}

Json NodeSim::setName(const std::string& port, const Json& frame) {
  Json& n = node(port);
  if (auto refused = refusedConfiguration(n, "quarn_node_set_name")) return *refused;
  const std::string name = trimWhiteSpace(text(frame, "name"));
  if (name.size() > 32) return nodeRefusal("Radio names are 32 bytes or fewer.", 2, "quarn_node_set_name");
  // The length is checked after trimming, in bytes. A name with nothing left after trimming stores
  // null, which brings the default name back.
  n["name"]["custom"] = name.empty() ? Json() : Json(name);
  Json reply = event("quarn_node_name");
  reply["name"] = nameOf(n);
  return reply;
}

Json NodeSim::enroll(const std::string& port, const Json& frame) {
  Json& n = node(port);
  if (!n["store_ok"].get<bool>()) {
    return nodeRefusal("The radio's identity store cannot be read. Only a rescue is possible.", kCodeStoreUnreadable,
                       "quarn_node_enroll");
  }
  // The key is optional here. When it is sent, it must match, so a client cannot enrol a radio
  // whose identity changed after it was read.
  if (frame.contains("node_pub") && frame["node_pub"] != n["node_pub"]) {
    return nodeRefusal("This radio's key changed since it was read. Read it again.", 5, "quarn_node_enroll");
  }
  // The present owner may enrol again without an open window. That refreshes the record and leaves
  // the owner, the epoch and the window untouched.
  const bool already = mine(n);
  if (!already && n["owner_pub"].is_string()) {
    return nodeRefusal("This radio already has another owner.", 6, "quarn_node_enroll");
  }
  if (!already && !windowOpen(n)) {
    return nodeRefusal("Press the radio's button to open its enrolment window, then try again.", 4,
                       "quarn_node_enroll");
  }
  const std::string name = trimWhiteSpace(text(frame, "name"));
  if (!already) {
    n["owner_pub"] = profile();
    n["owner_epoch"] = n["owner_epoch"].get<std::int64_t>() + 1;
    // One window serves one enrolment: it closes as soon as an owner is taken.
    n["enroll_window_until_ms"] = 0;
  }
  Json rec = record(n, name.empty() ? text(nameOf(n), "name") : name);
  // Removing the row with this key first keeps one record per radio when the owner enrols again.
  eraseRows(records(), "node_pub", text(n, "node_pub"));
  records().push_back(rec);
  Json reply = event("quarn_node_enrolled");
  reply["node"] = rec;
  reply["owner_pub"] = profile();
  reply["already"] = already;
  reply["radio"] = node(port)["radio"];
  return reply;
}

Json NodeSim::rescue(const std::string& port, const Json& frame) {
  Json& n = node(port);
  if (frame["node_pub"] != n["node_pub"]) {
    return nodeRefusal("This radio's key changed since it was read. Read it again.", 5, "quarn_node_rescue");
  }
  // Must come before the key is replaced below, because the record is found by the old key.
  eraseRows(records(), "node_pub", text(node(port), "node_pub"));
  Json& fresh = node(port);
  fresh["node_pub"] = randomHex(16);
  fresh["store_ok"] = true;
  fresh["owner_pub"] = nullptr;
  // Counts on from the old value instead of restarting, although the identity is new. Rescue does
  // not touch the enrolment window, so a new owner needs one that is open.
  fresh["owner_epoch"] = fresh["owner_epoch"].get<std::int64_t>() + 1;
  Json reply = identity(fresh);
  reply["event"] = "quarn_node_rescued";
  return reply;
}

Json NodeSim::forget(const std::string& port, const Json&) {
  Json& n = node(port);
  if (!mine(n)) return nodeRefusal("This profile does not own this radio.", 6, "quarn_node_forget");
  const std::string pub = text(n, "node_pub");
  n["owner_pub"] = nullptr;
  eraseRows(records(), "node_pub", pub);
  Json reply = event("quarn_node_forgotten");
  reply["ok"] = true;
  reply["node_pub"] = pub;
  reply["nodes"] = records();
  return reply;
}

void NodeSim::registerAll() {
  // The second name is used for the malformed test reply alone; the methods set the event name of
  // their real answers themselves.
  command("quarn_node_get", "quarn_node_state", &NodeSim::read);
  command("quarn_node_set_wifi", "quarn_node_wifi", &NodeSim::setWifi);
  command("quarn_node_set_bt", "quarn_node_bt", &NodeSim::setBluetooth);
  command("quarn_node_set_name", "quarn_node_name", &NodeSim::setName);
  command("quarn_node_enroll", "quarn_node_enrolled", &NodeSim::enroll);
  command("quarn_node_rescue", "quarn_node_rescued", &NodeSim::rescue);
  command("quarn_node_forget", "quarn_node_forgotten", &NodeSim::forget);
}

// ---------------------------------------------------------------- status rows

void NodeSim::decorate(Json& rows) {
  // Finishes a seeding that had to wait for the interface list. The rows are then read again, so
  // the new radios appear in this same status answer.
  if (wantRadios_ && !s_.state().section(kSection).value("seeded", false)) {
    seedRadios();
    rows = s_.state().section("network").value("interfaces", rows);
  }
  const double secs = static_cast<double>(now()) / 1000.0;
  for (Json& row : rows) {
    if (!row.is_object() || row.value("type", "") != "RNodeInterface") continue;
    const std::string port = text(row, "port");
    if (sessions_.contains(port)) row["online"] = false;
    // Offline rows get no signal figures, and their counters stand still.
    if (!row.value("online", false)) continue;
    Telemetry& t = telemetry_[port];
    ++t.ticks;
    // Adds 2, 3, 1 in turn, so rx goes 120, 122, 125, 126, while tx grows on odd ticks: 48, 49,
    // 49, 50. The figures move but are the same in each run.
    t.rx += 1 + t.ticks % 3;
    t.tx += t.ticks % 2;
    const double phase = static_cast<double>(t.ticks) / 5.0;
    // A slow wave between -100 and -84, rounded to one decimal. On tick 1 the phase is 0.2, which
    // gives -90.4 here and 9.4 for the signal-to-noise ratio.
    const double rssi = std::round((-92.0 + 8.0 * std::sin(phase)) * 10) / 10;
    const double snr = std::round((6.5 + 3.0 * std::cos(phase)) * 10) / 10;
    row["rssi"] = rssi;
    row["snr"] = snr;
    if (!row.contains("node")) continue;
    Json limits = {{"short", 0}, {"long", 0}};
    // Looks the port up without node(), so that a status request does not create a node for a
    // radio no command has touched.
    const Json& ports = devices();
    if (ports.contains(port) && ports[port].contains("radio")) {
      const Json& radio = ports[port]["radio"];
      limits = {{"short", radio.value("airtime_limit_short", 0)}, {"long", radio.value("airtime_limit_long", 0)}};
    }
    // Falls half a point per tick and starts again after 180 ticks: 76 on tick 40, and 96 again on
    // tick 180.
    const double percent = std::max(5.0, 96.0 - static_cast<double>(t.ticks % 180) / 2.0);
    row["telemetry"] = {
        {"battery", {{"state", t.ticks % 180 < 150 ? "discharging" : "charging"}, {"percent", std::round(percent)}}},
        {"temperature_c", std::round((31.0 + 2.5 * std::sin(phase / 3)) * 10) / 10},
        {"rssi", rssi},
        {"snr", snr},
        {"quality", snr > 5 ? "good" : "fair"},
        {"last_packet_at", secs - static_cast<double>(t.ticks % 9)},
        {"airtime", {{"short", std::round(std::abs(std::sin(phase)) * 40) / 10}, {"long", 0.6}}},
        {"airtime_limit", limits},
        {"channel_load", {{"short", std::round(std::abs(std::cos(phase)) * 120) / 10}, {"long", 3.4}}},
        {"packets", {{"rx", t.rx}, {"tx", t.tx}}},
    };
  }
}

// The radios join the interface list the status map keeps; until that
// list exists (the first status request makes it) they wait.
void NodeSim::seedRadios() {
  // Set before the early returns, so that the wish survives when there is no list to add to yet.
  wantRadios_ = true;
  // The flag is stored with the state, so a restart does not add the radios a second time.
  if (s_.state().section(kSection).value("seeded", false)) return;
  Json& network = s_.state().section("network");
  if (!network.contains("interfaces") || !network["interfaces"].is_array()) return;
  const auto radio = [](const char* name, const char* port) {
    return Json{{"name", name},      {"type", "RNodeInterface"}, {"online", true},
                {"peers", 2},        {"mode", "full"},           {"bitrate_str", "3.13 kbps"},
                {"port", port},      {"background", "keep"},     {"background_auto_keeps", true},
                {"enabled", true},   {"is_disabled", false}};
  };
  Json usb = radio("LoRa radio", "/dev/ttyUSB0");
  // Just this radio has a "node" object, so it is the one that gets the full telemetry. The roof
  // radio shows signal figures alone.
  usb["node"] = {{"detected", true}, {"firmware", "1.78"}, {"platform", "sim"}};
  network["interfaces"].push_back(std::move(usb));
  network["interfaces"].push_back(radio("Roof radio", "tcp://rnode.local"));
  s_.state().section(kSection)["seeded"] = true;
  s_.state().save();
  for (const char* port : {"/dev/ttyUSB0", "tcp://rnode.local"}) {
    Json config = {{"name", std::string(port).starts_with("/dev/") ? "LoRa radio" : "Roof radio"},
                   {"type", "RNodeInterface"},
                   {"port", port},
                   {"frequency", "915000000"},
                   {"bandwidth", "250000"},
                   {"spreadingfactor", "8"},
                   {"codingrate", "5"},
                   {"txpower", "17"}};
    storeInterfaceConfig(s_, config);
  }
}

} // namespace

void registerNodeHandlers(StandinServer& server) {
  auto sim = std::make_shared<NodeSim>(server);
  sim->registerAll();
  auto& sims = registry();
  // Clears entries of servers that are gone before adding this one. A new server at a reused
  // address simply replaces the old entry.
  std::erase_if(sims, [](const auto& entry) { return entry.second.expired(); });
  sims[&server] = sim;
}

void seedRadios(StandinServer& server) {
  if (auto sim = simOf(server)) sim->seedRadios();
}

void decorateRadioRows(StandinServer& server, Json& rows) {
  if (auto sim = simOf(server)) sim->decorate(rows);
}

void openNodeEnrollmentWindow(StandinServer& server, const std::string& port) {
  auto sim = simOf(server);
  if (!sim) return;
  // Creates the node if the port has none, and replaces any earlier deadline, so the window runs a
  // full 60 s from this call.
  sim->node(port)["enroll_window_until_ms"] = server.clock().wallMs() + kEnrollWindowMs;
  server.state().save();
}

void setNodeStoreReadable(StandinServer& server, const std::string& port, bool readable) {
  auto sim = simOf(server);
  if (!sim) return;
  sim->node(port)["store_ok"] = readable;
  server.state().save();
}

void failNextNodeCommand(StandinServer& server, const std::string& error, int code) {
  if (auto sim = simOf(server)) {
    // No action is set here, because the command that will fail is not known yet; command() adds
    // it when the reply is used.
    Json reply = event("error");
    reply["error"] = error;
    reply["code"] = code;
    sim->failNext = std::move(reply);
  }
}

void malformNextNodeReply(StandinServer& server) {
  if (auto sim = simOf(server)) sim->malformNext = true;
}

} // namespace quarn::standin
