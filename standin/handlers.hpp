#pragma once
// Request modules of the stand-in back end. Each module registers the
// requests of one feature area on the server and keeps its simulated state
// in its own section of StandinState; a new module adds its register
// function here and one call in registerBuiltinHandlers.
#include <string>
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

// The simulated mesh (handlers/mesh_handlers.cpp): contacts, trust, blocking
// and message requests, conversations with media and reactions, groups and
// slow stamps, with simulated people who answer on the server's clock.
void registerMeshHandlers(StandinServer& server);
// Fills the home with the simulated people and a little history, once per
// home (the People tab's contacts come with seedPeople). An in-process
// server stays empty until asked.
void seedMesh(StandinServer& server);
// One round of the people's own activity (announces, presence, messages,
// message requests), now.
void meshTick(StandinServer& server);
// The People tab's share of the mesh (handlers/people_handlers.cpp):
// network contacts with their saved networks and roster memberships, the
// odd contacts a contact book collects, and message requests for every
// answer. Registered after the mesh, whose requests it refines.
void registerPeopleHandlers(StandinServer& server);
void seedPeople(StandinServer& server);
// Seeds them and lets networks vouch for contacts now and then.
void startLivePeople(StandinServer& server);
// Seeds the mesh and runs a round every few seconds of the server's clock:
// what the quarn-standin program does.
void startLiveMesh(StandinServer& server);
// Puts the people (destination hashes, in the mesh's order) on the map once
// per home: three walking, one approximate, one still and ageing.
void seedLocations(StandinServer& server, const std::vector<std::string>& people);
// The destination hashes of the simulated people, in order.
std::vector<std::string> meshPeople();

} // namespace quarn::standin
