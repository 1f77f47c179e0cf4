#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
  registerNetlocHandlers(server);
  registerNetworkHandlers(server);
  registerMeshHandlers(server);
  registerInvitationHandlers(server);
}

} // namespace quarn::standin
