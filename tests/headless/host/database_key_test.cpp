// Key custody as decision tables over an in-memory secure store and a
// temporary home folder. Every test also checks that no key it handled
// reached the console.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "lib/services/database_key.hpp"
#include "lib/services/secure_storage.hpp"
#include "tests/headless/host/host_fixtures.hpp"

using namespace quarn;
using namespace quarn::hosttest;

namespace {

const std::string kConflict = "The saved database keys are invalid or disagree. Refusing to replace either key.";

// Encodes raw bytes the way keys are kept in the store. The size is passed along, so zero bytes
// inside `raw` are encoded too. GLib allocates the text, which is copied before it is freed.
std::string bytesKey(const std::string& raw) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string out = b64;
  g_free(b64);
  return out;
}

enum class Kind { lost, unreadable, conflict, state };

// Conflict is asked before unreadable, so an error that is both counts as a conflict. Anything not
// recognised falls through to state, which makes an unexpected exception type show up as a
// mismatch in the tables.
Kind kindOf(const std::exception& e) {
  if (dynamic_cast<const KeyLostError*>(&e)) return Kind::lost;
  if (dynamic_cast<const DatabaseKeyConflictError*>(&e)) return Kind::conflict;
  if (dynamic_cast<const KeyUnreadableError*>(&e)) return Kind::unreadable;
  return Kind::state;
}

class Custody : public ::testing::Test {
public:
  // The lambda reads `injected` on each call, so a test can flip the flag after construction and
  // custody sees the new value.
  Custody() : custody(store, home.path(), [this]() { return injected; }) {}

  // A key this test handles; TearDown checks that none reached the console.
  std::string secret(std::string key) {
    // Returns the key unchanged, so a call can wrap an expression in place while the key is also
    // remembered for the console check.
    secrets.push_back(key);
    return key;
  }
  std::string freshKey() { return secret(mintDatabaseKey()); }

  // db.key holds the 32 raw bytes, while the store holds Base64 text. writeLegacy therefore writes
  // one form and returns the other, ready to compare with a resolved key or a slot.
  std::string legacyRaw(char fill) { return std::string(32, fill); }
  std::string writeLegacy(char fill) {
    test::writeFile(home.file("db.key"), legacyRaw(fill));
    return secret(bytesKey(legacyRaw(fill)));
  }
  void writeMarker() { test::writeFile(home.file(".brelm_db_key_installed"), kMarkerText); }
  bool markerPresent() { return g_file_test(home.file(".brelm_db_key_installed").c_str(), G_FILE_TEST_EXISTS); }
  // The digest is pasted into the JSON without escaping, so pass plain text such as hex digits.
  void writeReceipt(const std::string& digest) {
    test::writeFile(home.file("restore-status.json"), R"({"value": {"db_key_sha256": ")" + digest + R"("}})");
  }
  // A restore counts as open in these tests when restore-pending/transaction.json exists; here its
  // content is an empty object.
  void openTransaction() {
    g_mkdir_with_parents(home.file("restore-pending").c_str(), 0700);
    test::writeFile(home.file("restore-pending/transaction.json"), "{}");
  }
  // An absent slot gives nullopt, which keeps it apart from a slot that holds an empty string.
  // Comparing the result with a string therefore also checks that the slot exists.
  std::optional<std::string> slot(const char* name) {
    auto it = store->values.find(name);
    if (it == store->values.end()) return std::nullopt;
    return it->second;
  }

  std::string resolve() { return runTask(custody.resolveDatabaseKey()); }

  void TearDown() override {
    // Values still in the store are added first, so keys minted by the code under test are covered
    // even when the test never passed them to secret().
    for (const auto& [name, value] : store->values) secrets.push_back(value);
    for (const auto& s : secrets) {
      // A key is 44 characters long and passes this bound. Short values such as "tx-1" or "broken"
      // are left out, since they are not keys and could turn up in ordinary messages.
      if (s.size() >= 40) {
        EXPECT_EQ(console.text().find(s), std::string::npos) << "a key reached the console";
      }
    }
  }

  // Members are built in this order, and custody takes `store` and home.path() in its constructor.
  // Both must stay declared above it.
  test::TempDir home;
  std::shared_ptr<MemorySecureStorage> store = std::make_shared<MemorySecureStorage>();
  // The answer custody gets from its callback. True stands for a back end that reads the injected
  // key, false for one on its own key file.
  bool injected = true;
  test::ConsoleCapture console;
  DatabaseKeyCustody custody;
  std::vector<std::string> secrets;
};

// ---------------------------------------------------------------- key values

TEST(DatabaseKeyValue, ValidOnlyWhenStandardBase64OfThirtyTwoBytes) {
  // 32 bytes fill eleven Base64 groups of four characters, the last one padded, hence 44.
  const std::string key = mintDatabaseKey();
  EXPECT_EQ(key.size(), 44u);
  EXPECT_TRUE(isValidDatabaseKey(key));
  EXPECT_NE(mintDatabaseKey(), key);
  // 31, 32 and 33 bytes all encode to 44 characters and differ only in padding. The text length
  // alone cannot reject these two, so the decoded length has to count.
  EXPECT_FALSE(isValidDatabaseKey(bytesKey(std::string(31, 'a'))));
  EXPECT_FALSE(isValidDatabaseKey(bytesKey(std::string(33, 'a'))));
  EXPECT_FALSE(isValidDatabaseKey(""));
  // The 44th character of a 32-byte key is its "=" padding. Cutting it loses no key bits, yet the
  // unpadded form must still be refused.
  EXPECT_FALSE(isValidDatabaseKey(key.substr(0, 43)));
  // Three bytes of 0xfb encode to "+/v7", so this key holds both characters that the URL-safe
  // alphabet replaces, and the loop turns them into "-_v7".
  std::string urlSafe = bytesKey(std::string(32, '\xfb'));
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_FALSE(isValidDatabaseKey(urlSafe));
  std::string spaced = key;
  // Replacing a character keeps the length at 44, so the refusal has to come from the content.
  spaced[10] = ' ';
  EXPECT_FALSE(isValidDatabaseKey(spaced));
  // SHA-256 of 32 zero bytes.
  EXPECT_EQ(databaseKeyDigest(bytesKey(std::string(32, '\0'))),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

// ---------------------------------------------------------------- resolving

TEST_F(Custody, AFreshInstallMintsStoresAndMarksAKey) {
  const std::string key = secret(resolve());
  EXPECT_TRUE(isValidDatabaseKey(key));
  EXPECT_EQ(slot("brelm_db_key"), key);
  EXPECT_EQ(test::readFile(home.file(".brelm_db_key_installed")), kMarkerText);
  EXPECT_TRUE(console.contains("Embedded backend: minted a new at-rest database key."));
  // The next start finds it.
  EXPECT_EQ(resolve(), key);
  // Still one slot after two resolves: the second start minted nothing and left no helper slots
  // behind.
  EXPECT_EQ(store->values.size(), 1u);
}

TEST_F(Custody, AStoredKeyIsUsedAndMarkedWhenTheMarkerIsMissing) {
  const std::string key = freshKey();
  store->values["brelm_db_key"] = key;
  EXPECT_EQ(resolve(), key);
  EXPECT_TRUE(markerPresent());
  // The test filled `values` directly, which goes round the write counter, so zero means that
  // resolving wrote nothing to the store.
  EXPECT_EQ(store->writeCount, 0);
}

TEST_F(Custody, TheBackEndsOwnKeyFileIsAdoptedWhenTheKeyringHasNone) {
  const std::string legacy = writeLegacy('L');
  EXPECT_EQ(resolve(), legacy);
  EXPECT_EQ(slot("brelm_db_key"), legacy);
  EXPECT_TRUE(markerPresent());
}

TEST_F(Custody, DisagreeingKeysDuringAnOpenRestoreStartOnTheKeyringKeyAndChangeNothing) {
  const std::string stored = freshKey();
  store->values["brelm_db_key"] = stored;
  writeLegacy('L');
  // The open transaction is what makes the disagreement acceptable. The same two keys with neither
  // a transaction nor a receipt are refused as a conflict in the table below.
  openTransaction();
  EXPECT_EQ(resolve(), stored);
  EXPECT_EQ(store->writeCount, 0);
  EXPECT_EQ(store->values.size(), 1u);
}

TEST_F(Custody, DisagreeingKeysConfirmedByTheReceiptAdoptTheFileKeyInAnyLetterCase) {
  const std::string stored = freshKey();
  store->values["brelm_db_key"] = stored;
  const std::string legacy = writeLegacy('L');
  // The digest function returns lower-case hex, so the receipt is written in upper case to show
  // that the comparison ignores letter case.
  std::string digest = databaseKeyDigest(legacy);
  for (char& c : digest) c = g_ascii_toupper(c);
  writeReceipt(digest);
  EXPECT_EQ(resolve(), legacy);
  EXPECT_EQ(slot("brelm_db_key"), legacy);
  // The key that loses its place is kept in the previous slot, so adopting the file key does not
  // destroy the stored one.
  EXPECT_EQ(slot("brelm_db_key_previous"), stored);
  EXPECT_TRUE(markerPresent());
}

TEST_F(Custody, AMissingKeyDuringARestoreTransitionFallsBackOnThePreviousKey) {
  const std::string previous = freshKey();
  store->values["brelm_db_key_previous"] = previous;
  // The fallback needs the transaction slot, a usable previous key and the open transaction file
  // together. Without the file the key is reported as lost, and with a broken previous key as
  // unreadable; both cases are in the refusal table.
  store->values["brelm_db_key_transaction"] = "tx-1";
  openTransaction();
  EXPECT_EQ(resolve(), previous);
}

struct FailureCase {
  const char* name;
  // Runs on the emptied home and store and prepares only the state that leads to the refusal.
  std::function<void(Custody&)> setup;
  Kind kind;
  std::string sentence;
};

TEST_F(Custody, EveryRefusalHasItsKindAndSentence) {
  const std::vector<FailureCase> cases = {
      {"marker without a key", [](Custody& t) { t.writeMarker(); }, Kind::lost,
       "The at-rest database key is missing from the keychain, but this install previously had one "
       "(.brelm_db_key_installed present). Refusing to mint a replacement — the existing database cannot be "
       "decrypted without the original key."},
      {"stored key is not Base64", [](Custody& t) { t.store->values["brelm_db_key"] = "not a key at all!"; },
       Kind::conflict, kConflict},
      {"stored key decodes to 31 bytes",
       [](Custody& t) { t.store->values["brelm_db_key"] = bytesKey(std::string(31, 'k')); }, Kind::conflict, kConflict},
      {"db.key of 31 bytes", [](Custody& t) { test::writeFile(t.home.file("db.key"), std::string(31, 'x')); },
       Kind::unreadable, "The existing database key file cannot be read: Expected a 32-byte database key"},
      {"db.key is a folder", [](Custody& t) { g_mkdir(t.home.file("db.key").c_str(), 0700); }, Kind::conflict,
       "The saved database key is not a regular file."},
      {"keys disagree without a receipt",
       [](Custody& t) {
         // Both keys are valid on their own. With no receipt nothing says which one opens the
         // database, so neither may be replaced.
         t.store->values["brelm_db_key"] = t.freshKey();
         t.writeLegacy('L');
       },
       Kind::conflict, kConflict},
      {"keys disagree and the receipt names another key",
       [](Custody& t) {
         t.store->values["brelm_db_key"] = t.freshKey();
         t.writeLegacy('L');
         // A well-formed digest, but of 32 'Z' bytes, while the key file holds 32 'L' bytes. A
         // receipt settles a disagreement only when it names the key in the file.
         t.writeReceipt(databaseKeyDigest(bytesKey(std::string(32, 'Z'))));
       },
       Kind::conflict, kConflict},
      {"keys disagree and the receipt is not JSON",
       [](Custody& t) {
         t.store->values["brelm_db_key"] = t.freshKey();
         t.writeLegacy('L');
         // An unparsable receipt is treated like one that confirms nothing. The parse problem goes
         // to the console, which is checked after the loop.
         test::writeFile(t.home.file("restore-status.json"), "{not json");
       },
       Kind::conflict, kConflict},
      {"receipt matches but an unsettled restore keeps another previous key",
       [](Custody& t) {
         t.store->values["brelm_db_key"] = t.freshKey();
         t.store->values["brelm_db_key_previous"] = t.freshKey();
         t.store->values["brelm_db_key_transaction"] = "tx-9";
         // The receipt does match the file key, so only the slots block the adoption. Adopting
         // moves the current key into the previous slot, and here that would overwrite a different
         // key still held for tx-9.
         t.writeReceipt(databaseKeyDigest(t.writeLegacy('L')));
       },
       Kind::conflict, kConflict},
      {"keyring read fails", [](Custody& t) { t.store->locked = true; }, Kind::unreadable,
       "Could not read the at-rest database key from the keychain: The keyring is locked. Refusing to start the "
       "backend with a new key — that would orphan any existing message database."},
      {"minted key does not read back", [](Custody& t) { t.store->dropWrites.insert("brelm_db_key"); },
       Kind::unreadable,
       "The at-rest database key did not survive a keychain write/read round-trip. Refusing to start with an "
       "unpersisted key."},
      {"adopted key does not read back",
       [](Custody& t) {
         t.writeLegacy('L');
         // The write is accepted but the value is not kept, so only reading the slot back reveals
         // the failure.
         t.store->dropWrites.insert("brelm_db_key");
       },
       Kind::unreadable, "Secure storage did not retain the database key. Saved files have been retained."},
      {"restore finished but the active key is gone",
       [](Custody& t) {
         // There is no transaction file, so the restore is over and the database belongs to the
         // restored key. Falling back on the previous key would start with one that cannot open
         // it.
         t.store->values["brelm_db_key_previous"] = t.freshKey();
         t.store->values["brelm_db_key_transaction"] = "tx-1";
       },
       Kind::lost,
       "The active database key is missing after restore completion. The previous key cannot open the current "
       "history."},
      {"restore transition without a usable previous key",
       [](Custody& t) {
         // The transition is still open, but the retained value is no valid key, so there is
         // nothing to fall back on.
         t.store->values["brelm_db_key_previous"] = "broken";
         t.store->values["brelm_db_key_transaction"] = "tx-1";
         t.openTransaction();
       },
       Kind::unreadable, "The restore key transition needs recovery. Saved files have been retained."},
  };
  // The cases share one fixture. The store is emptied by assigning to the object, not by replacing
  // the pointer, because custody was built with that same pointer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home and store per case.
    for (const char* f : {"db.key", ".brelm_db_key_installed", "restore-status.json",
                          "restore-pending/transaction.json"}) {
      g_remove(home.file(f).c_str());
    }
    // rmdir removes only an empty folder, so transaction.json has to be deleted first, as the loop
    // above does. Results are ignored because most cases never created these paths.
    g_rmdir(home.file("restore-pending").c_str());
    g_rmdir(home.file("db.key").c_str());
    *store = MemorySecureStorage();
    c.setup(*this);
    // Copied after setup, so the comparison at the end of the round shows only what resolve()
    // changed and not what the case prepared.
    const auto before = store->values;
    try {
      resolve();
      ADD_FAILURE() << "resolved a key";
    } catch (const std::exception& e) {
      EXPECT_EQ(kindOf(e), c.kind);
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
    // A refusal never leaves a new key behind.
    EXPECT_EQ(store->values, before);
  }
  // The capture gathers output over the whole loop, so these lines are looked for once at the end
  // and do not say which case wrote them.
  EXPECT_TRUE(console.contains("Embedded backend: restore receipt unreadable ("));
  EXPECT_TRUE(console.contains("Embedded backend: at-rest key MISSING from the keychain"));
  EXPECT_TRUE(console.contains("Embedded backend: at-rest key read FAILED — not starting."));
}

TEST_F(Custody, ErrorsHaveTheirTextForms) {
  EXPECT_EQ(KeyLostError("gone").toString(), "KeyLostError: gone");
  EXPECT_EQ(KeyUnreadableError("locked").toString(), "KeyUnreadableError: locked");
  // A conflict is shown under the name KeyUnreadableError, although kindOf tells the two types
  // apart.
  EXPECT_EQ(DatabaseKeyConflictError("differ").toString(), "KeyUnreadableError: differ");
}

// ---------------------------------------------------------------- staging a restored key

TEST_F(Custody, StagingARestoredKeyKeepsTheCurrentOneOnceAndRefusesAnotherTransaction) {
  const std::string active = freshKey();
  const std::string restored = freshKey();
  store->values["brelm_db_key"] = active;
  // Staging fills three side slots and leaves the active one alone. The restored key waits in the
  // pending slot, so the current database can still be opened if the restore is cancelled.
  runTask(custody.installRestoredDatabaseKey(restored, "tx-1"));
  EXPECT_EQ(slot("brelm_db_key_previous"), active);
  EXPECT_EQ(slot("brelm_db_key_pending"), restored);
  EXPECT_EQ(slot("brelm_db_key_transaction"), "tx-1");
  EXPECT_EQ(slot("brelm_db_key"), active);

  // The same transaction again leaves the retained key alone.
  store->values["brelm_db_key"] = restored;
  // The active slot now holds the restored key, as it would after the restore was applied. If this
  // second call copied the active key again, `restored` would overwrite `active` in the previous
  // slot and the old key would be gone.
  runTask(custody.installRestoredDatabaseKey(restored, "tx-1"));
  EXPECT_EQ(slot("brelm_db_key_previous"), active);

  try {
    // A second transaction needs the same three slots, so it is refused while tx-1 still occupies
    // them.
    runTask(custody.installRestoredDatabaseKey(freshKey(), "tx-2"));
    ADD_FAILURE();
  } catch (const KeyStateError& e) {
    EXPECT_STREQ(e.what(), "Resolve the previous restore before accepting another key");
  }
}

TEST_F(Custody, StagingRefusesBadInputAndAMissingCurrentKey) {
  // Each pair breaks one input: a bad key with a usable transaction, then a good key with an empty
  // one. Both give the same sentence.
  for (const auto& [key, tx] : std::vector<std::pair<std::string, std::string>>{{"short", "tx"}, {freshKey(), ""}}) {
    try {
      runTask(custody.installRestoredDatabaseKey(key, tx));
      ADD_FAILURE();
    } catch (const KeyStateError& e) {
      EXPECT_STREQ(e.what(), "The restore did not supply a valid key and transaction");
    }
  }
  // No current key, or one that cannot be read.
  for (const bool unreadable : {false, true}) {
    if (unreadable) {
      store->values["brelm_db_key"] = freshKey();
      // The key is in the store but reading it fails. Custody must treat this like an absent key,
      // since it has nothing to retain in either case.
      store->failReads.insert("brelm_db_key");
    }
    try {
      runTask(custody.installRestoredDatabaseKey(freshKey(), "tx-1"));
      ADD_FAILURE();
    } catch (const KeyUnreadableError& e) {
      EXPECT_STREQ(e.what(), "The current database key could not be retained.");
    }
    // The count is what the round started with, so the refusal left no partly filled set of slots.
    EXPECT_EQ(store->values.size(), unreadable ? 1u : 0u);
  }
}

// ---------------------------------------------------------------- reconciling

struct FakeBackEnd {
  // Requests with their payloads in the order they were sent, which lets a test check both the
  // sequence and the total.
  std::vector<std::pair<std::string, Json>> requests;
  // Has to be set before the first request, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<Json(const std::string&, const Json&)> answer;
};

// The parameters are taken by value because a coroutine keeps them in its frame. References could
// dangle if the task outlived the caller's arguments.
Task<Json> fakeSend(std::shared_ptr<FakeBackEnd> backEnd, std::string action, Json payload) {
  // Recorded before the answer is asked for, so a request whose answer throws is still counted.
  backEnd->requests.emplace_back(action, payload);
  co_return backEnd->answer(action, payload);
}

// The function shares ownership of the fake, so requests can be sent for as long as the function
// itself exists.
RestoreRequestFn sendTo(std::shared_ptr<FakeBackEnd> backEnd) {
  return [backEnd](std::string action, Json payload) { return fakeSend(backEnd, std::move(action), std::move(payload)); };
}

// Wraps a restore value in the reply envelope. Passing nullptr gives a JSON null, the reply for
// "no restore".
Json statusReply(Json restore) { return Json{{"event", "restore_status"}, {"restore", std::move(restore)}}; }

TEST_F(Custody, UnusableRestoreStatusRepliesAreUnavailable) {
  // Each reply is broken in one way: wrong event, missing or non-object restore, empty or non-text
  // transaction, unknown state. All of them must end in the same exception, so callers have one
  // case to handle.
  const std::vector<std::pair<const char*, Json>> replies = {
      {"an error event", Json{{"event", "error"}, {"error", "nope"}}},
      {"no restore key", Json{{"event", "restore_status"}}},
      {"restore is text", statusReply("staged")},
      {"empty transaction", statusReply(Json{{"transaction_id", ""}, {"state", "staged"}})},
      {"unknown state", statusReply(Json{{"transaction_id", "tx"}, {"state", "exploded"}})},
      {"transaction is a number", statusReply(Json{{"transaction_id", 7}, {"state", "applied"}})},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    auto backEnd = std::make_shared<FakeBackEnd>();
    backEnd->answer = [reply](const std::string&, const Json&) { return reply; };
    EXPECT_THROW(runTask(custody.reconcileRestoredDatabaseKey(sendTo(backEnd))), RestoreStatusUnavailable);
  }
  auto failing = std::make_shared<FakeBackEnd>();
  // A failed request is turned into the same exception as an unusable reply, so "Not connected"
  // does not surface as a plain runtime_error.
  failing->answer = [](const std::string&, const Json&) -> Json { throw std::runtime_error("Not connected"); };
  EXPECT_THROW(runTask(custody.reconcileRestoredDatabaseKey(sendTo(failing))), RestoreStatusUnavailable);
}

TEST_F(Custody, ReconcilingFollowsTheRestoreState) {
  const std::string active = freshKey();
  const std::string restored = freshKey();
  const std::string digest = databaseKeyDigest(restored);
  // The state between staging and applying: the old key is both active and retained, and the
  // restored one is pending.
  const std::map<std::string, std::string> withStagedSlots = {{"brelm_db_key", active},
                                                              {"brelm_db_key_previous", active},
                                                              {"brelm_db_key_pending", restored},
                                                              {"brelm_db_key_transaction", "tx-1"}};
  const std::map<std::string, std::string> activeOnly = {{"brelm_db_key", active}};
  const std::map<std::string, std::string> restoredOnly = {{"brelm_db_key", restored}};
  // The state after the restored key became active but before the side slots were cleared.
  const std::map<std::string, std::string> restoredStaged = {{"brelm_db_key", restored},
                                                             {"brelm_db_key_previous", active},
                                                             {"brelm_db_key_pending", restored},
                                                             {"brelm_db_key_transaction", "tx-1"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> slots;
    bool injected;
    Json restore;
    std::map<std::string, std::string> expectedSlots;
    // False only when the back end reports no restore at all. Otherwise the restore object comes
    // back unchanged, even if the slots were left alone.
    bool returnsMap;
    int requests; // including the acknowledgement
  };
  const Json managedStaged = {{"transaction_id", "tx-1"}, {"state", "staged"}, {"key_managed_by_app", true},
                              {"master_key_b64", restored}, {"db_key_sha256", digest}};
  // Copied so that only the state differs. `acknowledged` is already true, so custody sends no
  // acknowledgement and one request is expected.
  Json managedApplied = managedStaged;
  managedApplied["state"] = "applied";
  managedApplied["acknowledged"] = true;
  // A cancelled restore clears the side slots only when its transaction is the one held there and
  // the back end uses the injected key. The last two cases carry no key: the slots go when the
  // active slot already holds the pending key, and stay while it still holds the previous one,
  // which may yet be needed.
  const std::vector<Case> cases = {
      {"no restore", withStagedSlots, true, nullptr, withStagedSlots, false, 1},
      {"failed before a transaction", withStagedSlots, true, Json{{"transaction_id", nullptr}, {"state", "failed"}},
       withStagedSlots, true, 1},
      {"applying", withStagedSlots, true, Json{{"transaction_id", "tx-1"}, {"state", "applying"}}, withStagedSlots,
       true, 1},
      {"rolling back", withStagedSlots, true, Json{{"transaction_id", "tx-1"}, {"state", "rolling_back"}},
       withStagedSlots, true, 1},
      {"cancelled, our transaction", withStagedSlots, true, Json{{"transaction_id", "tx-1"}, {"state", "cancelled"}},
       activeOnly, true, 1},
      {"cancelled, another transaction", withStagedSlots, true,
       Json{{"transaction_id", "tx-2"}, {"state", "cancelled"}}, withStagedSlots, true, 1},
      {"cancelled, back end on its own key file", withStagedSlots, false,
       Json{{"transaction_id", "tx-1"}, {"state", "cancelled"}}, withStagedSlots, true, 1},
      {"staged, client-managed key", activeOnly, true, managedStaged,
       {{"brelm_db_key", active},
        {"brelm_db_key_previous", active},
        {"brelm_db_key_pending", restored},
        {"brelm_db_key_transaction", "tx-1"}},
       true, 1},
      {"staged, back end on its own key file", activeOnly, false, managedStaged, activeOnly, true, 1},
      {"staged, master key but the client holds none", {}, true,
       Json{{"transaction_id", "tx-1"}, {"state", "staged"}, {"master_key_b64", restored}, {"db_key_sha256", digest}},
       {}, true, 1},
      {"applied and acknowledged, client-managed", activeOnly, true, managedApplied, restoredOnly, true, 1},
      {"applied, managed because the client holds a key", activeOnly, true,
       Json{{"transaction_id", "tx-1"}, {"state", "applied"}, {"acknowledged", true}, {"master_key_b64", restored},
            {"db_key_sha256", digest}},
       restoredOnly, true, 1},
      {"applied by the back end, slots spent", restoredStaged, true,
       Json{{"transaction_id", "tx-1"}, {"state", "applied"}, {"acknowledged", true}}, restoredOnly, true, 1},
      {"applied by the back end, slots not spent", withStagedSlots, true,
       Json{{"transaction_id", "tx-1"}, {"state", "applied"}, {"acknowledged", true}}, withStagedSlots, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole map is replaced, so no slot from the case before can influence this one.
    store->values = c.slots;
    injected = c.injected;
    auto backEnd = std::make_shared<FakeBackEnd>();
    const Json restore = c.restore;
    backEnd->answer = [restore](const std::string&, const Json&) { return statusReply(restore); };
    const auto result = runTask(custody.reconcileRestoredDatabaseKey(sendTo(backEnd)));
    EXPECT_EQ(result.has_value(), c.returnsMap);
    if (result) {
      EXPECT_EQ(*result, c.restore);
    }
    EXPECT_EQ(store->values, c.expectedSlots);
    ASSERT_FALSE(backEnd->requests.empty());
    EXPECT_EQ(backEnd->requests[0].first, "get_restore_status");
    // The status request carries an empty object and not null, which are different values in this
    // JSON type.
    EXPECT_EQ(backEnd->requests[0].second, Json::object());
    EXPECT_EQ(static_cast<int>(backEnd->requests.size()), c.requests);
  }
}

TEST_F(Custody, AnAppliedRestoreIsAcknowledgedWithItsDigestBeforeTheSlotsAreCleared) {
  const std::string active = freshKey();
  const std::string restored = freshKey();
  const std::string digest = databaseKeyDigest(restored);
  const Json applied = {{"transaction_id", "tx-1"}, {"state", "applied"},          {"acknowledged", false},
                        {"key_managed_by_app", true}, {"master_key_b64", restored}, {"db_key_sha256", digest}};
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "not confirmed");
    store->values = {{"brelm_db_key", active}};
    // Removed in each round. Otherwise the marker from the confirmed round would satisfy the check
    // in the unconfirmed one.
    g_remove(home.file(".brelm_db_key_installed").c_str());
    auto backEnd = std::make_shared<FakeBackEnd>();
    // The first request always sees an unacknowledged restore, which makes custody send the
    // acknowledgement. Only the reply to that second request depends on `confirmed`.
    backEnd->answer = [applied, confirmed](const std::string& action, const Json&) {
      if (action == "get_restore_status") return statusReply(applied);
      Json after = applied;
      after["acknowledged"] = confirmed;
      return statusReply(after);
    };
    if (confirmed) {
      runTask(custody.reconcileRestoredDatabaseKey(sendTo(backEnd)));
      // Comparing the whole map proves that the previous, pending and transaction slots are gone,
      // not merely that the active key is right.
      EXPECT_EQ(store->values, (std::map<std::string, std::string>{{"brelm_db_key", restored}}));
    } else {
      try {
        runTask(custody.reconcileRestoredDatabaseKey(sendTo(backEnd)));
        ADD_FAILURE();
      } catch (const KeyStateError& e) {
        EXPECT_STREQ(e.what(), "Restore acknowledgement was not confirmed. The previous key is retained.");
      }
      // Without a confirmation the old key must survive, because the back end may not have settled
      // on the restored one.
      EXPECT_EQ(slot("brelm_db_key_previous"), active);
    }
    EXPECT_TRUE(markerPresent());
    // An ASSERT, because the checks below index the second request.
    ASSERT_EQ(backEnd->requests.size(), 2u);
    EXPECT_EQ(backEnd->requests[1].first, "acknowledge_identity_restore");
    // Exact equality also shows that the acknowledgement names the key by its digest and does not
    // carry the key itself.
    EXPECT_EQ(backEnd->requests[1].second, (Json{{"transaction_id", "tx-1"}, {"db_key_sha256", digest}}));
  }
}

TEST_F(Custody, AClientManagedRestoreWithABadKeyIsRefused) {
  const std::string active = freshKey();
  const std::string restored = freshKey();
  const std::string other = freshKey();
  struct Case {
    const char* name;
    Json restore;
    std::string sentence;
  };
  // The three cases fail at different checks: no key supplied, a key that is not valid, and a
  // valid key whose digest belongs to another. The last one can be caught only by hashing the key
  // and comparing.
  const std::vector<Case> cases = {
      {"no key and not acknowledged",
       Json{{"transaction_id", "tx-1"}, {"state", "applied"}, {"key_managed_by_app", true}},
       "The applied restore key is unavailable"},
      {"invalid key",
       Json{{"transaction_id", "tx-1"}, {"state", "staged"}, {"key_managed_by_app", true},
            {"master_key_b64", "bad"}, {"db_key_sha256", databaseKeyDigest(restored)}},
       "Invalid restored key"},
      {"digest of another key",
       Json{{"transaction_id", "tx-1"}, {"state", "staged"}, {"key_managed_by_app", true},
            {"master_key_b64", restored}, {"db_key_sha256", databaseKeyDigest(other)}},
       "Restored key does not match the transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->values = {{"brelm_db_key", active}};
    auto backEnd = std::make_shared<FakeBackEnd>();
    const Json restore = c.restore;
    backEnd->answer = [restore](const std::string&, const Json&) { return statusReply(restore); };
    try {
      runTask(custody.reconcileRestoredDatabaseKey(sendTo(backEnd)));
      ADD_FAILURE();
    } catch (const KeyStateError& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
    // The slots are as they were before the call, so a refused key leaves no trace in the store.
    EXPECT_EQ(store->values, (std::map<std::string, std::string>{{"brelm_db_key", active}}));
  }
}

// ---------------------------------------------------------------- clearing

TEST_F(Custody, ClearingForAProfileDeletionRemovesTheKeyTheSlotsAndTheMarker) {
  for (const bool injectedKey : {true, false}) {
    SCOPED_TRACE(injectedKey ? "back end reads the injected key" : "back end on its own key file");
    injected = injectedKey;
    store->values = {{"brelm_db_key", freshKey()},
                     {"brelm_db_key_previous", freshKey()},
                     {"brelm_db_key_pending", freshKey()},
                     {"brelm_db_key_transaction", "tx-1"}};
    writeMarker();
    // nullopt means the deletion succeeded. A string would be the text that explains why the key
    // may still be there.
    EXPECT_EQ(runTask(custody.clearDatabaseKey()), std::nullopt);
    EXPECT_TRUE(store->values.empty());
    EXPECT_FALSE(markerPresent());
  }
}

TEST_F(Custody, ClearingWithAnUnreachableKeyringAndNoInjectedKeyHasNothingToDo) {
  injected = false;
  store->values = {{"brelm_db_key", freshKey()}};
  store->locked = true;
  writeMarker();
  // The back end does not use the stored key here, so a keyring that cannot be reached does not
  // count as a failure. The key and the marker stay, as the next two checks show.
  EXPECT_EQ(runTask(custody.clearDatabaseKey()), std::nullopt);
  EXPECT_EQ(store->values.size(), 1u);
  EXPECT_TRUE(markerPresent());
}

TEST_F(Custody, AKeyThatCannotBeDeletedIsOverwrittenOrReported) {
  const std::string removeFailed =
      "The at-rest key could not be removed OR overwritten in the keychain. A previous owner's key may still be able "
      "to unlock data created after this reset. Delete and reinstall Quarn before handing this device on.";
  struct Case {
    const char* name;
    // Applied on top of a failing delete of the active key, which the loop sets up for every case.
    std::function<void(MemorySecureStorage&)> fault;
    std::optional<std::string> result;
    std::string console;
  };
  // When the delete fails, custody overwrites the key with a fresh random one and reads it back.
  // Only a verified overwrite counts as success. If the write fails or is not kept, the warning is
  // returned, and retained restore keys that stay behind have a warning of their own.
  const std::vector<Case> cases = {
      {"rotated", [](MemorySecureStorage&) {}, std::nullopt,
       "Embedded backend: at-rest key rotated over a failed delete — the previous key can no longer seal any "
       "database."},
      {"rotation write fails", [](MemorySecureStorage& s) { s.failWrites.insert("brelm_db_key"); }, removeFailed,
       "Embedded backend: at-rest key rotation FAILED: The keyring is locked"},
      {"rotation does not verify", [](MemorySecureStorage& s) { s.dropWrites.insert("brelm_db_key"); }, removeFailed,
       "Embedded backend: rotation overwrite did not verify."},
      {"restore slots stay", [](MemorySecureStorage& s) { s.ignoreRemoves.insert("brelm_db_key_pending"); },
       "The retained restore keys could not be removed. Retry before handing this device on.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *store = MemorySecureStorage();
    const std::string old = freshKey();
    store->values = {{"brelm_db_key", old}, {"brelm_db_key_pending", freshKey()}};
    store->failRemoves.insert("brelm_db_key");
    c.fault(*store);
    EXPECT_EQ(runTask(custody.clearDatabaseKey()), c.result);
    EXPECT_TRUE(console.contains(c.console));
    // After a successful rotation the slot still exists, so the check is that it holds a valid key
    // other than the old one.
    if (!c.result) {
      EXPECT_TRUE(isValidDatabaseKey(*slot("brelm_db_key")));
      EXPECT_NE(slot("brelm_db_key"), old);
      EXPECT_TRUE(console.contains("Embedded backend: at-rest key delete FAILED: The keyring is locked — rotating a "
                                   "fresh random value over it instead."));
    }
  }
}

TEST_F(Custody, AMarkerThatCannotBeRemovedDoesNotFailTheDeletion) {
  store->values = {{"brelm_db_key", freshKey()}};
  // The marker path is made a folder with a file in it, which a plain delete cannot remove. This
  // forces the cleanup error without touching permissions.
  g_mkdir(home.file(".brelm_db_key_installed").c_str(), 0700);
  test::writeFile(home.file(".brelm_db_key_installed/x"), "x");
  EXPECT_EQ(runTask(custody.clearDatabaseKey()), std::nullopt);
  EXPECT_TRUE(console.contains("Embedded backend: at-rest key marker cleanup failed (non-fatal, boot wipe also "
                               "targets it): "));
  EXPECT_TRUE(store->values.empty());
}

// ---------------------------------------------------------------- reset

TEST_F(Custody, AResetWipesTheLocalDataWithoutFollowingLinksAndMintsAFreshKey) {
  test::TempDir outside;
  test::writeFile(outside.file("precious"), "keep me");
  // keep.txt is the control that must survive. The last name is a plain file with the same prefix
  // as a folder made below, so both kinds of entry have to be matched.
  for (const char* f : {"db.key", "restore-status.json", "messages.db", "messages.db-wal", "messages.db-shm",
                        "messages.db-journal", ".brelm_db_key_installed", "keep.txt", ".restore-preparing-file"}) {
    test::writeFile(home.file(f), "x");
  }
  g_mkdir_with_parents(home.file("restore-pending/deep").c_str(), 0700);
  test::writeFile(home.file("restore-pending/deep/transaction.json"), "{}");
  g_mkdir_with_parents(home.file(".restore-preparing-1/a").c_str(), 0700);
  // The link lies two levels down, so a recursive delete that followed it would empty `outside`.
  // It has to be removed as a link.
  ASSERT_EQ(::symlink(outside.path().c_str(), home.file(".restore-preparing-1/a/escape").c_str()), 0);
  // "media" leads out of the home folder: only the link may go.
  ASSERT_EQ(::symlink(outside.path().c_str(), home.file("media").c_str()), 0);
  const std::string old = freshKey();
  store->values = {{"brelm_db_key", old}, {"brelm_db_key_previous", freshKey()}, {"brelm_db_key_transaction", "t"}};

  runTask(custody.resetUnreadableLocalData());

  // The marker is written above but missing from this list, because the reset mints a new key and
  // puts the marker back.
  for (const char* f : {"db.key", "restore-status.json", "messages.db", "messages.db-wal", "messages.db-shm",
                        "messages.db-journal", "media", "restore-pending", ".restore-preparing-1",
                        ".restore-preparing-file"}) {
    // lstat looks at the entry itself. For "media" this asks whether the link is gone, whatever it
    // points at.
    struct stat st {};
    EXPECT_NE(::lstat(home.file(f).c_str(), &st), 0) << f << " survived";
  }
  EXPECT_EQ(test::readFile(home.file("keep.txt")), "x");
  EXPECT_EQ(test::readFile(outside.file("precious")), "keep me");
  // Exactly one slot remains, so the previous key and the transaction were cleared along with the
  // old key.
  ASSERT_EQ(store->values.size(), 1u);
  const std::string fresh = secret(*slot("brelm_db_key"));
  EXPECT_TRUE(isValidDatabaseKey(fresh));
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(markerPresent());
}

TEST_F(Custody, AResetStopsWhenTheOldKeyCannotBeCleared) {
  store->values = {{"brelm_db_key", freshKey()}};
  // The removal has no effect and the old key stays in the store. The reset must then stop, since
  // going on would leave data made afterwards within reach of the old key.
  store->ignoreRemoves.insert("brelm_db_key");
  try {
    runTask(custody.resetUnreadableLocalData());
    ADD_FAILURE();
  } catch (const KeyUnreadableError& e) {
    EXPECT_STREQ(e.what(), "The old database key could not be cleared.");
  }
  // The test wrote no marker, so its absence shows that the reset ended before a new key was
  // recorded as installed.
  EXPECT_FALSE(markerPresent());
}

TEST_F(Custody, AMediaFolderIsRemovedWithEverythingInItButNotWhatItsLinksPointAt) {
  test::TempDir outside;
  test::writeFile(outside.file("precious"), "keep me");
  g_mkdir_with_parents(home.file("media/photos").c_str(), 0700);
  test::writeFile(home.file("media/photos/a.jpg"), "jpg");
  // One link leads to a folder and the next to a file, since a recursive delete can go wrong on
  // either: by descending into the first or by acting on the target of the second.
  ASSERT_EQ(::symlink(outside.path().c_str(), home.file("media/photos/out").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("precious").c_str(), home.file("media/file-link").c_str()), 0);
  runTask(custody.resetUnreadableLocalData());
  EXPECT_FALSE(g_file_test(home.file("media").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(test::readFile(outside.file("precious")), "keep me");
}

} // namespace
