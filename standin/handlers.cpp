#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
  registerNetlocHandlers(server);
  registerMeshHandlers(server);
  registerSettingsHandlers(server);
  registerInvitationHandlers(server);
  registerInterfaceConfigHandlers(server);
  registerNodeHandlers(server);
  registerInterfaceSettingsHandlers(server);
  registerStartupHandlers(server);
}

} // namespace quarn::standin
