// Slow stamps: messages whose proof-of-work stamp is taking long, each
// waiting for the user to keep going or stop. The list is rebuilt at every
// connection and kept in step with the back end's events; one dialog host
// shows its first entry.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"

namespace quarn {

std::vector<SlowStampPrompt> QuarnProvider::slowStampPrompts() const { return _slowStampPrompts; }

Task<void> QuarnProvider::loadSlowStamps() {
  auto disposed = _disposed;
  try {
    auto request = _send("list_slow_stamps", Json::object());
    Json reply = co_await std::move(request);
    if (*disposed || !provider::eventIs(reply, "slow_stamps")) co_return;
    std::vector<SlowStampPrompt> prompts;
    for (const Json& row : _mapList(json::find(reply, "prompts"))) {
      if (auto prompt = SlowStampPrompt::fromMap(row)) prompts.push_back(std::move(*prompt));
    }
    _slowStampPrompts = std::move(prompts);
    notifyListeners();
  } catch (...) {
    // The next connection asks again; until then the list stays.
  }
}

void QuarnProvider::_addSlowStampPrompt(SlowStampPrompt prompt) {
  // The earlier prompt of a message stays, with its older waiting time.
  for (const auto& p : _slowStampPrompts) {
    if (p.messageId == prompt.messageId) return;
  }
  _slowStampPrompts.push_back(std::move(prompt));
  notifyListeners();
}

void QuarnProvider::_dropSlowStampPrompt(const std::string& messageId) {
  const auto removed =
      std::erase_if(_slowStampPrompts, [&messageId](const SlowStampPrompt& p) { return p.messageId == messageId; });
  if (removed > 0) notifyListeners();
}

Task<bool> QuarnProvider::resolveSlowStamp(std::string messageId, bool keepGoing) {
  // Gone at once, so the dialog host moves on; a back end that still waits
  // lists the prompt again at the next connection.
  _dropSlowStampPrompt(messageId);
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    payload["keep_going"] = keepGoing;
    auto request = _send("resolve_slow_stamp", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    co_return provider::eventIs(reply, "stamp_slow_resolved");
  } catch (...) {
    co_return false;
  }
}

} // namespace quarn
