/*
 * Calls the Bluetooth plug-in over its method channel and turns a missing plug-in or a platform
 * failure into a plain answer instead of an exception. The service is a thin handle: its methods
 * pass a Shared block to getStateOn or invokeOn, which check availability, make the call and write
 * the outcome back to that block. A call begun while available is false never reaches the channel.
 * Failures of stopScan and disconnect are also published as error events, until dispose closes the
 * stream.
 */
#include "lib/services/rnode_ble_service.hpp"

#include "lib/services/platform.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

// Calls run on after their caller let the service go; they hold this.
struct RNodeBleService::Shared {
  std::function<void(std::string_view)> log;
  bool available = true;
  bool disposed = false;
  RNodeBleState lastState;
  Broadcast<std::shared_ptr<const RNodeBleEvent>> events;

  void switchToUnsupported(const std::string& via) {
    // Several calls may be waiting when the first finds no plug-in; this test keeps the rest from
    // logging the same line again.
    if (!available) return;
    available = false;
    lastState = RNodeBleState{};
    log("rnode_ble unsupported (no plugin, via " + via + ")");
  }

  void emit(std::shared_ptr<const RNodeBleEvent> event) {
    if (auto* error = dynamic_cast<const RNodeBleErrorEvent*>(event.get())) {
      log("rnode_ble error " + error->code + ": " + error->message);
    }
    // A call may finish after dispose; its error is still logged, but no event is added to the
    // closed stream.
    if (!events.isClosed()) events.add(std::move(event));
  }
};

namespace {

// Lenient on purpose of type: a missing key, null or the text "true" all read as false, without an
// exception.
bool flag(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

// Treats a missing key and null alike. The pointer leads into map and is valid only as long as map
// is.
const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> optText(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw JsonTypeError(key, "text", v->type_name());
  return v->get<std::string>();
}

// A fraction is cut off, so 185.9 gives 185. A number that does not fit a signed 64-bit integer
// leaves n empty and throws; negative numbers pass.
std::optional<std::int64_t> optCount(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw JsonTypeError(key, "number", v->type_name());
  std::optional<std::int64_t> n;
  if (v->is_number_float()) {
    n = json::truncToInt64(v->get<double>());
  } else if (!v->is_number_unsigned() || v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    n = v->get<std::int64_t>();
  }
  if (!n) throw JsonTypeError(key, "number in range", v->dump());
  return n;
}

// The index of the matching name becomes the enum value, so names must stand in the enum's order:
// "connecting" at index 2 gives RNodeLinkState::connecting. A change to one list needs the same
// change in the other.
template <typename E, std::size_t N>
E named(const Json& map, const char* key, const char* const (&names)[N]) {
  const Json* v = present(map, key);
  if (v && v->is_string()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (v->get<std::string>() == names[i]) return static_cast<E>(i);
    }
  }
  return static_cast<E>(0);
}

// Holds shared by value so that the block survives the wait. A JsonTypeError from fromMap is not
// caught here and leaves available and lastState as they were.
Task<RNodeBleState> getStateOn(std::shared_ptr<RNodeBleService::Shared> shared) {
  if (!shared->available) co_return RNodeBleState{};
  try {
    auto call = platform::invokeMethod(RNodeBleService::methodChannel(), "getState");
    const Json answer = co_await std::move(call);
    // A null answer becomes the default state, whose supported is false, so the next line switches
    // the service off just as an explicit "unsupported" would.
    RNodeBleState state = answer.is_null() ? RNodeBleState{} : RNodeBleState::fromMap(answer);
    shared->available = state.supported;
    shared->lastState = state;
    co_return state;
  } catch (const platform::MissingImplementationException&) {
    shared->switchToUnsupported("getState");
    co_return RNodeBleState{};
  } catch (const platform::PlatformException& e) {
    shared->log("rnode_ble getState failed: " + e.code());
    // A platform failure leaves available alone, so the next call asks again; meanwhile the caller
    // gets the last state read, or the defaults if there was none.
    co_return shared->lastState;
  }
}

Task<bool> invokeOn(std::shared_ptr<RNodeBleService::Shared> shared, std::string method, Json arguments) {
  if (!shared->available) co_return false;
  try {
    auto call = platform::invokeMethod(RNodeBleService::methodChannel(), method, std::move(arguments));
    const Json answer = co_await std::move(call);
    // Only a literal true counts as success; null, a number or text gives false.
    co_return answer.is_boolean() && answer.get<bool>();
  } catch (const platform::MissingImplementationException&) {
    // A missing plug-in is logged but publishes no error event, unlike the platform failure below.
    shared->switchToUnsupported(method);
    co_return false;
  } catch (const platform::PlatformException& e) {
    shared->log("rnode_ble " + method + " failed: " + e.code());
    const std::string message = e.what();
    shared->emit(
        std::make_shared<RNodeBleErrorEvent>(e.code(), message.empty() ? "Bluetooth request failed" : message));
    co_return false;
  }
}

} // namespace

RNodeBleState RNodeBleState::fromMap(const Json& map) {
  static const char* const authorizations[] = {"notDetermined", "denied", "allowed"};
  static const char* const links[] = {"disconnected", "scanning", "connecting", "connected", "ready"};
  RNodeBleState s;
  if (!map.is_object()) throw JsonTypeError("", "map", map.type_name());
  s.supported = flag(map, "supported");
  s.authorization = named<RNodeBleAuthorization>(map, "authorization", authorizations);
  s.poweredOn = flag(map, "poweredOn");
  s.linkState = named<RNodeLinkState>(map, "linkState", links);
  s.pairingRequired = flag(map, "pairingRequired");
  s.peripheralId = optText(map, "peripheralId");
  s.peripheralName = optText(map, "peripheralName");
  // mtu stays empty when absent, so unknown differs from zero; the counters below fall back to 0.
  s.mtu = optCount(map, "mtu");
  s.listenerActive = flag(map, "listenerActive");
  s.socketClients = optCount(map, "socketClients").value_or(0);
  const Json* control = present(map, "control");
  // Any value other than the text "ready", even one of another type, reads as "absent" and does
  // not throw.
  s.control = control && *control == "ready" ? "ready" : "absent";
  s.controlClients = optCount(map, "controlClients").value_or(0);
  s.rxBytes = optCount(map, "rxBytes").value_or(0);
  s.txBytes = optCount(map, "txBytes").value_or(0);
  return s;
}

std::string RNodeBleService::methodChannel() { return QUARN_APP_ID "/rnode_ble"; }

RNodeBleService::RNodeBleService(std::function<void(std::string_view)> log) : shared_(std::make_shared<Shared>()) {
  // log is filled in either case, so the rest of the code calls it without a test.
  shared_->log = log ? std::move(log) : [](std::string_view line) { WebSocketService::uiLog(line); };
}

// Passes on a copy of the pointer, so the running task never refers to the service itself.
Task<RNodeBleState> RNodeBleService::getState() { return getStateOn(shared_); }

Task<bool> RNodeBleService::stopScan() { return invokeOn(shared_, "stopScan", nullptr); }

Task<bool> RNodeBleService::disconnect() {
  Json arguments = Json::object();
  arguments["forget"] = true;
  return invokeOn(shared_, "disconnect", std::move(arguments));
}

// Running calls are not cancelled; they finish on their own hold of the shared block.
void RNodeBleService::dispose() {
  shared_->disposed = true;
  // The desktop opens no subscription to the event channel.
  shared_->events.close();
}

// The references returned here and by lastState point into the shared block, so they must not be
// kept beyond the service. A later getState may change the state behind them.
Broadcast<std::shared_ptr<const RNodeBleEvent>>& RNodeBleService::events() { return shared_->events; }
bool RNodeBleService::available() const { return shared_->available; }
bool RNodeBleService::disposed() const { return shared_->disposed; }
const RNodeBleState& RNodeBleService::lastState() const { return shared_->lastState; }

std::string rnodeFallbackName(const std::optional<std::string>& identifier) {
  const std::string id = trimWhiteSpace(identifier.value_or(""));
  if (id.empty()) return "RNode";
  const std::size_t count = charCount(id);
  if (count <= 4) return "RNode " + id;
  std::size_t i = 0;
  // Steps by code point so that the cut never splits a multi-byte character. "AA:BB:CC:DD" has 11
  // characters; 7 are skipped and the result is "RNode C:DD".
  for (std::size_t skipped = 0; skipped < count - 4; ++skipped) nextCodePoint(id, i);
  return "RNode " + id.substr(i);
}

} // namespace quarn
