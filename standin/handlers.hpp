#pragma once
// Request modules of the stand-in back end. Each module registers the
// requests of one feature area on the server and keeps its simulated state
// in its own section of StandinState; a new module adds its register
// function here and one call in registerBuiltinHandlers.
#include <cstddef>
#include <string>

#include "lib/utils/json.hpp"
#include <vector>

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
// The roster status map, and selecting a saved network (or none), which
// takes effect with the next restart.
Json& networkRoster(StandinServer& server);
void selectSavedNetwork(StandinServer& server, const Json& identity);

// Networks managed on the gateway: creating, importing and removing saved
// networks, the per-network contact service, membership and owner actions,
// and the owner's allocations; seeding saves a few networks once per home
// and marks some of the people (destination hashes) as heard through them.
void registerNetworkHandlers(StandinServer& server);
void seedNetworks(StandinServer& server, const std::vector<std::string>& people);

// Network invitations: export, preview and join; seeding writes a simulated
// network's invitation under invitations/ in the home, and one of the people
// sends its code in a chat a little later.
void registerInvitationHandlers(StandinServer& server);
void seedInvitations(StandinServer& server);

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
// Seeds the mesh and runs a round every few seconds of the server's clock:
// what the quarn-standin program does.
void startLiveMesh(StandinServer& server);
// A text message from one of the simulated people (by index), now.
void meshSay(StandinServer& server, std::size_t person, const std::string& content);
// Puts the people (destination hashes, in the mesh's order) on the map once
// per home: three walking, one approximate, one still and ageing.
void seedLocations(StandinServer& server, const std::vector<std::string>& people);
// The destination hashes of the simulated people, in order.
std::vector<std::string> meshPeople();

} // namespace quarn::standin
