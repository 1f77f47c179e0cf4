/*
 * Sends one request and turns a thrown failure into an Answer, so callers await a value instead of
 * catching.
 */
#include "lib/screens/settings/logic/settings_request.hpp"

#include <exception>

#include "lib/providers/quarn_provider.hpp"

namespace quarn {

// False also when no reply came, so a caller must check reply as well.
bool Answer::refused() const { return reply && json::text(*reply, "event") == "error"; }

std::string Answer::refusalText() const { return reply ? json::text(*reply, "error", "failed") : error; }

Task<Answer> ask(QuarnProvider* store, std::string action, Json payload) {
  Answer a;
  try {
    auto sending = store->ws().sendRequest(std::move(action), std::move(payload));
    a.reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    a.error = e.what();
  }
  co_return a;
}

} // namespace quarn
