// First-run setup's failure paths, so a person can watch the setup screen
// handle them. A scenario puts the back end in one for this run:
//   setup_refused        "complete_setup" answers with an error
//   strict_mode_refused  "set_strict_mode" answers with an error (setup still
//                        completes; the app tells the user afterwards)
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {

void registerSetupHandlers(StandinServer& server) {
  if (server.scenario() == "setup_refused") {
    server.registerHandler("complete_setup", [](StandinServer&, const StandinRequest&) -> std::optional<Json> {
      return refusal("The identity store is busy. Try again in a moment.", "setup_failed");
    });
  } else if (server.scenario() == "strict_mode_refused") {
    server.registerHandler("set_strict_mode", [](StandinServer&, const StandinRequest&) -> std::optional<Json> {
      return refusal("Strict mode cannot be changed right now.", "strict_mode_unavailable");
    });
  }
}

} // namespace quarn::standin
