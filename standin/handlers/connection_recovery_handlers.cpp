// The saved network configuration as text, and the recovery requests over
// it: "inspect_network_config", "repair_network_config",
// "reset_network_config". The scenarios "config_unreadable",
// "config_unstartable" and "config_too_large" start the back end with a
// configuration it cannot load or cannot start networking with; a repair
// or reset holds ("repaired"/"reset") until the next start, which then runs
// the repaired or default configuration.
//
// Also interfaces that failed to start ("interface_errors"), with
// "retry_interface", and the radio scan.
#include <map>
#include <vector>
#include <memory>

#include <glib.h>

#include "lib/utils/clock.hpp"
#include "lib/utils/paths.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"

namespace quarn::standin {
namespace {

// Counted in bytes, inclusive: a text of exactly 262144 bytes is still editable. Inspection and
// repair share this limit, so a repair cannot store a text that inspection would then refuse to
// show.
constexpr std::size_t kEditableLimit = 256 * 1024;
constexpr const char* kSection = "network_config";
constexpr const char* kMissingDevice = "/dev/ttyUSB7";

const char* kDefaultConfig = R"([reticulum]
  enable_transport = False
  share_instance = Yes

[logging]
  loglevel = 4

[interfaces]
  [[Default Interface]]
    type = AutoInterface
    enabled = Yes

  [[Backbone Link]]
    type = TCPClientInterface
    enabled = No
    target_host = node.example
    target_port = 4242
)";

// SHA-256 as lowercase hex. Inspection hands it out and repair compares against it, so both must
// hash the stored text byte for byte. The length is passed explicitly, so hashing does not stop at
// an embedded zero byte.
std::string digest(const std::string& text) {
  gchar* d = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), static_cast<gssize>(text.size()));
  std::string out(d);
  // GLib allocates the string, so it is copied first and then released with GLib's own function.
  g_free(d);
  return out;
}

// One line that is neither blank, a comment, a section nor "key = value";
// its 1-based number, or 0.
std::size_t firstBadLine(const std::string& text) {
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      line = line.substr(first);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      const bool comment = line[0] == '#';
      // Something besides brackets is required, so "[]" is not a section. As it has no equals sign
      // either, it is reported as bad.
      const bool section = line.front() == '[' && line.back() == ']' && line.find_first_not_of("[]") != std::string::npos;
      const auto eq = line.find('=');
      // The key must not be empty but the value may be: "port =" passes and "= 4242" does not.
      // Text that starts with a bracket cannot count as a setting even if it contains an equals
      // sign.
      const bool setting = eq != std::string::npos && eq > 0 && line[0] != '[' && line[0] != '=';
      if (!comment && !section && !setting) return number;
    }
    // The last piece has no newline after it. Stopping here also ends the loop for text that
    // finishes with a newline, where the final piece is empty.
    if (end == text.size()) break;
    start = end + 1;
  }
  return 0;
}

bool recoveryScenario(const StandinServer& s) {
  const std::string& n = s.scenario();
  return n == "config_unreadable" || n == "config_unstartable" || n == "config_too_large";
}

// What lives only as long as this server: owned by its handlers, so its
// timers end with the server.
struct Runtime {
  std::vector<Timer> timers;
  bool started = false;
  bool machinePorts = false;
  bool seedFailures = false;
  std::optional<std::string> scanError;
};

// Weak pointers keep this map from prolonging a runtime's life; the owner is the handler that
// captured it, or the spares list.
std::map<const StandinServer*, std::weak_ptr<Runtime>>& runtimes() {
  static std::map<const StandinServer*, std::weak_ptr<Runtime>> all;
  return all;
}

// The server's runtime; a stand-in made without this module gets a spare.
std::shared_ptr<Runtime> runtimeOf(const StandinServer& s) {
  // An absent entry and an expired one both lock to null, so both lead to a spare. Spares stay in
  // a static list, which lets later calls for the same server find the same one.
  auto rt = runtimes()[&s].lock();
  if (!rt) {
    static std::vector<std::shared_ptr<Runtime>> spares;
    spares.push_back(std::make_shared<Runtime>());
    rt = spares.back();
    runtimes()[&s] = rt;
  }
  return rt;
}

// The configuration section, taken through this start of the back end once:
// a repair or reset of the last run is now the configuration in use.
Json& config(StandinServer& s) {
  // The scenario shapes the text only when none is stored. A repaired or default text therefore
  // stays in place on later starts, even though the scenario name is unchanged.
  Json& sec = s.state().section(kSection);
  if (!sec.contains("text")) {
    std::string text = kDefaultConfig;
    if (s.scenario() == "config_unreadable") {
      text += "    outgoing\n";
    } else if (s.scenario() == "config_unstartable") {
      text += "\n  [[Serial modem]]\n    type = SerialInterface\n    enabled = Yes\n    port = " +
              std::string(kMissingDevice) + "\n    speed = 9600\n";
    } else if (s.scenario() == "config_too_large") {
      // The padding alone equals the limit, so with the default text in front the total is sure to
      // exceed it. It is written as a comment, so size is the sole obstacle.
      text += "\n# " + std::string(kEditableLimit, '-') + "\n";
    }
    sec["text"] = text;
  }
  const auto rt = runtimeOf(s);
  // The first call in a run promotes a pending change left by an earlier run. Repair and reset
  // call this function before they set "pending", so their own change is not promoted until the
  // next start. Setting "pending" first would make recovery look finished at once.
  if (!rt->started) {
    rt->started = true;
    if (sec.contains("pending")) {
      sec.erase("pending");
      sec["resolved"] = true;
    }
  }
  s.state().save();
  return sec;
}

// A pending repair or reset still counts as active, because "resolved" is set only at the next
// start. The scenario is tested first, so an ordinary run does not create the configuration
// section just by asking for status.
bool recoveryActive(StandinServer& s) {
  if (!recoveryScenario(s)) return false;
  return !config(s).value("resolved", false);
}

Json issue(const std::string& name, const std::string& message) {
  Json i = Json::object();
  i["name"] = name;
  i["message"] = message;
  return i;
}

// ---------------------------------------------------------------- failures

Json& failures(StandinServer& s) { return seeded(s, "interface_failures", "entries", Json::object()); }

// Creates the two sections this module reads together, so that references
// taken afterwards stay valid (adding a section moves the others).
void ensureSections(StandinServer& s) {
  failures(s);
  s.state().section("network");
}

// The pointer leads into the stored array, so it must not be kept across adding or removing rows.
// Null means that there is no interface list or no row with that name.
Json* findRow(StandinServer& s, const std::string& name) {
  Json& net = s.state().section("network");
  if (!net.contains("interfaces") || !net["interfaces"].is_array()) return nullptr;
  for (Json& row : net["interfaces"]) {
    if (row.is_object() && row.value("name", "") == name) return &row;
  }
  return nullptr;
}

// Adds the serial modem whose device is missing, once per home. Sections
// are looked up again after each insertion: adding a section moves the
// others.
void addFailedModem(StandinServer& s) {
  // The flag is stored in the state, not in the runtime, so a modem that was removed is not added
  // again.
  if (s.state().section("interface_failures").value("seeded", false)) return;
  s.state().section("interface_failures")["seeded"] = true;
  Json row = Json::object();
  row["name"] = "Serial modem";
  row["type"] = "SerialInterface";
  row["online"] = false;
  row["peers"] = 0;
  row["port"] = kMissingDevice;
  row["bitrate_str"] = "9.60 kbps";
  row["background"] = "auto";
  row["enabled"] = true;
  row["is_disabled"] = false;
  Json entry = Json::object();
  entry["message"] = std::string("The serial device ") + kMissingDevice + " does not exist.";
  entry["retries"] = 0;
  ensureSections(s);
  failures(s)["Serial modem"] = std::move(entry);
  Json& net = s.state().section("network");
  if (!net.contains("interfaces")) return;
  net["interfaces"].push_back(std::move(row));
  s.state().save();
}

} // namespace

void decorateRecoveryStatus(StandinServer& s, Json& reply) {
  // Neighbours come and go on the local network: 0 to 3 over a minute.
  if (reply.contains("interfaces") && reply["interfaces"].is_array()) {
    // The count changes every 15 seconds: 45,000 ms gives 3 and 60,000 ms gives 0 again. It is
    // written to the reply's rows alone, leaving the stored ones as they are.
    const std::int64_t nearby = (s.clock().wallMs() / 15'000) % 4;
    for (Json& row : reply["interfaces"]) {
      if (row.is_object() && row.value("type", "") == "AutoInterface" && row.value("online", false)) row["peers"] = nearby;
    }
  }
  // Catches up when failures were requested before the network had an interface list. The reply
  // was filled before this call, so the new row has to be copied into it as well.
  if (const auto rt = runtimeOf(s); rt->seedFailures &&
                                      !s.state().section("interface_failures").value("seeded", false)) {
    addFailedModem(s);
    if (reply.contains("interfaces") && reply["interfaces"].is_array()) {
      if (const Json* row = findRow(s, "Serial modem")) reply["interfaces"].push_back(*row);
    }
  }
  // Failed interfaces: listed while they exist and stay switched on.
  ensureSections(s);
  Json errors = Json::array();
  Json& failed = failures(s);
  // Erasing yields the next iterator, so the loop advances by itself only when an entry is kept.
  // An entry whose row is gone is dropped; one that is merely switched off stays and is listed
  // again once switched on.
  for (auto it = failed.begin(); it != failed.end();) {
    const Json* row = findRow(s, it.key());
    if (!row) {
      it = failed.erase(it);
      continue;
    }
    const bool on = row->value("enabled", false) && !row->value("is_disabled", false);
    if (on) errors.push_back(issue(it.key(), it.value().value("message", "")));
    ++it;
  }
  reply["interface_errors"] = std::move(errors);

  // This may create the configuration section and so move the others. It has to come after the
  // last use of the failures reference above.
  if (!recoveryActive(s)) return;
  const Json& sec = config(s);
  Json rec = Json::object();
  Json issues = Json::array();
  if (s.scenario() == "config_unstartable") {
    rec["reason"] = "network_start_failed";
    issues.push_back(issue("Serial modem", std::string("The serial device ") + kMissingDevice + " does not exist."));
    Json startup = Json::object();
    startup["reason"] = "network_start_failed";
    reply["startup_recovery"] = std::move(startup);
  } else {
    // Unreadable and oversized settings share one reason; just the message tells them apart.
    // Neither sets "startup_recovery", which belongs to the failed network start.
    rec["reason"] = "config_unreadable";
    issues.push_back(issue("Saved settings", s.scenario() == "config_too_large"
                                                 ? "The saved settings are larger than Quarn can read."
                                                 : "A line of the saved settings is not a setting."));
  }
  rec["issues"] = std::move(issues);
  // "pending" holds a single value, so at most one of these two is true, and both are false until
  // the user acts.
  rec["reset"] = sec.value("pending", "") == "reset";
  rec["repaired"] = sec.value("pending", "") == "repaired";
  reply["config_recovery"] = std::move(rec);
}

void seedInterfaceFailures(StandinServer& s) {
  // The flag is set even when the modem can be added right away; the stored "seeded" mark stops
  // the status path from adding it twice.
  runtimeOf(s)->seedFailures = true;
  if (s.state().section("network").contains("interfaces")) addFailedModem(s);
}

void registerConnectionRecoveryHandlers(StandinServer& server) {
  const auto owned = std::make_shared<Runtime>();
  // Replaces whatever entry this address had. Options such as the scan error must be set after
  // registration, or they land on a spare that is no longer looked up.
  runtimes()[&server] = owned;

  // This handler holds the runtime: it lives as long as the server.
  server.registerHandler("inspect_network_config", [owned](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    const Json& sec = config(s);
    const std::string text = sec.value("text", "");
    Json reply = event("network_config_inspected");
    if (text.size() > kEditableLimit) {
      reply["editable"] = false;
      reply["reason"] = "too_large";
      return reply;
    }
    reply["editable"] = true;
    reply["text"] = text;
    reply["sha256"] = digest(text);
    // A bad line is reported beside the text instead of refusing it, so the user can open the
    // settings and correct that line.
    if (const std::size_t bad = firstBadLine(text)) {
      reply["problem"] = "Line " + std::to_string(bad) + " is not a section or a \"key = value\" setting.";
    }
    return reply;
  });

  server.registerHandler("repair_network_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    Json& sec = config(s);
    const auto text = r.frame.find("text");
    if (text == r.frame.end() || !text->is_string() || !json::isTrue(r.frame, "confirm")) {
      return refusal("Expected text, sha256 and confirm", "invalid_request");
    }
    // Guards against overwriting a newer text. After one successful repair the stored digest
    // differs, so a second repair sent with the old digest is refused unless the text was
    // unchanged.
    if (json::text(r.frame, "sha256") != digest(sec.value("text", ""))) {
      return refusal("The saved settings changed since they were opened.", "stale_config");
    }
    const std::string edited = text->get<std::string>();
    if (edited.size() > kEditableLimit) return refusal("The settings are too large.", "too_large");
    if (const std::size_t bad = firstBadLine(edited)) {
      return refusal("Line " + std::to_string(bad) + " is not a section or a \"key = value\" setting.",
                     "invalid_config");
    }
    // Must precede the assignment below, or the old text is lost. It holds the text before the
    // latest change, so a second repair replaces it with the first edit.
    sec["original"] = sec["text"];
    sec["text"] = edited;
    sec["pending"] = "repaired";
    s.state().save();
    return event("network_config_repaired");
  });

  server.registerHandler("reset_network_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // No digest is asked for, since the current text is discarded whatever it says. A reset after
    // a repair in the same run also replaces the pending mark.
    if (!json::isTrue(r.frame, "confirm")) return refusal("Expected confirm", "invalid_request");
    Json& sec = config(s);
    sec["original"] = sec["text"];
    sec["text"] = kDefaultConfig;
    sec["pending"] = "reset";
    s.state().save();
    return event("network_config_reset");
  });

  // The first retry of a failed interface fails again with a note; the next
  // one starts it.
  server.registerHandler("retry_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = json::text(r.frame, "name");
    ensureSections(s);
    Json& failed = failures(s);
    Json* row = findRow(s, name);
    if (!row) return refusal("No connection is named \"" + name + "\".", "unknown_interface");
    Json reply = event("interface_retried");
    reply["name"] = name;
    // A known row without a failure entry is answered as running and nothing is stored.
    if (!failed.contains(name)) {
      reply["note"] = name + " is running.";
      return reply;
    }
    Json& entry = failed[name];
    const int retries = entry.value("retries", 0);
    if (retries == 0) {
      entry["retries"] = 1;
      reply["note"] = name + " still could not start. Check that the device is plugged in, then retry.";
    } else {
      // Removing the entry is what takes the interface out of "interface_errors" and makes further
      // retries report it as running. The entry reference is dead from here on.
      failed.erase(name);
      (*row)["online"] = true;
      reply["note"] = name + " started.";
    }
    s.state().save();
    return reply;
  });

  // The machine's own serial radios (listed, never opened), two simulated
  // radios and one over Bluetooth.
  server.registerHandler("scan_all_radios", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    const auto rt = runtimeOf(s);
    if (rt->scanError) return refusal(*rt->scanError, "scan_failed");
    Json radios = Json::array();
    // A null hardware name or description leaves its key out of the radio instead of sending an
    // empty value.
    auto add = [&](const std::string& port, const char* hardware, const char* description, const char* connection) {
      Json radio = Json::object();
      radio["port"] = port;
      if (hardware) radio["hardware_name"] = hardware;
      if (description) radio["description"] = description;
      radio["connection"] = connection;
      radios.push_back(std::move(radio));
    };
    if (rt->machinePorts) {
      // The directory is read once per prefix, which lists the ttyUSB names before the ttyACM
      // ones. If it cannot be opened, the simulated radios are still returned.
      for (const char* pattern : {"ttyUSB", "ttyACM"}) {
        GDir* dir = g_dir_open("/dev", 0, nullptr);
        if (!dir) break;
        while (const gchar* entry = g_dir_read_name(dir)) {
          if (g_str_has_prefix(entry, pattern)) add(std::string("/dev/") + entry, nullptr, "USB serial device", "usb");
        }
        g_dir_close(dir);
      }
    }
    add("/dev/ttyUSB0", "RNode LoRa v2.1", "LoRa radio", "usb");
    add("/dev/ttyACM3", nullptr, "Heltec LoRa 32", "usb");
    add("AA:BB:CC:DD:EE:01", "RNode 7A2F", nullptr, "ble");
    Json reply = event("radios");
    reply["radios"] = std::move(radios);
    return reply;
  });
}

// Passing no value clears the error, and the next scan lists radios again.
void setRadioScanError(StandinServer& server, std::optional<std::string> error) {
  runtimeOf(server)->scanError = std::move(error);
}

void listMachineSerialPorts(StandinServer& server) { runtimeOf(server)->machinePorts = true; }

void pushConfigurationReapplied(StandinServer& server, std::int64_t delayMs) {
  const auto rt = runtimeOf(server);
  // The timer is stored inside the runtime, so capturing a shared pointer would make the two keep
  // each other alive. The weak one also tells the callback whether the raw server pointer may
  // still be used.
  std::weak_ptr<Runtime> weak = rt;
  StandinServer* s = &server;
  // Finished timers are dropped on each call, which keeps the list from growing with every push.
  std::erase_if(rt->timers, [](const Timer& t) { return !t.active(); });
  rt->timers.push_back(Timer::oneShot(
      delayMs,
      [weak, s] {
        if (weak.expired()) return; // the server has gone
        Json e = event("configuration_reapplied");
        Json& activation = s->state().section("activation");
        e["pending_settings"] = activation.value("pending_settings", Json::array());
        e["interfaces_pending"] = activation.value("interfaces_pending", Json::array());
        const Json until = activation.value("settling_until_ms", Json());
        // Settling holds while the flag is set or the deadline is still ahead. With a deadline of
        // 10,000 it is true at 9,999 and false at 10,000; a missing deadline reads as null and is
        // ignored.
        e["interfaces_settling"] = activation.value("interfaces_settling", false) ||
                                   (until.is_number_integer() && s->clock().wallMs() < until.get<std::int64_t>());
        s->pushEvent(std::move(e));
      },
      server.clock()));
}

} // namespace quarn::standin
