#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
  registerNetlocHandlers(server);
  registerNetworkHandlers(server);
  registerMeshHandlers(server);
  registerInvitationHandlers(server);
  registerInterfaceConfigHandlers(server);
  registerNodeHandlers(server);
  registerStartupHandlers(server);
  registerPeopleHandlers(server);
  registerSettingsHandlers(server);
  registerNomadnetHandlers(server);
  registerConnectionRecoveryHandlers(server);
}

} // namespace quarn::standin
