#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
}

} // namespace quarn::standin
