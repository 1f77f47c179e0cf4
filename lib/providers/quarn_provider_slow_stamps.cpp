// Slow stamps: the pending prompts loaded at every connection and kept in
// step with the back end's events.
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
  }
}

void QuarnProvider::_addSlowStampPrompt(SlowStampPrompt prompt) {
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

} // namespace quarn
