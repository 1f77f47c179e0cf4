#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
  registerNetlocHandlers(server);
  registerMeshHandlers(server);
  registerInterfaceConfigHandlers(server);
  registerNodeHandlers(server);
  registerConnectionRecoveryHandlers(server);
}

} // namespace quarn::standin
