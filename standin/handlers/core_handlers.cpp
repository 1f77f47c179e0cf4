// The back end's life cycle and its own identity.
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

} // namespace

void registerCoreHandlers(StandinServer& server) {
  server.registerHandler("get_identity", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("identity");
    for (auto& [key, value] : s.state().section("identity").items()) reply[key] = value;
    return reply;
  });

  // Exit code 0: the back end ended normally and is not restarted.
  server.registerHandler("shutdown", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    s.exitAfterReply(0);
    return event("shutdown_ack");
  });

  // Exit code 42: the supervisor respawns the back end at once. Every client
  // hears that the restart is coming, not only the one that asked.
  server.registerHandler("restart_backend", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    s.pushEvent(event("backend_restarting"));
    s.exitAfterReply(42);
    return event("backend_restarting");
  });
}

} // namespace quarn::standin
