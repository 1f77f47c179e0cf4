/*
 * Turns a node's JSON replies into typed values. Each fromMap first insists on an object, then
 * reads its fields through small helpers that set how strict a field is: required, optional but of
 * a fixed kind, or lenient. A breach throws QuarnNodeFormatError, mostly naming the key, and no
 * partly filled value is returned. Larger replies are put together from the smaller ones, with the
 * whole state taking its identity from the top level and its radio, Wi-Fi and Bluetooth from
 * nested objects.
 */
#include "lib/services/quarn_node_models.hpp"

namespace quarn {
namespace {

[[noreturn]] void malformed(const std::string& key, const char* expected) {
  throw QuarnNodeFormatError("Malformed node reply: \"" + key + "\" is not " + expected);
}

// Treats an explicit null like an absent key. The pointer leads into map, so it is good only while
// map lives and stays unchanged.
const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// A value of one kind, or nothing when it is absent or null; a value of
// another kind is a format error.
template <bool (Json::*Is)() const noexcept>
const Json* presentAs(const Json& map, const char* key, const char* expected) {
  // The kind test is a template argument, a Json member such as is_string, so the helpers below
  // differ only in that test and in the wording of the error.
  const Json* v = present(map, key);
  if (v && !(v->*Is)()) malformed(key, expected);
  return v;
}

template <bool (Json::*Is)() const noexcept>
const Json& requiredAs(const Json& map, const char* key, const char* expected) {
  if (const Json* v = presentAs<Is>(map, key, expected)) return *v;
  // Reached when the key is absent or null; a wrong kind has already thrown in presentAs. Both
  // give the same message.
  malformed(key, expected);
}

template <typename T, bool (Json::*Is)() const noexcept>
std::optional<T> optionalAs(const Json& map, const char* key, const char* expected) {
  if (const Json* v = presentAs<Is>(map, key, expected)) return v->get<T>();
  return std::nullopt;
}

// The lenient reader: absent, null and any value that is not a boolean, such as 1 or "true", all
// read as false and nothing is thrown. Use optionalBool where absence must stay distinct from
// false.
bool flag(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

// Any number, truncated toward zero.
std::optional<std::int64_t> integer(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // Values above INT64_MAX are stored as unsigned and would turn negative in the conversion
    // below, so 9223372036854775808 is refused here.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      malformed(key, "an integer in range");
    }
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    // 7.9 gives 7 and -7.9 gives -7; a double that cannot be converted is reported as out of
    // range.
    if (auto t = json::truncToInt64(v->get<double>())) return t;
    malformed(key, "an integer in range");
  }
  malformed(key, "a number");
}

std::int64_t requiredInteger(const Json& map, const char* key) {
  auto v = integer(map, key);
  if (!v) malformed(key, "present");
  return *v;
}

std::string requiredText(const Json& map, const char* key) {
  return requiredAs<&Json::is_string>(map, key, "text").get<std::string>();
}

std::optional<std::string> optionalText(const Json& map, const char* key) {
  return optionalAs<std::string, &Json::is_string>(map, key, "text");
}

std::optional<bool> optionalBool(const Json& map, const char* key) {
  return optionalAs<bool, &Json::is_boolean>(map, key, "a boolean");
}

// Accepts a state of any kind: text is taken as it is, and anything else becomes its JSON text, so
// the number 3 reads as "3".
std::optional<std::string> stateWord(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : v->dump();
}

// Keeps the number as the node sent it, whole or fractional, where integer() would cut off the
// fraction. An absent value becomes a JSON null.
Json optionalNumber(const Json& map, const char* key) {
  const Json* v = presentAs<&Json::is_number>(map, key, "a number");
  return v ? *v : Json(nullptr);
}

const Json& object(const Json& map, const char* key) { return requiredAs<&Json::is_object>(map, key, "an object"); }

const Json* optionalObject(const Json& map, const char* key) {
  return presentAs<&Json::is_object>(map, key, "an object");
}

void requireObject(const Json& map) {
  if (!map.is_object()) throw QuarnNodeFormatError("Malformed node reply: not an object");
}

// How a Wi-Fi or Bluetooth change was taken, and the state read back after
// it (a state of the same kind).
template <typename State>
void readChange(State& state, const Json& map) {
  // The acceptance fields sit in the same map as the state itself, not in an object of their own.
  state.acceptance = QuarnNodeAcceptance::fromMap(map);
  // State::fromMap comes back through this function, so an effective state may hold another; each
  // round goes one level deeper into the JSON, which ends it. The shared pointer is needed because
  // a type cannot contain itself by value.
  if (const Json* effective = optionalObject(map, "effective")) {
    state.effective = std::make_shared<const State>(State::fromMap(*effective));
  }
}

} // namespace

// These words are also what QuarnNodeWifi::fromMap compares a reply's mode against, so changing
// one changes what is recognised there. The return after the switch covers a value outside the
// enumerators.
const char* wireValue(QuarnWifiMode mode) {
  switch (mode) {
  case QuarnWifiMode::off: return "off";
  case QuarnWifiMode::station: return "sta";
  case QuarnWifiMode::accessPoint: return "ap";
  }
  return "off";
}

const char* label(QuarnWifiMode mode) {
  switch (mode) {
  case QuarnWifiMode::off: return "Off";
  case QuarnWifiMode::station: return "Station";
  case QuarnWifiMode::accessPoint: return "Access point";
  }
  return "Off";
}

QuarnNodeIdentity QuarnNodeIdentity::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeIdentity id;
  id.nodePub = requiredText(map, "node_pub");
  id.quarnFw = requiredText(map, "quarn_fw");
  id.rnodeFw = requiredText(map, "rnode_fw");
  // Flags missing from the reply read as false, while the keys, firmware texts and owner epoch are
  // required and fail the whole reply.
  id.ownerEnrolled = flag(map, "owner_enrolled");
  id.enrollWindowOpen = flag(map, "enroll_window_open");
  id.storeOk = flag(map, "store_ok");
  id.mine = flag(map, "mine");
  id.factoryCompat = flag(map, "factory_compat");
  id.configurationAllowed = flag(map, "configuration_allowed");
  id.recoveryMessage = optionalText(map, "recovery_message");
  id.ownerEpoch = requiredInteger(map, "owner_epoch");
  return id;
}

QuarnNodeRadio QuarnNodeRadio::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeRadio r;
  r.frequency = integer(map, "frequency");
  r.bandwidth = integer(map, "bandwidth");
  r.spreadingFactor = integer(map, "spreadingfactor");
  r.codingRate = integer(map, "codingrate");
  r.txPower = integer(map, "txpower");
  r.airtimeLimitShort = optionalNumber(map, "airtime_limit_short");
  r.airtimeLimitLong = optionalNumber(map, "airtime_limit_long");
  // This call and the next are made for their checks alone: the values are not kept, but one of
  // the wrong kind still fails the reply.
  optionalBool(map, "radio_on");
  integer(map, "model");
  return r;
}

QuarnNodeAcceptance QuarnNodeAcceptance::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeAcceptance a;
  // Checked but not kept, like the radio's model.
  integer(map, "accepted_mask");
  a.runtimePending = flag(map, "runtime_pending");
  if (const Json* tags = present(map, "unaccepted_tags")) {
    if (!tags->is_array()) malformed("unaccepted_tags", "a list");
    for (const Json& tag : *tags) {
      // Stricter than integer(): a tag of 3.0 is refused, not truncated. The range test comes
      // before the conversion so that a large unsigned tag cannot wrap to a negative one.
      if (!tag.is_number_integer() || (tag.is_number_unsigned() && tag.get<std::uint64_t>() > INT64_MAX)) {
        malformed("unaccepted_tags", "a list of integers");
      }
      a.unacceptedTags.push_back(tag.get<std::int64_t>());
    }
  }
  return a;
}

std::string QuarnNodeAcceptance::notice(const std::string& change,
                                        const std::optional<std::string>& effectiveError) const {
  // Unaccepted tags outrank the rest: neither the pending state nor effectiveError is mentioned
  // then. Otherwise the parts add up, so "Wi-Fi" with the error "timeout" and nothing pending
  // gives "Wi-Fi accepted. Could not read effective state: timeout".
  if (!unacceptedTags.empty()) {
    return change + ": some requested settings were not understood by the node. Read settings before retrying.";
  }
  std::string text = runtimePending ? change + " accepted; application was pending when the node replied."
                                    : change + " accepted.";
  if (effectiveError) text += " Could not read effective state: " + *effectiveError;
  return text;
}

QuarnNodeWifi QuarnNodeWifi::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeWifi w;
  w.supported = flag(map, "supported");
  // An unknown word or a value that is not text matches no mode and leaves w.mode at its initial
  // value, without an error.
  if (const Json* mode = present(map, "mode")) {
    for (QuarnWifiMode m : kQuarnWifiModes) {
      if (*mode == wireValue(m)) {
        w.mode = m;
        break;
      }
    }
  }
  w.ssid = optionalText(map, "ssid");
  w.channel = integer(map, "channel");
  w.pskSet = optionalBool(map, "psk_set");
  w.state = stateWord(map, "state");
  w.ip = optionalText(map, "ip");
  w.error = optionalText(map, "error");
  readChange(w, map);
  return w;
}

QuarnNodeBluetooth QuarnNodeBluetooth::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeBluetooth b;
  b.supported = flag(map, "supported");
  b.state = stateWord(map, "state");
  b.bonds = integer(map, "bonds");
  b.pairingOpen = optionalBool(map, "pairing_open");
  b.windowSeconds = integer(map, "window_s");
  b.enabled = optionalBool(map, "enabled");
  b.error = optionalText(map, "error");
  readChange(b, map);
  return b;
}

QuarnNodeName QuarnNodeName::fromMap(const Json& map) {
  requireObject(map);
  return {requiredText(map, "name"), requiredText(map, "default"), flag(map, "custom")};
}

// The forgiving counterpart of fromMap: a value that is no object, lacks a text name or carries a
// non-null error gives nothing instead of throwing. A missing or non-text default becomes an empty
// string.
std::optional<QuarnNodeName> QuarnNodeName::maybe(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string() || present(value, "error")) return std::nullopt;
  auto fallback = value.find("default");
  return QuarnNodeName{name->get<std::string>(),
                       fallback != value.end() && fallback->is_string() ? fallback->get<std::string>() : std::string(),
                       flag(value, "custom")};
}

QuarnNodeState QuarnNodeState::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeState s;
  // Identity fields are read from the top-level map; the three objects after it must be present,
  // or the whole state fails.
  s.identity = QuarnNodeIdentity::fromMap(map);
  s.radio = QuarnNodeRadio::fromMap(object(map, "radio"));
  s.wifi = QuarnNodeWifi::fromMap(object(map, "wifi"));
  s.bt = QuarnNodeBluetooth::fromMap(object(map, "bt"));
  auto name = map.find("name");
  // Goes through maybe(), so a name the node could not supply leaves the rest of the state usable.
  if (name != map.end()) s.name = QuarnNodeName::maybe(*name);
  return s;
}

QuarnNodeRecord QuarnNodeRecord::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeRecord r;
  r.nodePub = requiredText(map, "node_pub");
  r.name = requiredText(map, "name");
  r.ownerEpoch = requiredInteger(map, "owner_epoch");
  r.model = integer(map, "model");
  r.fw = optionalText(map, "fw");
  r.transport = optionalText(map, "transport");
  return r;
}

QuarnNodeEnrollment QuarnNodeEnrollment::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeEnrollment e;
  e.node = QuarnNodeRecord::fromMap(object(map, "node"));
  e.ownerPub = requiredText(map, "owner_pub");
  e.already = flag(map, "already");
  // Absent or null leaves the radio unset, but a value of another kind still fails the enrolment.
  if (const Json* radio = optionalObject(map, "radio")) e.radio = QuarnNodeRadio::fromMap(*radio);
  return e;
}

QuarnNodeForgotten QuarnNodeForgotten::fromMap(const Json& map) {
  requireObject(map);
  QuarnNodeForgotten f;
  f.ok = flag(map, "ok");
  f.nodePub = requiredText(map, "node_pub");
  auto nodes = map.find("nodes");
  // A null fails here too, since it is not an array. An empty list is accepted, and a single
  // malformed record fails the whole reply.
  if (nodes == map.end() || !nodes->is_array()) malformed("nodes", "a list");
  for (const Json& node : *nodes) f.nodes.push_back(QuarnNodeRecord::fromMap(node));
  return f;
}

} // namespace quarn
