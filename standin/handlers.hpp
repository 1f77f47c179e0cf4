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

// Private networks with their activation and a restart that applies it,
// interface switches and configuration, radio scans, and positions (own,
// sharing precision, contacts that move).
void registerNetlocHandlers(StandinServer& server);

// The simulated mesh (handlers/mesh_handlers.cpp): contacts, trust, blocking
// and message requests, conversations with media and reactions, groups and
// slow stamps, with simulated people who answer on the server's clock.
void registerMeshHandlers(StandinServer& server);
// Fills the home with the simulated people and a little history, once per
// home. An in-process server stays empty until asked.
void seedMesh(StandinServer& server);
// One round of the people's own activity (announces, presence, messages,
// message requests), now.
void meshTick(StandinServer& server);
// The destination hash of the simulated relay (the network's own
// store-and-forward node).
const char* relayDestinationHash();
// Seeds the mesh and runs a round every few seconds of the server's clock:
// what the quarn-standin program does.
void startLiveMesh(StandinServer& server);

// The relay switch, the offline-delivery node, this device's own
// store-and-forward node and the vendor certificate. Registered last: it
// extends the network configuration read and the restart of the modules
// before it.
void registerSettingsHandlers(StandinServer& server);
// While this device's node is on, neighbours leave messages in it (one
// round of the mesh).
void localNodeTick(StandinServer& server);

} // namespace quarn::standin
