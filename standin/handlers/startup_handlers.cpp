// The back end's own start-up problems and restores, for the screens that
// handle them. A scenario (StandinServer::scenario) puts the back end in one
// of them for this run:
//   startup_recovery:REASON[:ready|:sticky]  the start-up needs the user
//   restore_paused                           a staged restore holds messaging
//   restore_key_mismatch                     a staged restore whose key digest disagrees
//   announce_pending                         the start-up announce did not go out
// Without a scenario nothing of this run's state survives from an earlier one.
#include <string>

#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {

namespace {

constexpr const char* kSection = "startup_run";

std::string split(std::string& rest) {
  const auto colon = rest.find(':');
  std::string head = rest.substr(0, colon);
  rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  return head;
}

Json stagedRestore(const std::string& txn) {
  Json r = Json::object();
  r["transaction_id"] = txn;
  r["state"] = "staged";
  return r;
}

// Every section this module writes exists before any is held: adding a
// section moves the others.
void touchSections(StandinServer& s) {
  for (const char* name : {"restore", "network", kSection}) s.state().section(name);
}

void applyScenario(StandinServer& s) {
  touchSections(s);
  Json& run = s.state().section(kSection);
  run = Json::object();
  std::string rest = s.scenario();
  const std::string name = split(rest);
  if (name == "startup_recovery") {
    Json recovery = Json::object();
    const std::string reason = split(rest);
    if (!reason.empty()) recovery["reason"] = reason;
    const std::string flag = split(rest);
    recovery["ready"] = flag == "ready";
    run["sticky"] = flag == "sticky";
    run["startup_recovery"] = recovery;
    if (reason == "restore_incomplete") {
      Json txn = Json::object();
      txn["state"] = "staged";
      txn["can_cancel"] = true;
      txn["can_rollback"] = true;
      txn["transaction_id"] = "txn-incomplete";
      run["restore_transaction"] = txn;
    }
  } else if (name == "restore_paused") {
    s.state().section("restore")["current"] = stagedRestore("txn-paused");
    run["restore_session_paused"] = true;
  } else if (name == "restore_key_mismatch") {
    Json r = stagedRestore("txn-mismatch");
    r["master_key_b64"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    r["db_key_sha256"] = std::string(64, '0');
    r["key_managed_by_app"] = true;
    s.state().section("restore")["current"] = r;
    run["restore_session_paused"] = true;
  } else if (name == "announce_pending") {
    s.state().section("network")["startup_announce_pending"] = true;
  }
  s.state().save();
}

Json cancelled(bool discarded) {
  Json reply = event("identity_restore_cancelled");
  reply["discarded"] = discarded;
  return reply;
}

// Cancels (or rolls back) the restore the request names, wherever this run
// keeps it.
Json cancelRestore(StandinServer& s, const StandinRequest& r, bool needsConfirm) {
  if (needsConfirm && r.frame.value("confirm", Json()) != Json(true)) return cancelled(false);
  const Json txn = r.frame.value("transaction_id", Json());
  touchSections(s);
  Json& run = s.state().section(kSection);
  bool discarded = false;
  if (run.contains("restore_transaction") && run["restore_transaction"].value("transaction_id", Json()) == txn) {
    run.erase("restore_transaction");
    run.erase("startup_recovery");
    discarded = true;
  }
  Json& current = s.state().section("restore")["current"];
  if (current.is_object() && current.value("transaction_id", Json()) == txn && current.value("state", "") == "staged") {
    current["state"] = "cancelled";
    // The restored database is discarded, and its key with it.
    current.erase("master_key_b64");
    run["restore_session_paused"] = false;
    discarded = true;
  }
  s.state().save();
  return cancelled(discarded);
}

} // namespace

void applyStartupStatus(StandinServer& s, Json& status) {
  touchSections(s);
  const Json& run = s.state().section(kSection);
  for (const char* key : {"startup_recovery", "restore_transaction", "restore_session_paused"}) {
    if (run.contains(key)) status[key] = run[key];
  }
}

void registerStartupHandlers(StandinServer& server) {
  applyScenario(server);

  server.registerHandler("retry_startup", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    touchSections(s);
    Json& run = s.state().section(kSection);
    if (!run.value("sticky", false)) run.erase("startup_recovery");
    s.state().save();
    return event("startup_recovery");
  });
  server.registerHandler("cancel_identity_restore", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    return cancelRestore(s, r, false);
  });
  server.registerHandler("rollback_identity_restore",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           return cancelRestore(s, r, true);
                         });
  // The identity-only restore of the recovery screen: the identity comes
  // back; the rest waits for a restart.
  server.registerHandler("restore_startup_identity",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           if (r.frame.value("confirm", Json()) != Json(true)) {
                             return refusal("The restore was not confirmed", "confirmation_required");
                           }
                           touchSections(s);
                           Json& run = s.state().section(kSection);
                           if (run.contains("startup_recovery")) run["startup_recovery"]["ready"] = true;
                           s.state().save();
                           Json reply = event("identity_backup_imported");
                           reply["restore"] = Json::object();
                           return reply;
                         });
}

} // namespace quarn::standin
