#pragma once
// Request modules of the stand-in back end. Each module registers the
// requests of one feature area on the server and keeps its simulated state
// in its own section of StandinState; a new module adds its register
// function here and one call in registerBuiltinHandlers.
namespace quarn::standin {

class StandinServer;

// Every module, in order.
void registerBuiltinHandlers(StandinServer& server);

// "get_identity", "shutdown", "restart_backend".
void registerCoreHandlers(StandinServer& server);

// What the client's state store loads on every connection, its status
// poll, presence, restore status, setup, announce and profile deletion.
void registerStoreHandlers(StandinServer& server);

} // namespace quarn::standin
