// The simulated back end's identity backups, restores and pending reset, as
// the client's requests reach them: real files, real refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/identity_backup_text.hpp"
#include "lib/services/database_key.hpp"
#include "lib/services/secure_storage.hpp"
#include "lib/utils/base64.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// The wrong-passphrase case below differs from this in one digit, 18 for 17. Two tests also search
// the captured console for this exact text, so it has to be a string that nothing else would
// print.
constexpr const char* kPassphrase = "cedar-onyx-ripple-pewter-17?";

// Binary mode keeps each byte as stored. A file that cannot be opened yields an empty string, not
// an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncation matters because a test may write the same name again with shorter bytes. The stream
// closes on return, so the content is in the file before the next request names it.
void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs the back end in the test's own process, so a test can check the client's view through store
// and the back end's own state through server. After a restart both are new objects, and
// references into the old ones must not be kept.
class BackupStandinFixture : public StoreFixture {
protected:
  void SetUp() override {
    // Switched on before the base sets up and off after it tears down, so one setting covers
    // everything the base creates. It is a free function and not a server option, so a restart
    // within a test keeps it, and leaving it on would carry over into later tests.
    standin::useMinimalBackupKdf(true);
    StoreFixture::SetUp();
  }
  void TearDown() override {
    StoreFixture::TearDown();
    standin::useMinimalBackupKdf(false);
  }

  // Drives the request to its end and returns the reply. An outcome without a value becomes a null
  // Json, so a caller checks the event before reading further fields.
  Json request(const std::string& name, Json payload) {
    auto out = run(store->ws().sendRequest(name, std::move(payload)));
    return out->value.value_or(Json());
  }

  // Puts bytes in the folder under the back end's home from which it accepts a path; a path
  // elsewhere is refused with invalid_path. The result of mkdir is ignored because the folder
  // already exists on a second call in the same test. Reusing a name replaces the earlier file.
  std::string incoming(const std::string& name, const std::string& bytes) {
    const std::string folder = server->home() + "/import-incoming";
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + name;
    writeAll(path, bytes);
    return path;
  }

  // The back end ends and starts again on the same home, handed databaseKey
  // (empty: it keeps its own key), as the client's supervisor does.
  // whileStopped runs between the two, as the client's start-up screens do.
  void restartBackEnd(const std::string& databaseKey = "", const std::function<void()>& whileStopped = {}) {
    // The client goes first: its subscription ends before the store it belongs to, and the loop
    // runs briefly so that leftover work finishes while the server still exists. On return store
    // is null, so connectStore must come before the next request.
    storeSub.cancel();
    store.reset();
    runFor(30);
    server.reset();
    // An empty function tests false, so the default argument and a plain {} both mean that nothing
    // happens in between.
    if (whileStopped) whileStopped();
    standin::StandinOptions o;
    // The path must stay the same across restarts, since staged restores and the database are
    // found again through the home. Port 0 lets the system choose a free port.
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.clock = &clock;
    o.databaseKey = databaseKey;
    server = std::make_unique<standin::StandinServer>(o);
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
    // function returning void.
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    // Recording is set on the server object, so the new one needs it again for lastRequest to see
    // what is sent after a restart.
    server->setRecording(true);
  }

  // Returns the file's bytes, not its path, so that tests can alter them freely. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string exported(bool messages = false) {
    const Json reply =
        request("export_identity_backup", Json{{"passphrase", kPassphrase}, {"include_messages", messages}});
    EXPECT_EQ(reply.value("event", ""), "identity_backup_exported") << reply.dump();
    return readAll(reply.value("path", ""));
  }
};

// Takes one backup through its whole course without a restart: exported, copied to the import
// folder, inspected, staged by the import, then cancelled while it can still be withdrawn.
TEST_F(BackupStandinFixture, ExportInspectImportAndCancel) {
  connectStore();
  // Capturing starts before the first request that carries the passphrase, so the check at the end
  // covers every step of the test.
  test::ConsoleCapture console;
  const Json reply = request("export_identity_backup", Json{{"passphrase", kPassphrase}, {"include_messages", true}});
  ASSERT_EQ(reply.value("event", ""), "identity_backup_exported") << reply.dump();
  const std::string path = reply["path"];
  // rfind with position 0 looks only at the start of the string, so a result of 0 means the path
  // begins with the exports folder.
  EXPECT_EQ(path.rfind(server->home() + "/exports/", 0), 0u);
  EXPECT_NE(path.find(".quarnbk"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. What remains must be 0600, read and write
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reply.value("size", Json(0)).get<std::int64_t>(), st.st_size);
  EXPECT_EQ(reply.value("includes_messages", false), true);

  // The export lies in the exports folder, which is not where imports are read from, so its bytes
  // are copied over first.
  const std::string staged = incoming("a.quarnbk", readAll(path));
  const Json inspected = request("inspect_identity_backup", Json{{"path", staged}, {"passphrase", kPassphrase}});
  ASSERT_EQ(inspected.value("event", ""), "identity_backup_inspected") << inspected.dump();
  EXPECT_EQ(inspected["identity_hash"], *store->identityHash());
  EXPECT_EQ(inspected["matches_current_identity"], true);
  EXPECT_EQ(inspected["includes_messages"], true);
  EXPECT_GT(inspected.value("created_at", Json(0)).get<std::int64_t>(), 0);

  const Json imported = request("import_identity_backup", Json{{"path", staged},
                                                               {"passphrase", kPassphrase},
                                                               {"restore_messages", true},
                                                               {"clear_contacts", false}});
  ASSERT_EQ(imported.value("event", ""), "identity_backup_imported") << imported.dump();
  const std::string txn = imported["transaction_id"];
  EXPECT_FALSE(std::ifstream(staged).good()) << "the back end took the staged copy";

  run(store->fetchNetworkStatus());
  // This is a reference into the fetched status, not a copy, so it is not used after the next
  // fetch; the cancelled state is read from networkStatus() again.
  const Json& tx = store->networkStatus()->at("restore_transaction");
  EXPECT_EQ(tx["state"], "staged");
  EXPECT_EQ(tx["can_cancel"], true);
  EXPECT_EQ(tx["transaction_id"], txn);

  const Json cancelled = request("cancel_identity_restore", Json{{"transaction_id", txn}});
  EXPECT_EQ(cancelled["event"], "identity_restore_cancelled");
  EXPECT_EQ(cancelled["discarded"], true);
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->at("restore_transaction")["state"], "cancelled");
  EXPECT_FALSE(console.contains(kPassphrase));
}

// Derives the damaged files from one real export, so each differs from a valid backup in a single
// respect and the code returned can be tied to that change.
TEST_F(BackupStandinFixture, EveryRefusalArisesFromTheFile) {
  connectStore();
  const std::string good = exported();
  std::string flipped = good;
  // Flips the lowest bit of the 20th byte from the end, for example 0x61 to 0x60. The length stays
  // the same, which separates this case (tampered) from the shortened file (corrupt).
  flipped[flipped.size() - 20] ^= 0x01;
  std::string newer = good;
  // The byte at offset 16 is what the back end reads as the format version. The rest of the file
  // and the passphrase stay valid, so only the version can cause the refusal.
  newer[16] = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::string passphrase;
    const char* code;
  };
  // The codes must stay distinct: a wrong passphrase on an intact file is bad_passphrase, while
  // the right passphrase on an altered file is tampered.
  const Case cases[] = {
      {"wrong passphrase", good, "cedar-onyx-ripple-pewter-18?", "bad_passphrase"},
      {"flipped byte", flipped, kPassphrase, "tampered"},
      {"cut short", good.substr(0, good.size() - 30), kPassphrase, "corrupt"},
      {"not a backup", std::string(200, 'x'), kPassphrase, "not_a_backup"},
      {"newer version", newer, kPassphrase, "unsupported_version"},
  };
  for (const auto& c : cases) {
    const std::string staged = incoming("case.quarnbk", c.bytes);
    const Json r = request("inspect_identity_backup", Json{{"path", staged}, {"passphrase", c.passphrase}});
    EXPECT_EQ(r.value("event", ""), "error") << c.name;
    EXPECT_EQ(r.value("code", ""), c.code) << c.name;
    // Sends the same bytes inside the request and through import instead of inspect, so both
    // requests and both ways of handing over a file must agree on the code.
    const Json i = request("import_identity_backup", Json{{"data_b64", base64Encode(c.bytes)},
                                                          {"passphrase", c.passphrase},
                                                          {"restore_messages", false},
                                                          {"clear_contacts", false}});
    EXPECT_EQ(i.value("code", ""), c.code) << c.name << " (inline)";
  }
  // The good file inline, and a path outside the import folder.
  const Json inline_ = request("inspect_identity_backup", Json{{"data_b64", base64Encode(good)}, {"passphrase", kPassphrase}});
  EXPECT_EQ(inline_.value("event", ""), "identity_backup_inspected");
  // The bytes are the good backup and the file even lies inside the back end's home, so its folder
  // is the only ground for refusal.
  const std::string outside = server->home() + "/elsewhere.quarnbk";
  writeAll(outside, good);
  const Json refused = request("inspect_identity_backup", Json{{"path", outside}, {"passphrase", kPassphrase}});
  EXPECT_EQ(refused.value("code", ""), "invalid_path");
  const Json weak = request("export_identity_backup", Json{{"passphrase", "short"}, {"include_messages", false}});
  EXPECT_EQ(weak.value("code", ""), "weak_passphrase");
}

// Shows that a full reset is only noted until the next start: it blocks imports while it waits,
// and cancelling it lifts the mark. The backup is exported first, so a valid file is at hand while
// the reset is pending.
TEST_F(BackupStandinFixture, FullResetWaitsAndCanBeCancelled) {
  connectStore();
  const std::string backup = exported();
  const Json deleted = request("delete_profile_data", Json{{"identity", true},
                                                           {"messages", true},
                                                           {"contacts", true},
                                                           {"everything", true},
                                                           {"confirm", "DELETE"}});
  ASSERT_EQ(deleted.value("event", ""), "profile_data_deleted") << deleted.dump();
  EXPECT_EQ(deleted["restart_required"], true);
  run(store->fetchNetworkStatus());
  // The fallback is the opposite of the expected value, here and in the last check of this test,
  // so a status that lacks the field fails instead of passing by default.
  EXPECT_EQ(store->networkStatus()->value("wipe_pending", false), true);

  const std::string staged = incoming("b.quarnbk", backup);
  const Json import = request("import_identity_backup", Json{{"path", staged},
                                                             {"passphrase", kPassphrase},
                                                             {"restore_messages", false},
                                                             {"clear_contacts", false}});
  // The file and passphrase are both valid, so the pending reset alone explains this refusal.
  EXPECT_EQ(import.value("code", ""), "wipe_pending");

  const Json cancel = request("cancel_profile_deletion", Json::object());
  EXPECT_EQ(cancel["event"], "profile_deletion_cancelled");
  EXPECT_EQ(cancel["discarded"], true);
  // Cancelling again with nothing pending still gets a normal reply, and discarded tells the two
  // situations apart: true the first time, false the second.
  EXPECT_EQ(request("cancel_profile_deletion", Json::object())["discarded"], false);
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->value("wipe_pending", true), false);
}

// Checks both halves of a restore: the import leaves the running identity alone, and the next
// start on the same home switches to the restored one.
TEST_F(BackupStandinFixture, TheNextStartAppliesAStagedRestore) {
  connectStore();
  const Json sample = standin::sampleBackupPayload(1'700'000'000);
  // The backup is sealed from sample data and not exported from this back end, because its own
  // export would hold the current identity and the switch could not be seen.
  const std::string bytes = standin::sealStandinBackup(sample, kPassphrase);
  const Json imported = request("import_identity_backup", Json{{"data_b64", base64Encode(bytes)},
                                                               {"passphrase", kPassphrase},
                                                               {"restore_messages", true},
                                                               {"clear_contacts", false}});
  ASSERT_EQ(imported.value("event", ""), "identity_backup_imported") << imported.dump();
  EXPECT_NE(store->identityHash(), sample["identity"]["identity_hash"].get<std::string>()) << "only staged";

  restartBackEnd();
  // Read straight from the server's state before any client connects, which shows that the start
  // itself applied the restore.
  EXPECT_EQ(server->state().section("restore")["current"]["state"], "applied");

  connectStore();
  clock.advance(60);
  const std::string restored = sample["identity"]["identity_hash"];
  // The store learns the identity some time after it connects, so the test waits for the value
  // instead of comparing once.
  EXPECT_TRUE(runUntil([&] { return store->identityHash() == restored; }));
}

// The client keeps the at-rest key: the back end hands the restored
// database's key over with the import, and the client's key custody settles
// it with the back end across the start that applies the restore.
class RestoreKeyCustodyFixture : public BackupStandinFixture {
protected:
  // Shared with the custody so that tests can compare the stored slots directly.
  std::shared_ptr<MemorySecureStorage> keyring = std::make_shared<MemorySecureStorage>();
  std::unique_ptr<DatabaseKeyCustody> custody;
  // While false, the store's reconcile hook reports no restore. A test can then connect after a
  // restore has been applied and act before the custody settles the key.
  bool settling = true;
  // The key the back end was given in SetUp. It is not updated when a restored key takes over, so
  // tests use it as the old key.
  std::string active;

  // The base first brings up a back end without a key from the custody. The custody then supplies
  // one and the back end restarts with it. The hook is set before connectStore so that it is in
  // place for the first connection; tests on this fixture therefore start out connected.
  void SetUp() override {
    BackupStandinFixture::SetUp();
    custody = std::make_unique<DatabaseKeyCustody>(keyring, server->home(), [] { return true; });
    reconcile = [this](RestoreRequestFn send) -> Task<std::optional<Json>> {
      if (!settling) return noRestore();
      return custody->reconcileRestoredDatabaseKey(std::move(send));
    };
    active = startKey();
    restartBackEnd(active);
    connectStore();
  }

  // A coroutine that finishes with no value, so that both branches of the hook return the same
  // Task type.
  static Task<std::optional<Json>> noRestore() { co_return std::nullopt; }

  // The key the supervisor hands the back end at its next start.
  std::string startKey() { return run(custody->resolveDatabaseKey())->value.value_or(""); }

  // Imports the sample backup and hands its key to the keyring as the
  // import dialog's openers do.
  ImportBackupResult importAndHandOver() {
    const std::string bytes = standin::sealStandinBackup(standin::sampleBackupPayload(1'700'000'000), kPassphrase);
    const Json reply = request("import_identity_backup", Json{{"data_b64", base64Encode(bytes)},
                                                              {"passphrase", kPassphrase},
                                                              {"restore_messages", false},
                                                              {"clear_contacts", false}});
    // Prints only the error text on failure, since the full reply carries the database key and
    // would put it in the test output.
    EXPECT_EQ(reply.value("event", ""), "identity_backup_imported") << reply.value("error", "");
    const auto result = ImportBackupResult::fromResponse(reply);
    EXPECT_TRUE(result.masterKeyB64 && isValidDatabaseKey(*result.masterKeyB64));
    // An empty optional also compares unequal to a string, so this check counts only together with
    // the validity check before it.
    EXPECT_NE(result.masterKeyB64, active);
    EXPECT_TRUE(result.transactionId && !result.transactionId->empty());
    // The EXPECTs above do not stop the function, so this guard keeps empty optionals from being
    // dereferenced. Callers assert on the returned fields for the same reason.
    if (result.masterKeyB64 && result.transactionId) {
      run(custody->installRestoredDatabaseKey(*result.masterKeyB64, *result.transactionId));
    }
    return result;
  }

  // Returns a copy taken at the time of the call, so each check sees the present state and
  // indexing the result cannot change the server's.
  Json current() { return server->state().section("restore")["current"]; }
};

// Follows the restored key through three stages: staged beside the active key, applied but not yet
// acknowledged, and acknowledged as the only key. At each stage the keyring and the back end's
// record are compared, since they must change in step.
TEST_F(RestoreKeyCustodyFixture, ARestoredKeyBecomesTheActiveKeyOnceTheBackEndConfirmsIt) {
  test::ConsoleCapture console;
  const ImportBackupResult imported = importAndHandOver();
  ASSERT_TRUE(imported.masterKeyB64 && imported.transactionId);
  const std::string restored = *imported.masterKeyB64;
  const std::string txn = *imported.transactionId;
  const std::string digest = databaseKeyDigest(restored);
  // While the restore is staged, the active key fills both the current and the previous slot, and
  // the restored key waits in the pending slot with its transaction id. Comparing the whole map
  // also catches a slot that should not exist.
  const std::map<std::string, std::string> staged = {{"brelm_db_key", active},
                                                     {"brelm_db_key_previous", active},
                                                     {"brelm_db_key_pending", restored},
                                                     {"brelm_db_key_transaction", txn}};
  EXPECT_EQ(keyring->values, staged);

  // The status the custody reads carries the key with its digest, and not
  // the staged backup; settling a staged restore changes no slot.
  const Json status = request("get_restore_status", Json::object());
  EXPECT_EQ(status["restore"]["master_key_b64"], restored);
  EXPECT_EQ(status["restore"]["db_key_sha256"], digest);
  EXPECT_EQ(status["restore"]["key_managed_by_app"], true);
  EXPECT_FALSE(status["restore"].contains("payload"));
  run(store->retryRestoreKey());
  EXPECT_EQ(store->restoreKeyError(), std::nullopt);
  EXPECT_EQ(store->restoreState(), "staged");
  EXPECT_EQ(keyring->values, staged);
  // The transaction and digest are both right here, so the refusal comes from the timing alone: a
  // restore cannot be acknowledged before a start has applied it.
  EXPECT_EQ(request("acknowledge_identity_restore", Json{{"transaction_id", txn}, {"db_key_sha256", digest}})["code"],
            "not_applied");

  // The start that applies the restore still opens the old database.
  const std::string second = startKey();
  EXPECT_EQ(second, active);
  // Must be off before the reconnect; otherwise the custody could settle the key before the
  // mismatched acknowledgement below is tried.
  settling = false;
  restartBackEnd(second);
  EXPECT_EQ(current()["state"], "applied");
  connectStore();
  // Uses the right transaction with the old key's digest, so the digest is the only thing wrong.
  const Json wrong = request("acknowledge_identity_restore",
                             Json{{"transaction_id", txn}, {"db_key_sha256", databaseKeyDigest(active)}});
  EXPECT_EQ(wrong["code"], "key_mismatch");
  EXPECT_EQ(current()["master_key_b64"], restored) << "a refused acknowledgement keeps the key";

  settling = true;
  run(store->retryRestoreKey());
  EXPECT_EQ(store->restoreKeyError(), std::nullopt);
  EXPECT_EQ(store->restoreState(), "applied");
  EXPECT_EQ(lastRequest("acknowledge_identity_restore")["db_key_sha256"], digest);
  // Settling leaves one slot: the restored key has become the current one, and the previous,
  // pending and transaction entries are gone.
  EXPECT_EQ(keyring->values, (std::map<std::string, std::string>{{"brelm_db_key", restored}}));
  EXPECT_EQ(current()["acknowledged"], true);
  EXPECT_FALSE(current().contains("master_key_b64")) << "the back end forgets the key it handed over";
  EXPECT_EQ(startKey(), restored);

  for (const std::string& key : {active, restored}) {
    EXPECT_FALSE(console.contains(key)) << "a database key reached the console";
  }
  EXPECT_FALSE(console.contains(kPassphrase));
}

// "Reset local data" promises a fresh, empty database: what the mesh had
// seeded (conversations, contacts, a group) does not come back from the
// back end's own files, while the identity, not part of the database, stays.
TEST_F(RestoreKeyCustodyFixture, ResettingUnreadableDataStartsTheBackEndOnAnEmptyDatabase) {
  // Started as the client's supervisor starts it, the live mesh included.
  auto startAgain = [&](const std::string& key, const std::function<void()>& whileStopped) {
    restartBackEnd(key, whileStopped);
    standin::startLiveMesh(*server);
    connectStore();
  };
  // Counts the entries of one list in a reply; a reply without that list counts as zero. The
  // checks before the reset require more than zero from the same calls.
  auto listed = [&](const char* action, const char* list) {
    return request(action, Json::object()).value(list, Json::array()).size();
  };
  const std::string contact = standin::meshPeople().front();
  auto knows = [&](const std::string& destination) {
    for (const Json& peer : request("get_peers", Json::object()).value("peers", Json::array())) {
      if (peer.value("destination_hash", "") == destination) return true;
    }
    return false;
  };
  // SetUp restarted the back end without the live mesh, so this start brings it in. The assertions
  // that follow make sure there is something to lose before the reset is tried.
  startAgain(active, {});
  const std::optional<std::string> identity = store->identityHash();
  ASSERT_TRUE(identity);
  ASSERT_GT(listed("get_conversations", "conversations"), 0u);
  ASSERT_GT(listed("list_groups", "groups"), 0u);
  ASSERT_TRUE(knows(contact));

  // An ordinary restart keeps the database.
  startAgain(active, {});
  EXPECT_GT(listed("get_conversations", "conversations"), 0u);
  EXPECT_TRUE(knows(contact));

  // The same key is handed over at each of the three starts, so the reset run while the back end
  // is down is the only difference from the ordinary restart above.
  startAgain(active, [&] { run(custody->resetUnreadableLocalData()); });
  EXPECT_EQ(listed("get_conversations", "conversations"), 0u);
  EXPECT_EQ(listed("list_groups", "groups"), 0u);
  EXPECT_FALSE(knows(contact));
  EXPECT_EQ(store->identityHash(), identity);
}

// Cancels after the key has reached the keyring, so both sides have something to undo: the back
// end drops its copy with the cancellation, and the custody clears its extra slots when it next
// settles.
TEST_F(RestoreKeyCustodyFixture, ACancelledRestoreTakesItsKeyAlong) {
  const ImportBackupResult imported = importAndHandOver();
  ASSERT_TRUE(imported.transactionId);
  const Json cancelled = request("cancel_identity_restore", Json{{"transaction_id", *imported.transactionId}});
  EXPECT_EQ(cancelled["discarded"], true);
  EXPECT_FALSE(current().contains("master_key_b64"));
  run(store->retryRestoreKey());
  EXPECT_EQ(store->restoreKeyError(), std::nullopt);
  // Only the original key is left, as if the import had never happened, and the next start uses
  // it.
  EXPECT_EQ(keyring->values, (std::map<std::string, std::string>{{"brelm_db_key", active}}));
  EXPECT_EQ(startKey(), active);
}

// Imports the same sample as the custody tests, but on a back end that no test code has given a
// key. Neither the import reply nor the restore status may then mention a key or its digest.
TEST_F(BackupStandinFixture, ABackEndOnItsOwnKeyHandsNoKeyOver) {
  connectStore();
  const std::string bytes = standin::sealStandinBackup(standin::sampleBackupPayload(1'700'000'000), kPassphrase);
  const Json imported = request("import_identity_backup", Json{{"data_b64", base64Encode(bytes)},
                                                               {"passphrase", kPassphrase},
                                                               {"restore_messages", false},
                                                               {"clear_contacts", false}});
  ASSERT_EQ(imported.value("event", ""), "identity_backup_imported");
  EXPECT_FALSE(imported.contains("master_key_b64"));
  const Json status = request("get_restore_status", Json::object());
  EXPECT_FALSE(status["restore"].contains("master_key_b64"));
  EXPECT_FALSE(status["restore"].contains("db_key_sha256"));
}

TEST_F(BackupStandinFixture, ARestoreFailureStaysUntilAcknowledged) {
  connectStore();
  // The failure is written straight into the back end's state, so the test covers how it is
  // reported and cleared, not how it comes about.
  server->state().section("backup")["restore_failed"] = "unreadable identity";
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->value("restore_failed", ""), "unreadable identity");
  request("ack_restore_failure", Json::object());
  run(store->fetchNetworkStatus());
  // Checks that the field is absent, not merely empty, once the failure has been acknowledged and
  // the status fetched again.
  EXPECT_FALSE(store->networkStatus()->contains("restore_failed"));
}

} // namespace
} // namespace quarn::test
