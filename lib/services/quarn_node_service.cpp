/*
 * Builds the JSON payload for each node command, sends it and turns the reply into a typed model.
 * The public methods differ only in their keys, the action name and the event that means success;
 * _request does the sending and throws for refusals and unexpected events, so parsing starts only
 * on a reply of the right kind. WiFi, Bluetooth and name models sit under a key of the reply and
 * are taken out by objectIn, while the other models are read from the whole reply.
 */
#include "lib/services/quarn_node_service.hpp"

#include "lib/services/websocket_service.hpp"

namespace quarn {
namespace {

Json portPayload(const std::string& port) {
  Json p = Json::object();
  p["port"] = port;
  return p;
}

// The code of an error reply: a number truncated; anything else none, so a
// refusal whose code is a word still shows its sentence.
std::optional<std::int64_t> errorCode(const Json& reply) {
  auto it = reply.find("code");
  if (it == reply.end() || !it->is_number()) return std::nullopt;
  // An unsigned value above INT64_MAX fails this test and is no float either, so it ends as no
  // code instead of wrapping to a negative one.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
    return it->get<std::int64_t>();
  }
  return it->is_number_float() ? json::truncToInt64(it->get<double>()) : std::nullopt;
}

// Hands back a reference into reply, so reply must outlive the result; the callers keep it in a
// local until fromMap has run.
const Json& objectIn(const Json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_object()) {
    throw QuarnNodeFormatError(std::string("Malformed node reply: \"") + key + "\" is not an object");
  }
  return *it;
}

} // namespace

// Only the address of link is kept, and each request carries a copy of this function, so link must
// outlive the service and its requests still under way.
QuarnNodeService::QuarnNodeService(WebSocketService& link)
    : send_([link = &link](std::string action, Json payload) {
        return link->sendRequest(std::move(action), std::move(payload));
      }) {}

QuarnNodeService::QuarnNodeService(NodeRequestFn send) : send_(std::move(send)) {}

// Takes its arguments by value because the coroutine outlives the call: its frame then owns the
// sender and both names across the wait. On return the reply is an object whose "event" equals
// expectedEvent.
Task<Json> QuarnNodeService::_request(NodeRequestFn send, std::string action, std::string expectedEvent,
                                      Json payload) {
  // action is passed as a copy, since both exceptions below still need it.
  auto pending = send(action, std::move(payload));
  Json reply = co_await std::move(pending);
  // A reply that is no object, or has no "event", gives null here; null matches no event name and
  // ends as an unexpected reply.
  const Json event = reply.is_object() ? reply.value("event", Json()) : Json();
  if (event == "error") {
    auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) {
      throw QuarnNodeFormatError("Malformed node reply: an error without its sentence");
    }
    auto named = reply.find("action");
    // The action named by the reply wins over the one sent, which fills in when the reply names
    // none.
    throw QuarnNodeException(error->get<std::string>(), errorCode(reply),
                             named != reply.end() && named->is_string() ? named->get<std::string>() : action);
  }
  // For example, "quarn_node_wifi" in answer to "quarn_node_get" throws "Unexpected reply to
  // quarn_node_get." with no code.
  if (event != expectedEvent) throw QuarnNodeException("Unexpected reply to " + action + ".", std::nullopt, action);
  co_return reply;
}

Task<QuarnNodeState> QuarnNodeService::get(std::string port) {
  auto pending = _request(send_, "quarn_node_get", "quarn_node_state", portPayload(port));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeState::fromMap(reply);
}

// An unset option leaves its key out of the payload instead of sending null. Channel 6, station
// mode and an SSID without a passphrase send port, mode "sta", ssid and channel, but no psk.
Task<QuarnNodeWifi> QuarnNodeService::setWifi(std::string port, std::optional<std::int64_t> channel,
                                              QuarnWifiMode mode, std::optional<std::string> passphrase,
                                              std::optional<std::string> ssid) {
  Json payload = portPayload(port);
  payload["mode"] = wireValue(mode);
  if (ssid) payload["ssid"] = *ssid;
  if (passphrase) payload["psk"] = *passphrase;
  if (channel) payload["channel"] = *channel;
  auto pending = _request(send_, "quarn_node_set_wifi", "quarn_node_wifi", std::move(payload));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeWifi::fromMap(objectIn(reply, "wifi"));
}

Task<QuarnNodeBluetooth> QuarnNodeService::setBluetooth(std::string port, QuarnNodeBluetoothChange change) {
  Json payload = portPayload(port);
  // Tests presence, not value, so a pairing or enabled of false is still sent. debond is a plain
  // flag and goes out only when true; a default change sends the port alone.
  if (change.pairing) payload["pairing"] = *change.pairing;
  if (change.debond) payload["debond"] = true;
  if (change.windowSeconds) payload["window_s"] = *change.windowSeconds;
  if (change.enabled) payload["enabled"] = *change.enabled;
  auto pending = _request(send_, "quarn_node_set_bt", "quarn_node_bt", std::move(payload));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeBluetooth::fromMap(objectIn(reply, "bt"));
}

Task<QuarnNodeName> QuarnNodeService::setName(std::string port, std::string name) {
  Json payload = portPayload(port);
  payload["name"] = name;
  auto pending = _request(send_, "quarn_node_set_name", "quarn_node_name", std::move(payload));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeName::fromMap(objectIn(reply, "name"));
}

Task<QuarnNodeEnrollment> QuarnNodeService::enroll(std::string port, std::string name,
                                                   std::optional<std::string> nodePub) {
  Json payload = portPayload(port);
  payload["name"] = name;
  if (nodePub) payload["node_pub"] = *nodePub;
  auto pending = _request(send_, "quarn_node_enroll", "quarn_node_enrolled", std::move(payload));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeEnrollment::fromMap(reply);
}

// nodePub is required here, unlike in enroll, and the request to replace the identity is part of
// every rescue.
Task<QuarnNodeIdentity> QuarnNodeService::rescue(std::string port, std::string nodePub) {
  Json payload = portPayload(port);
  payload["node_pub"] = nodePub;
  payload["replace_identity"] = true;
  auto pending = _request(send_, "quarn_node_rescue", "quarn_node_rescued", std::move(payload));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeIdentity::fromMap(reply);
}

Task<QuarnNodeForgotten> QuarnNodeService::forget(std::string port) {
  auto pending = _request(send_, "quarn_node_forget", "quarn_node_forgotten", portPayload(port));
  const Json reply = co_await std::move(pending);
  co_return QuarnNodeForgotten::fromMap(reply);
}

} // namespace quarn
