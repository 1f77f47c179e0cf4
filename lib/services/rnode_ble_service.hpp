#pragma once
// The client side of the Bluetooth radio bridge: a platform plug-in that
// would pair a LoRa radio over Bluetooth Low Energy and serve it to the back
// end on a local socket ("tcp://127.0.0.1"). Nothing serves its channel on
// the desktop, so the first call meets a missing implementation; from then
// on the service answers defaults without touching the channel, and the
// rest of the client sees no Bluetooth radios.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

enum class RNodeBleAuthorization { notDetermined, denied, allowed };
enum class RNodeLinkState { disconnected, scanning, connecting, connected, ready };

struct RNodeBleState {
  bool supported = false;
  RNodeBleAuthorization authorization = RNodeBleAuthorization::notDetermined;
  bool poweredOn = false;
  RNodeLinkState linkState = RNodeLinkState::disconnected;
  bool pairingRequired = false;
  std::optional<std::string> peripheralId;
  std::optional<std::string> peripheralName;
  std::optional<std::int64_t> mtu;
  bool listenerActive = false;
  std::int64_t socketClients = 0;
  std::string control = "absent"; // "ready" or "absent"
  std::int64_t controlClients = 0;
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;

  // Unknown names read as the first value; a text slot without text or a
  // count without a number throws JsonTypeError.
  static RNodeBleState fromMap(const Json& map);
  bool operator==(const RNodeBleState&) const = default;
};

struct RNodeBleEvent {
  virtual ~RNodeBleEvent() = default;
};

struct RNodeBleErrorEvent : RNodeBleEvent {
  RNodeBleErrorEvent(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}
  std::string code;
  std::string message;
};

class RNodeBleService {
public:
  // The method channel's name: the application id and "/rnode_ble".
  static std::string methodChannel();

  // log receives the service's journal lines; unset: the UI journal.
  explicit RNodeBleService(std::function<void(std::string_view)> log = {});

  Task<RNodeBleState> getState();
  Task<bool> stopScan();
  Task<bool> disconnect();
  void dispose();

  Broadcast<std::shared_ptr<const RNodeBleEvent>>& events();
  bool available() const;
  bool disposed() const;
  const RNodeBleState& lastState() const;

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
};

// A display name for a radio from its identifier: "RNode" and the last four
// characters.
std::string rnodeFallbackName(const std::optional<std::string>& identifier);

} // namespace quarn
