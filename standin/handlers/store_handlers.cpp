// What the client's state store asks for on every connection and around its
// own identity: the status map with its interfaces, presence, the restore
// status, setup, announce, profile deletion, and the lists its first fetches
// load. Each list lives in its own section of the state, so the modules of
// the features that change them can take them over.
#include <memory>
#include "standin/handlers/reply_support.hpp"

#include "standin/handlers.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Returns the stored array itself, so changes made through the reference change the state. A value
// of another type is replaced by an empty array, which lets callers skip the check. Nothing is
// saved here, and the reference must not be held while a section is added, since that moves the
// others.
Json& list(StandinServer& s, const std::string& section, const char* key) {
  Json& value = seeded(s, section, key, Json::array());
  if (!value.is_array()) value = Json::array();
  return value;
}

// A missing key, a null and a value of another type all come back as "", so callers refuse them
// with the same test they use for empty text. Nothing is thrown on an odd frame.
std::string textField(const Json& frame, const char* key) {
  auto it = frame.find(key);
  return (it != frame.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Only a real boolean true counts; 1 and "true" read as false. Profile deletion relies on this, so
// a badly typed flag deletes nothing.
bool flag(const Json& frame, const char* key) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_boolean() && it->get<bool>();
}

// The starting rows for a state that has no interfaces yet, one online and one disabled. The
// difference shows in statusMap, which adds traffic counters to online rows only.
Json defaultInterfaces() {
  Json auto_ = Json::object();
  auto_["name"] = "Default Interface";
  auto_["type"] = "AutoInterface";
  auto_["online"] = true;
  auto_["peers"] = 0;
  auto_["mode"] = "full";
  auto_["bitrate_str"] = "10.00 Mbps";
  auto_["background"] = "auto";
  auto_["background_auto_keeps"] = true;
  auto_["enabled"] = true;
  auto_["is_disabled"] = false;

  Json tcp = Json::object();
  tcp["name"] = "Backbone Link";
  tcp["type"] = "TCPClientInterface";
  tcp["online"] = false;
  tcp["peers"] = 0;
  tcp["mode"] = "full";
  tcp["bitrate_str"] = "10.00 Mbps";
  tcp["port"] = "4242";
  tcp["background"] = "release";
  tcp["enabled"] = false;
  tcp["is_disabled"] = true;

  Json all = Json::array();
  all.push_back(std::move(auto_));
  all.push_back(std::move(tcp));
  return all;
}

// Integer division rounds down and KB is the largest unit: 1023 gives "1023 B", 1536 gives "1 KB"
// and 5 MB gives "5120 KB".
std::string byteText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  return std::to_string(bytes / 1024) + " KB";
}

// Traffic counters move on every status request, as a live mesh's do.
struct Traffic {
  // Both totals live in memory and not in the state, so they start again from zero when the
  // handlers are registered.
  std::int64_t tx = 0;
  std::int64_t rx = 0;
};

// Builds the reply in layers: seeded values from the state, then the rows and keys that the
// decorate functions of other modules work on, then this run's start-up state. Later layers may
// replace keys set earlier, so the order of the calls is part of the result.
Json statusMap(StandinServer& s, Traffic& traffic) {
  Json reply = event("network_status");
  Json versions = Json::object();
  versions["rns"] = "0.9.2";
  versions["lxmf"] = "0.7.1";
  versions["app"] = "standin";
  versions["os"] = "linux";
  versions["python"] = "3.11";
  reply["versions"] = std::move(versions);

  Json health = Json::object();
  health["status"] = "ok";
  health["reasons"] = Json::array();
  // The map built above is only the default. A mesh_health already in the state is sent in its
  // place, and local_network and roster work the same way.
  reply["mesh_health"] = seeded(s, "network", "mesh_health", health);

  Json local = Json::object();
  local["state"] = "available";
  reply["local_network"] = seeded(s, "network", "local_network", local);

  // The counters grow per request, not with time. On the third request tx is 1536 and rx is 4608,
  // shown as "1 KB" and "4 KB".
  traffic.tx += 512;
  traffic.rx += 1536;
  // This is a copy on purpose. The counters and the decorations below go into the reply and must
  // not end up in the stored interfaces.
  Json interfaces = seeded(s, "network", "interfaces", defaultInterfaces());
  for (Json& row : interfaces) {
    // A row that is not an object would make value() throw, so it is skipped first. Offline rows
    // go without counters, and the online ones all show the same totals.
    if (!row.is_object() || !row.value("online", false)) continue;
    row["tx_bytes"] = traffic.tx;
    row["rx_bytes"] = traffic.rx;
    row["tx_str"] = byteText(traffic.tx);
    row["rx_str"] = byteText(traffic.rx);
  }
  decorateRadioRows(s, interfaces);
  decorateServerRows(s, interfaces);
  // The rows are moved out here, so any further change to them has to come before this line.
  reply["interfaces"] = std::move(interfaces);
  decorateRecoveryStatus(s, reply);
  reply["transport_enabled"] = seeded(s, "network", "transport_enabled", false);

  Json roster = Json::object();
  roster["enabled"] = false;
  roster["configured"] = false;
  reply["roster"] = seeded(s, "network", "roster", roster);

  const Json restore = seeded(s, "restore", "current", nullptr);
  if (restore.is_object() && restore.contains("transaction_id")) {
    Json txn = Json::object();
    txn["state"] = restore.value("state", "staged");
    // The state decides which action is offered: "staged" can be cancelled, "applied" can be
    // rolled back, and "cancelled" allows neither.
    txn["can_cancel"] = txn["state"] == "staged";
    txn["can_rollback"] = txn["state"] == "applied";
    txn["transaction_id"] = restore["transaction_id"];
    reply["restore_transaction"] = std::move(txn);
  }
  // These are defaults and must be set before applyStartupStatus, which overwrites
  // restore_session_paused when the start-up run has a value for it. Set afterwards, false would
  // hide a paused session.
  reply["restore_session_paused"] = false;
  reply["wipe_pending"] = false;
  reply["startup_announce_pending"] = seeded(s, "network", "startup_announce_pending", false);
  // A restore_transaction kept by the start-up run also replaces the one built above from the
  // "restore" section.
  applyStartupStatus(s, reply);
  decorateBackupStatus(s, reply);
  return reply;
}

// Replaces both hashes and blanks the profile. Clearing is_setup_complete makes "announce" refuse
// until complete_setup has run again. The caller has to save.
void freshIdentity(StandinServer& s) {
  Json& identity = s.state().section("identity");
  identity["identity_hash"] = randomHex(16);
  identity["destination_hash"] = randomHex(16);
  identity["display_name"] = "";
  identity["team"] = "";
  identity["role"] = "";
  identity["avatar_color"] = "";
  identity["is_setup_complete"] = false;
}

// A handler that answers `name` with the section's list under `key`.
StandinHandler listReply(const char* name, std::string section, const char* key, const char* replyKey) {
  // The section name is owned by the handler, but name, key and replyKey are kept as bare
  // pointers, so they must outlive it; string literals do. The list is looked up when a request
  // comes in, so the reply shows the current state and not the one at registration.
  return [name, section = std::move(section), key, replyKey](StandinServer& s,
                                                            const StandinRequest&) -> std::optional<Json> {
    Json reply = event(name);
    reply[replyKey] = list(s, section, key);
    return reply;
  };
}

} // namespace

void registerStoreHandlers(StandinServer& server) {
  // The counters are shared between the handler and any copies of it, so all clients see one
  // running total.
  auto traffic = std::make_shared<Traffic>();

  server.registerHandler("get_network_status", [traffic](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    return statusMap(s, *traffic);
  });

  server.registerHandler("set_presence", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string presence = textField(r.frame, "presence");
    if (presence != "active" && presence != "idle") return refusal("Unknown presence", "invalid_presence");
    s.state().section("presence")["presence"] = presence;
    Json reply = event("presence_set");
    reply["presence"] = presence;
    return reply;
  });

  server.registerHandler("network_path_changed", [](StandinServer&, const StandinRequest&) -> std::optional<Json> {
    return event("network_path_noted");
  });

  // ---- restore status: nothing to settle unless a restore was staged.
  server.registerHandler("get_restore_status", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("restore_status");
    // Taken as a copy, so that erasing the payload below strips the reply and leaves the staged
    // backup whole in the state.
    Json restore = seeded(s, "restore", "current", nullptr);
    // The staged backup's contents stay with the back end.
    if (restore.is_object()) restore.erase("payload");
    reply["restore"] = std::move(restore);
    return reply;
  });

  server.registerHandler("acknowledge_identity_restore",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           // Unlike the read above, this is a reference: the erase and the
                           // acknowledged mark below change the stored restore. All three checks
                           // come before the first change, so a refused request leaves it
                           // untouched.
                           Json& current = seeded(s, "restore", "current", nullptr);
                           if (!current.is_object() || current.value("transaction_id", "") !=
                                                           textField(r.frame, "transaction_id")) {
                             return refusal("No such restore", "unknown_transaction");
                           }
                           // Staged and cancelled restores both stop here, since neither has put
                           // anything in place that could be settled.
                           if (current.value("state", "") != "applied") {
                             return refusal("The restore has not been applied yet", "not_applied");
                           }
                           // A restore whose key the client keeps is settled only with the
                           // digest of that key; the back end then forgets the key.
                           if (current.contains("db_key_sha256") &&
                               textField(r.frame, "db_key_sha256") != current.value("db_key_sha256", "")) {
                             return refusal("The key digest does not match the restore", "key_mismatch");
                           }
                           current.erase("master_key_b64");
                           current["acknowledged"] = true;
                           s.state().save();
                           Json reply = event("restore_status");
                           // The copy is made after the key was erased, so the key does not travel
                           // back in the reply.
                           reply["restore"] = current;
                           return reply;
                         });

  // ---- identity and setup.
  server.registerHandler("set_display_name", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = textField(r.frame, "display_name");
    if (name.empty()) return refusal("Display name cannot be empty", "invalid_display_name");
    s.state().section("identity")["display_name"] = name;
    s.state().save();
    Json reply = event("display_name_set");
    reply["display_name"] = name;
    return reply;
  });

  server.registerHandler("set_avatar_color", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // Any text is accepted, and a request without the field clears the colour to "".
    s.state().section("identity")["avatar_color"] = textField(r.frame, "avatar_color");
    s.state().save();
    return event("avatar_color_set");
  });

  server.registerHandler("complete_setup", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = textField(r.frame, "display_name");
    if (name.empty()) return refusal("Choose a display name to finish setup.", "invalid_display_name");
    Json& identity = s.state().section("identity");
    identity["display_name"] = name;
    identity["team"] = textField(r.frame, "team");
    // Optional fields that are missing are written as "", so running setup again without a team or
    // role clears the earlier one.
    identity["role"] = textField(r.frame, "role");
    identity["avatar_color"] = textField(r.frame, "avatar_color");
    identity["is_setup_complete"] = true;
    s.state().save();
    Json reply = event("setup_complete");
    // The two hashes are not made here; they are read back from the identity section, along with
    // the values just stored.
    for (const char* key : {"identity_hash", "destination_hash", "display_name", "team", "role", "avatar_color"}) {
      reply[key] = identity[key];
    }
    reply["startup_announce_pending"] = false;
    return reply;
  });

  server.registerHandler("announce", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    // A state without the flag counts as not set up, so the announce is refused until
    // complete_setup has stored true.
    if (!s.state().section("identity").value("is_setup_complete", false)) {
      return refusal("Finish setup before announcing", "setup_incomplete");
    }
    // The start-up announce has gone out now.
    s.state().section("network")["startup_announce_pending"] = false;
    s.state().save();
    return event("announce_sent");
  });

  // ---- profile deletion: the requester gets the report, every client the
  // event.
  server.registerHandler("delete_profile_data", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // The word must match exactly, capitals included, and the test comes before anything is
    // touched.
    if (textField(r.frame, "confirm") != "DELETE") return refusal("Deletion was not confirmed", "confirmation_required");
    const bool everything = flag(r.frame, "everything");
    // "everything" switches on all three parts. With messages alone set to true, only that group
    // is cleared and the identity and contacts stay.
    const bool identity = everything || flag(r.frame, "identity");
    const bool messages = everything || flag(r.frame, "messages");
    const bool contacts = everything || flag(r.frame, "contacts");
    if (identity) freshIdentity(s);
    if (messages) {
      // Each line looks its section up again instead of holding a reference, because opening a
      // section for the first time moves the others.
      s.state().section("messages")["conversations"] = Json::array();
      s.state().section("groups")["groups"] = Json::array();
      // Quarantined messages are stored in the "contacts" section but belong to the messages part.
      // Deleting only contacts leaves them in place.
      s.state().section("contacts")["quarantined"] = Json::array();
    }
    if (contacts) {
      s.state().section("contacts")["peers"] = Json::array();
      s.state().section("contacts")["trusted"] = Json::array();
      s.state().section("orgs")["orgs"] = Json::array();
    }
    // One save covers all the parts, and it comes before the event goes out, so a client that
    // fetches its lists again on the event finds them already cleared.
    s.state().save();

    Json deleted = Json::object();
    deleted["identity"] = identity;
    deleted["messages"] = messages;
    deleted["contacts"] = contacts;
    deleted["everything"] = everything;
    Json pushed = event("profile_data_deleted");
    // This has to be a copy, because the reply below still needs the same report and takes it by
    // move.
    pushed["deleted"] = deleted;
    s.pushEvent(pushed);

    Json reply = event("profile_data_deleted");
    reply["deleted"] = std::move(deleted);
    reply["failed"] = Json::array();
    reply["restart_required"] = false;
    reply["keychain_clear_required"] = false;
    reply["staged"] = false;
    return reply;
  });

  // ---- the lists of the first fetches.
  server.registerHandler("get_conversations", listReply("conversations", "messages", "conversations", "conversations"));
  server.registerHandler("get_peers", listReply("peers", "contacts", "peers", "peers"));
  // The arguments are event name, section, key in the state and key in the reply. Here
  // contacts.trusted goes out as "trusted_peers" in a "trusted_peers_list" event, so the names the
  // client sees can differ from the stored ones.
  server.registerHandler("list_trusted_peers", listReply("trusted_peers_list", "contacts", "trusted", "trusted_peers"));
  server.registerHandler("list_blocked", listReply("blocked_list", "contacts", "blocked", "blocked"));
  server.registerHandler("list_groups", listReply("groups", "groups", "groups", "groups"));
  server.registerHandler("list_orgs", listReply("orgs", "orgs", "orgs", "orgs"));
  server.registerHandler("list_slow_stamps", listReply("slow_stamps", "slow_stamps", "prompts", "prompts"));

  server.registerHandler("list_quarantined", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("quarantined");
    reply["messages"] = list(s, "contacts", "quarantined");
    // The count is taken from the list already in the reply, so the two cannot disagree.
    reply["count"] = reply["messages"].size();
    return reply;
  });

  server.registerHandler("get_gps_precision", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("gps_precision");
    reply["value"] = seeded(s, "location", "precision", "exact");
    return reply;
  });

  server.registerHandler("get_all_positions", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("positions");
    reply["positions"] = list(s, "location", "positions");
    return reply;
  });

  server.registerHandler("get_ifac_config", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("ifac_config");
    reply["interfaces"] = list(s, "network", "ifac");
    return reply;
  });

  // registerSettingsHandlers later wraps this handler and adds enable_transport to whatever it
  // returns. Keys added here therefore reach the client without a change there.
  server.registerHandler("get_reticulum_config", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("reticulum_config");
    reply["network_identity_hash"] = seeded(s, "orgs", "network_identity_hash", nullptr);
    reply["strict_mode"] = seeded(s, "orgs", "strict_mode", false);
    reply["require_stamps"] = seeded(s, "orgs", "require_stamps", false);
    reply["inbound_stamp_cost"] = seeded(s, "orgs", "inbound_stamp_cost", 10);
    return reply;
  });

  // With nothing stored, the answer is that no restart is needed, a restart is possible and both
  // pending lists are empty. Values already in the "activation" section take precedence over these
  // defaults.
  server.registerHandler("get_network_activation", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("network_activation");
    reply["restart_required"] = seeded(s, "activation", "restart_required", false);
    reply["can_restart"] = seeded(s, "activation", "can_restart", true);
    reply["pending_settings"] = list(s, "activation", "pending_settings");
    reply["interfaces_pending"] = list(s, "activation", "interfaces_pending");
    reply["interfaces_settling"] = seeded(s, "activation", "interfaces_settling", false);
    return reply;
  });
}

} // namespace quarn::standin
