/*
 * Calls one module's register function after another on the same server, so a later module can
 * build on handlers already there.
 */
#include "standin/handlers.hpp"

namespace quarn::standin {

void registerBuiltinHandlers(StandinServer& server) {
  registerCoreHandlers(server);
  registerStoreHandlers(server);
  registerNetlocHandlers(server);
  registerNetworkHandlers(server);
  registerMeshHandlers(server);
  registerSettingsHandlers(server);
  registerInvitationHandlers(server);
  registerInterfaceConfigHandlers(server);
  registerNodeHandlers(server);
  registerInterfaceSettingsHandlers(server);
  registerStartupHandlers(server);
  registerPeopleHandlers(server);
  registerSettingsHandlers(server);
  registerNomadnetHandlers(server);
  registerOwnPagesHandlers(server);
  registerConnectionRecoveryHandlers(server);
  registerSetupHandlers(server);
  // Wraps the "authenticate" and "delete_profile_data" handlers it finds, so it must follow their
  // modules.
  registerBackupHandlers(server);
}

} // namespace quarn::standin
