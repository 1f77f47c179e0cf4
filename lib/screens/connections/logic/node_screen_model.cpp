/*
 * Prepares the texts of a radio's own screen from its row in the status map, and keeps that screen
 * alive while a USB settings session holds the radio. currentRow() finds the row or falls back to
 * the last one seen, sessionFlag() tells whether the session applies to it, and nodeBodyView()
 * turns row and flag into sections. Readings that are absent or of the wrong type become a dash or
 * a fallback text instead of an error.
 */
#include "lib/screens/connections/logic/node_screen_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_status_model.hpp"

namespace quarn {
namespace {

// A reading of the wrong kind counts as not reported.
const Json& objectAt(const Json& map, const char* key) {
  // Static because a reference is returned: the empty object must outlive the call. Otherwise the
  // reference points into the given map, which has to stay alive while it is used.
  static const Json empty = Json::object();
  if (!map.is_object()) return empty;
  auto it = map.find(key);
  return it != map.end() && it->is_object() ? *it : empty;
}

// Treats a JSON null like a missing key, so callers have a single case for "not reported".
const Json* present(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  // strtod skips leading white space by itself, so " 5" has to be refused beforehand.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole string must be consumed, which refuses "12abc", and the finite test refuses "inf"
  // and "nan", which strtod accepts.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

} // namespace

// Returns a copy, so the row stays usable after the status map is replaced. If names repeat, the
// first match wins.
std::optional<Json> nodeInterfaceNamed(const Json* status, const std::string& name) {
  if (!status || !status->is_object()) return std::nullopt;
  const Json* list = json::optArray(*status, "interfaces");
  if (!list) return std::nullopt;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    auto it = e.find("name");
    if (it != e.end() && it->is_string() && it->get<std::string>() == name) return e;
  }
  return std::nullopt;
}

// Takes the time of the event in seconds and the present in milliseconds. With 100 and 190000 the
// difference is 90000 ms, so 90 s, shown as "1 min ago"; divisions round down.
std::string formatAge(const Json* seconds, std::int64_t nowMs) {
  if (!seconds || !seconds->is_number()) return "\u2014";
  const double ms = std::round(seconds->get<double>() * 1000.0);
  // Beyond what a date can hold there is no age to tell.
  if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return "\u2014";
  const double d = static_cast<double>(nowMs) - ms;
  // A time slightly or far in the future gives a negative difference and also reads "just now".
  if (d < 5000) return "just now";
  const auto s = static_cast<std::int64_t>(d / 1000);
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " d ago";
}

std::string _pct(const Json* value) {
  if (!value || value->is_null()) return "\u2014";
  const std::optional<double> v = numberOf(*value);
  if (!v) return "\u2014";
  std::string text;
  // Whole numbers skip the decimal form; the bound keeps the cast to a 64-bit integer in range.
  if (*v == std::trunc(*v) && std::fabs(*v) < 1e15) {
    text = std::to_string(static_cast<std::int64_t>(*v));
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", *v);
    text = buf;
    while (!text.empty() && text.back() == '0') text.pop_back();
    // Trailing zeros go first and then a bare point: 12.5 is printed as "12.50" and becomes
    // "12.5".
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A small negative such as -0.001 rounds to "-0.00" and is trimmed to "-0".
    if (text == "-0") text = "0";
  }
  return text + " %";
}

// No value means no limit here, whereas _pct() alone would show a dash.
std::string _limit(const Json* value) {
  if (!value || value->is_null()) return "no limit";
  return "limit " + _pct(value);
}

// Settings are offered for an RNode on a plain device path; a port with "://" is a network address
// and is refused.
bool _settingsAvailable(const Json& row) {
  if (valueText(row, "type") != "RNodeInterface") return false;
  auto it = row.find("port");
  if (it == row.end() || !it->is_string()) return false;
  const std::string port = it->get<std::string>();
  return !port.empty() && port.find("://") == std::string::npos;
}

// A session overrides the row's own online value, so the radio reads as offline even if the row
// still says otherwise.
NodeBodyView nodeBodyView(const Json& row, std::int64_t nowMs, bool session) {
  NodeBodyView v;
  const Json& node = objectAt(row, "node");
  const Json& tele = objectAt(row, "telemetry");
  v.online = !session && json::isTrue(row, "online");
  if (session) {
    v.statusText = "Offline \u00b7 USB settings session";
  } else if (v.online) {
    v.statusText = json::isTrue(node, "detected") ? "Online \u00b7 radio answered" : "Online \u00b7 waiting for the radio";
  } else {
    v.statusText = "Offline";
  }

  std::vector<std::string> parts;
  if (present(node, "firmware")) parts.push_back("RNode firmware " + valueText(node, "firmware"));
  if (present(node, "platform")) parts.push_back(upper(valueText(node, "platform")));
  if (present(row, "port")) parts.push_back(valueText(row, "port"));
  for (std::size_t i = 0; i < parts.size(); ++i) v.identityLine += (i ? " \u00b7 " : "") + parts[i];
  if (parts.empty()) v.identityLine = "No handshake yet";

  NodeSection power{"POWER", {}};
  const Json* battery = present(tele, "battery");
  const std::string batteryLine = battery ? batteryText(*battery) : std::string();
  if (!batteryLine.empty()) power.rows.push_back({"Battery", batteryLine});
  if (present(tele, "temperature_c")) power.rows.push_back({"Temperature", valueText(tele, "temperature_c") + " \u00b0C"});
  // Keeps the section from being empty when neither battery nor temperature is known.
  if (power.rows.empty()) power.rows.push_back({"Battery", "Not reported by this radio"});
  v.sections.push_back(std::move(power));

  NodeSection link{"LINK", {}};
  link.rows.push_back({"Last packet", formatAge(present(tele, "last_packet_at"), nowMs)});
  const auto reading = [&](const char* key, const char* unit) {
    // The telemetry reading is preferred and the row's own value is the fallback; with neither, a
    // dash is shown.
    const Json& from = present(tele, key) ? tele : row;
    return present(from, key) ? valueText(from, key) + unit : std::string("\u2014");
  };
  link.rows.push_back({"RSSI", reading("rssi", " dBm")});
  link.rows.push_back({"SNR", reading("snr", " dB")});
  if (present(tele, "quality")) link.rows.push_back({"Quality", valueText(tele, "quality")});
  v.sections.push_back(std::move(link));

  const Json& airtime = objectAt(tele, "airtime");
  const Json& limit = objectAt(tele, "airtime_limit");
  const Json& load = objectAt(tele, "channel_load");
  v.sections.push_back(
      {"AIRTIME",
       {{"Last 7.5 s", _pct(present(airtime, "short")) + " \u00b7 " + _limit(present(limit, "short"))},
        {"Last hour", _pct(present(airtime, "long")) + " \u00b7 " + _limit(present(limit, "long"))},
        {"Channel load, 7.5 s", _pct(present(load, "short"))},
        {"Channel load, hour", _pct(present(load, "long"))}}});

  const Json& packets = objectAt(tele, "packets");
  v.sections.push_back(
      {"PACKETS", {{"Received", valueText(packets, "rx", "\u2014")}, {"Sent", valueText(packets, "tx", "\u2014")}}});
  return v;
}

// Remembers the row whenever the status has it. If it drops out during a session, a copy marked
// offline is returned and lastRow_ itself is left as it was; without a session, or if no row was
// ever seen, there is nothing to show.
std::optional<Json> NodeScreenState::currentRow(const Json* status) {
  if (std::optional<Json> row = nodeInterfaceNamed(status, name_)) {
    lastRow_ = row;
    return row;
  }
  if (sessionPort_ && lastRow_) {
    Json offline = *lastRow_;
    offline["online"] = false;
    return offline;
  }
  return std::nullopt;
}

bool NodeScreenState::sessionFlag(const Json& row) const {
  return sessionPort_.has_value() && valueText(row, "port") != "tcp://127.0.0.1";
}

// Returns whether the state changed, so the caller can tell if a redraw is due. The end of a
// session on another port is ignored, and so is a repeated start on the same one.
bool NodeScreenState::onSession(bool active, const std::string& rowPort) {
  if (active) {
    if (sessionPort_ == rowPort) return false;
    sessionPort_ = rowPort;
    return true;
  }
  if (sessionPort_ != rowPort) return false;
  sessionPort_.reset();
  return true;
}

} // namespace quarn
