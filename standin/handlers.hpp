#pragma once
// Request modules of the stand-in back end. Each module registers the
// requests of one feature area on the server and keeps its simulated state
// in its own section of StandinState; a new module adds its register
// function here and one call in registerBuiltinHandlers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// home (the People tab's contacts come with seedPeople). An in-process
// server stays empty until asked.
void seedMesh(StandinServer& server);
// One round of the people's own activity (announces, presence, messages,
// message requests), now.
void meshTick(StandinServer& server);
// The destination hash of the simulated relay (the network's own
// store-and-forward node).
const char* relayDestinationHash();
// The back end's start-up problems, restores and the start-up announce, as
// the run's scenario sets them (handlers/startup_handlers.cpp).
void registerStartupHandlers(StandinServer& server);
// First-run setup's refusals, as the run's scenario sets them
// (handlers/setup_handlers.cpp).
void registerSetupHandlers(StandinServer& server);
// Identity backups (export, inspect, import with a stand-in file format),
// restores applied at the next start, the restore-failure notice, and the
// full reset that waits for the next start (handlers/backup_handlers.cpp).
// Registered last: it refines "authenticate" and "delete_profile_data".
void registerBackupHandlers(StandinServer& server);
// Puts "wipe_pending" and "restore_failed" into a status map.
void decorateBackupStatus(StandinServer& server, Json& status);
void markWipePending(StandinServer& server);
// Tests: the cheapest key derivation the format allows.
void useMinimalBackupKdf(bool minimal);
// A backup file of the payload, and the sample identity's payload (the
// program's --make-sample-backup writes it).
std::string sealStandinBackup(const Json& payload, const std::string& passphrase);
Json sampleBackupPayload(std::int64_t createdAt);
// Puts this run's start-up state into a status map.
void applyStartupStatus(StandinServer& server, Json& status);

// The People tab's share of the mesh (handlers/people_handlers.cpp):
// network contacts with their saved networks and roster memberships, the
// odd contacts a contact book collects, and message requests for every
// answer. Registered after the mesh, whose requests it refines.
void registerPeopleHandlers(StandinServer& server);
void seedPeople(StandinServer& server);
// Seeds them and lets networks vouch for contacts now and then.
void startLivePeople(StandinServer& server);
// The destination hash of the simulated relay (the network's own
// store-and-forward node).
const char* relayDestinationHash();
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

// The scale benchmark's load (handlers/scale_seed.cpp): factor times 500
// contacts, 200 direct conversations and a thread of 1,000 messages (none of
// them with `pageOnly`), and a node whose page holds factor times 10 KB.
void seedScale(StandinServer& server, int factor, bool pageOnly);
// That node's page, answered at once; nothing for any other node or path.
std::optional<std::string> scaleNodePage(StandinServer& server, const std::string& node, const std::string& path);

// The conversation list's share (handlers/conversations_handlers.cpp): more
// seeded conversations and a group without messages, once per home.
void seedConversations(StandinServer& server);
// Files, a large photo, a WAV voice note and an image whose media is gone
// in Ana's thread, once per home.
void seedAttachmentSamples(StandinServer& server);
// The mesh's health: kept for the status map and pushed as "mesh_health".
void setMeshHealth(StandinServer& server, const std::string& status, const std::vector<std::string>& reasons);
// Seeds them and lets the health sag now and then.
void startLiveConversations(StandinServer& server);
// A text message from one of the simulated people (by index), now.
void meshSay(StandinServer& server, std::size_t person, const std::string& content);
// Interface configuration maps (handlers/interface_config_handlers.cpp):
// "check_interface", "add_interface", "update_interface",
// "get_interface_config", with a stored map and digest per interface.
void registerInterfaceConfigHandlers(StandinServer& server);
// Stores the map of an interface (its "name" keys it), replacing any.
void storeInterfaceConfig(StandinServer& server, const Json& config);

// Node radios (handlers/node_handlers.cpp): the "quarn_node_*" commands on
// a persisted node per USB port, and telemetry on the status map's radios.
void registerNodeHandlers(StandinServer& server);
// Adds a node radio on /dev/ttyUSB0 and a radio on tcp://rnode.local to the
// interfaces, once per home (when the interface list exists; else with the
// next status request). The quarn-standin program does.
void seedRadios(StandinServer& server);
// Called by the status map on its interface rows: telemetry for radios, and
// a radio offline while a node command runs on it.
void decorateRadioRows(StandinServer& server, Json& rows);
// Test controls of the node radios.
void openNodeEnrollmentWindow(StandinServer& server, const std::string& port); // for 60 s
void setNodeStoreReadable(StandinServer& server, const std::string& port, bool readable);
// The next node command is refused with this sentence and integer code.
void failNextNodeCommand(StandinServer& server, const std::string& error, int code);
// The next node command answers its event without any of its keys.
void malformNextNodeReply(StandinServer& server);

// Interface settings (handlers/interface_settings_handlers.cpp): radio
// region and parameters, modes, renames, access codes and discovery
// publishing; apply and restart take stored access codes up into the rows.
void registerInterfaceSettingsHandlers(StandinServer& server);
// Called by the status map: clients of TCP servers and backbones come and go.
void decorateServerRows(StandinServer& server, Json& rows);
// Adds a TCP server and a backbone in mode "internal", once per home (the
// quarn-standin program does).
void seedServerInterfaces(StandinServer& server);

// The relay switch, the offline-delivery node, this device's own
// store-and-forward node and the vendor certificate. Registered last: it
// extends the network configuration read and the restart of the modules
// before it.
void registerSettingsHandlers(StandinServer& server);
// While this device's node is on, neighbours leave messages in it (one
// round of the mesh).
void localNodeTick(StandinServer& server);
// The simulated NomadNet (handlers/nomadnet_handlers.cpp): nodes heard on
// three connections serving pages and files, with the phases of a load on the
// server's clock, saved copies, blocking, identifying and the listing filter.
void registerNomadnetHandlers(StandinServer& server);
// The nodes and a saved copy, once per home.
void seedNomadnet(StandinServer& server);
// Seeds, then one late node announces after a minute and the others again
// every 45 s.
void startLiveNomadnet(StandinServer& server);
// The user's own page node and pages (handlers/own_pages_handlers.cpp):
// the six "pages_my_*" requests with the back end's limits and refusals.
void registerOwnPagesHandlers(StandinServer& server);
// A node name, a published page of every block kind and a Micron draft,
// once per home.
void seedOwnPages(StandinServer& server);
// The own node's answer to a page request: nothing when `node` is another
// node; a "Not found" page for drafts, unknown paths and serving off.
std::optional<std::string> ownNodePage(StandinServer& server, const std::string& node, const std::string& path);
std::string ownNodeHash(StandinServer& server);
// Configuration recovery and failed interfaces
// (handlers/connection_recovery_handlers.cpp): the saved configuration as
// text with inspect, repair and reset under the "config_unreadable",
// "config_unstartable" and "config_too_large" scenarios; "retry_interface";
// "scan_all_radios".
void registerConnectionRecoveryHandlers(StandinServer& server);
// Called by the status map: "interface_errors", and "config_recovery" while
// the scenario's configuration is in use.
void decorateRecoveryStatus(StandinServer& server, Json& reply);
// Adds a serial modem whose device is missing, failed at start, once per
// home. The quarn-standin program does.
void seedInterfaceFailures(StandinServer& server);
// The radio scan answers with this error (nothing: radios again).
void setRadioScanError(StandinServer& server, std::optional<std::string> error);
// The radio scan lists this machine's /dev/ttyUSB* and /dev/ttyACM* too
// (never opened). The quarn-standin program does; tests do not.
void listMachineSerialPorts(StandinServer& server);
// Pushes "configuration_reapplied" after delayMs (server clock), telling
// what still waits then: clean when nothing is pending or settling.
void pushConfigurationReapplied(StandinServer& server, std::int64_t delayMs);

} // namespace quarn::standin
