#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
}

} // namespace quarn::standin
