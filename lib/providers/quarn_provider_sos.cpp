// SOS stand-down: ending the SOS state and telling every known peer, in a
// priority message, that the emergency is over.
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

std::size_t QuarnProvider::sosReachedCount() const { return _sosReached.size(); }

Task<void> QuarnProvider::deactivateSos() {
  if (!sosActive_) co_return;
  // The state ends before anything is sent, so a failed broadcast still
  // leaves it ended.
  sosActive_ = false;
  sosStartedAt_.reset();
  _sosTicker.cancel();
  _noteGpsConsumers();
  notifyListeners();

  const std::string name = displayName_.empty() ? std::string("Unit") : displayName_;
  auto broadcast = _sendToAllPeers("SOS STAND-DOWN \u2014 " + name + " has cleared the emergency.", "priority");
  co_await std::move(broadcast);
}

Task<std::set<std::string>> QuarnProvider::_sendToAllPeers(std::string text, std::string deliveryMode) {
  auto disposed = _disposed;
  std::vector<std::string> hashes;
  std::set<std::string> seen;
  for (const PeerPtr& peer : peers_) {
    if (seen.insert(peer->destinationHash).second) hashes.push_back(peer->destinationHash);
  }
  std::set<std::string> reached;
  for (const std::string& hash : hashes) {
    if (*disposed) break;
    std::optional<std::string> failure;
    try {
      auto send = sendMessage(hash, text, deliveryMode);
      if (co_await std::move(send)) reached.insert(hash);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) consoleLog("SOS send to " + hash + " failed: " + *failure);
  }
  co_return reached;
}

} // namespace quarn
