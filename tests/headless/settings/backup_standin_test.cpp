// The simulated back end's identity backups, restores and pending reset, as
// the client's requests reach them: real files, real refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/base64.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

constexpr const char* kPassphrase = "cedar-onyx-ripple-pewter-17?";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class BackupStandinFixture : public StoreFixture {
protected:
  void SetUp() override {
    standin::useMinimalBackupKdf(true);
    StoreFixture::SetUp();
  }
  void TearDown() override {
    StoreFixture::TearDown();
    standin::useMinimalBackupKdf(false);
  }

  Json request(const std::string& name, Json payload) {
    auto out = run(store->ws().sendRequest(name, std::move(payload)));
    return out->value.value_or(Json());
  }

  std::string incoming(const std::string& name, const std::string& bytes) {
    const std::string folder = server->home() + "/import-incoming";
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + name;
    writeAll(path, bytes);
    return path;
  }

  std::string exported(bool messages = false) {
    const Json reply =
        request("export_identity_backup", Json{{"passphrase", kPassphrase}, {"include_messages", messages}});
    EXPECT_EQ(reply.value("event", ""), "identity_backup_exported") << reply.dump();
    return readAll(reply.value("path", ""));
  }
};

TEST_F(BackupStandinFixture, ExportInspectImportAndCancel) {
  connectStore();
  test::ConsoleCapture console;
  const Json reply = request("export_identity_backup", Json{{"passphrase", kPassphrase}, {"include_messages", true}});
  ASSERT_EQ(reply.value("event", ""), "identity_backup_exported") << reply.dump();
  const std::string path = reply["path"];
  EXPECT_EQ(path.rfind(server->home() + "/exports/", 0), 0u);
  EXPECT_NE(path.find(".quarnbk"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reply.value("size", Json(0)).get<std::int64_t>(), st.st_size);
  EXPECT_EQ(reply.value("includes_messages", false), true);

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

TEST_F(BackupStandinFixture, EveryRefusalArisesFromTheFile) {
  connectStore();
  const std::string good = exported();
  std::string flipped = good;
  flipped[flipped.size() - 20] ^= 0x01;
  std::string newer = good;
  newer[16] = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::string passphrase;
    const char* code;
  };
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
    const Json i = request("import_identity_backup", Json{{"data_b64", base64Encode(c.bytes)},
                                                          {"passphrase", c.passphrase},
                                                          {"restore_messages", false},
                                                          {"clear_contacts", false}});
    EXPECT_EQ(i.value("code", ""), c.code) << c.name << " (inline)";
  }
  // The good file inline, and a path outside the import folder.
  const Json inline_ = request("inspect_identity_backup", Json{{"data_b64", base64Encode(good)}, {"passphrase", kPassphrase}});
  EXPECT_EQ(inline_.value("event", ""), "identity_backup_inspected");
  const std::string outside = server->home() + "/elsewhere.quarnbk";
  writeAll(outside, good);
  const Json refused = request("inspect_identity_backup", Json{{"path", outside}, {"passphrase", kPassphrase}});
  EXPECT_EQ(refused.value("code", ""), "invalid_path");
  const Json weak = request("export_identity_backup", Json{{"passphrase", "short"}, {"include_messages", false}});
  EXPECT_EQ(weak.value("code", ""), "weak_passphrase");
}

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
  EXPECT_EQ(store->networkStatus()->value("wipe_pending", false), true);

  const std::string staged = incoming("b.quarnbk", backup);
  const Json import = request("import_identity_backup", Json{{"path", staged},
                                                             {"passphrase", kPassphrase},
                                                             {"restore_messages", false},
                                                             {"clear_contacts", false}});
  EXPECT_EQ(import.value("code", ""), "wipe_pending");

  const Json cancel = request("cancel_profile_deletion", Json::object());
  EXPECT_EQ(cancel["event"], "profile_deletion_cancelled");
  EXPECT_EQ(cancel["discarded"], true);
  EXPECT_EQ(request("cancel_profile_deletion", Json::object())["discarded"], false);
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->value("wipe_pending", true), false);
}

TEST_F(BackupStandinFixture, TheNextStartAppliesAStagedRestore) {
  connectStore();
  const Json sample = standin::sampleBackupPayload(1'700'000'000);
  const std::string bytes = standin::sealStandinBackup(sample, kPassphrase);
  const Json imported = request("import_identity_backup", Json{{"data_b64", base64Encode(bytes)},
                                                               {"passphrase", kPassphrase},
                                                               {"restore_messages", true},
                                                               {"clear_contacts", false}});
  ASSERT_EQ(imported.value("event", ""), "identity_backup_imported") << imported.dump();
  EXPECT_NE(store->identityHash(), sample["identity"]["identity_hash"].get<std::string>()) << "only staged";

  // The back end restarts on the same home.
  storeSub.cancel();
  store.reset();
  runFor(30);
  server.reset();
  standin::StandinOptions o;
  o.home = dir.path() + "/backend";
  o.port = 0;
  o.clock = &clock;
  server = std::make_unique<standin::StandinServer>(o);
  ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
  server->setRecording(true);
  EXPECT_EQ(server->state().section("restore")["current"]["state"], "applied");

  connectStore();
  clock.advance(60);
  const std::string restored = sample["identity"]["identity_hash"];
  EXPECT_TRUE(runUntil([&] { return store->identityHash() == restored; }));
}

TEST_F(BackupStandinFixture, ARestoreFailureStaysUntilAcknowledged) {
  connectStore();
  server->state().section("backup")["restore_failed"] = "unreadable identity";
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->value("restore_failed", ""), "unreadable identity");
  request("ack_restore_failure", Json::object());
  run(store->fetchNetworkStatus());
  EXPECT_FALSE(store->networkStatus()->contains("restore_failed"));
}

} // namespace
} // namespace quarn::test
