#pragma once
// Node commands: each is one named request to the back end, which runs it on
// the radio over USB (taking the radio's link offline meanwhile) and answers
// with one event. The radio is named by its serial port path. The service
// keeps no state; a caller makes one per operation and drops it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/services/quarn_node_models.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class WebSocketService;

// Carries one request and yields the whole reply map (the link's
// sendRequest, or a script in tests).
using NodeRequestFn = std::function<Task<Json>(std::string action, Json payload)>;

struct QuarnNodeBluetoothChange {
  bool debond = false;
  std::optional<bool> enabled{};
  std::optional<bool> pairing{};
  std::optional<std::int64_t> windowSeconds{};
};

class QuarnNodeService {
public:
  explicit QuarnNodeService(WebSocketService& link);
  explicit QuarnNodeService(NodeRequestFn send);

  // Refusals throw QuarnNodeException; unreadable replies
  // QuarnNodeFormatError; link failures pass through unchanged.
  Task<QuarnNodeState> get(std::string port);
  Task<QuarnNodeWifi> setWifi(std::string port, std::optional<std::int64_t> channel, QuarnWifiMode mode,
                              std::optional<std::string> passphrase, std::optional<std::string> ssid);
  Task<QuarnNodeBluetooth> setBluetooth(std::string port, QuarnNodeBluetoothChange change = {});
  Task<QuarnNodeName> setName(std::string port, std::string name);
  Task<QuarnNodeEnrollment> enroll(std::string port, std::string name, std::optional<std::string> nodePub);
  Task<QuarnNodeIdentity> rescue(std::string port, std::string nodePub);
  Task<QuarnNodeForgotten> forget(std::string port);

private:
  // Nothing of the service is touched after the wait, so a caller may drop
  // the service while a request is out.
  static Task<Json> _request(NodeRequestFn send, std::string action, std::string expectedEvent, Json payload);
  NodeRequestFn send_;
};

} // namespace quarn
