// The networks screen's state, the contact-service card and the dialogs
// that add networks, against the in-process stand-in through the store.
#include <sys/stat.h>

#include "lib/screens/networks/logic/network_forms.hpp"
#include "lib/screens/networks/logic/network_management.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/screens/networks/logic/service_settings.hpp"
#include "lib/utils/network_error_copy.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Drives the logic behind the networks screen, its forms and the service card through a real store
// connected to the in-process server. The tests compare the request that went out, the state or
// files the server ends up with, and the sentence the user would read. The fixture's hooks take
// the place of dialogs: confirmAnswer and inputAnswer set the reply, asked and snacks record the
// calls. Some tests script, delay or silence the server's answer to one action. Whatever waits on
// time is started as a task and finishes only when the test moves the clock, by hand or through
// pump.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class StandinNetworksTest : public StoreFixture {
protected:
  // Gives a reference into the server's live state: a change made here is not seen by the store
  // until it asks again.
  Json& section(const std::string& name) { return server->state().section(name); }

  void seedAndConnect() {
    // The order matters: the server needs its networks before the store connects, and idOf and
    // entry read the orgs and the roster loaded by the last two calls.
    standin::seedNetworks(*server, {});
    connectStore();
    run(store->loadOrgs());
    run(store->fetchNetworkRosterStatus());
  }

  std::string idOf(const std::string& name) {
    for (const Org& o : store->orgs()) {
      if (o.displayName == name) return o.orgId;
    }
    // Marks the test as failed but lets it run on with an empty id.
    ADD_FAILURE() << name;
    return {};
  }

  // Looks among the entries the screen would show, not in the raw roster. The result is a copy, so
  // call it again after an action to see the new state; an unknown hash gives a default Json.
  Json entry(const std::string& hash) {
    for (const Json& e : shownNetworkEntries(store->networkRoster())) {
      if (e.value("network_hash", "") == hash) return e;
    }
    return Json();
  }

  // Hooks that answer the dialogs as scripted and record what they were asked.
  NetworkManagementHooks hooks() {
    NetworkManagementHooks h;
    h.confirm = [this](std::string title, std::string, std::string) -> Task<bool> {
      asked.push_back(title);
      // The answer is passed as a parameter because a coroutine copies its parameters into its own
      // frame. Captures stay in the lambda object, which may be gone by the time the body runs.
      return [](bool v) -> Task<bool> { co_return v; }(confirmAnswer);
    };
    h.input = [this](std::string title, std::string, std::string initial) -> Task<std::optional<std::string>> {
      // The prefilled text is recorded with the title, so a test can check both, as in "Change
      // capacity:25".
      asked.push_back(title + ":" + initial);
      return [](std::optional<std::string> v) -> Task<std::optional<std::string>> { co_return v; }(inputAnswer);
    };
    h.snack = [this](std::string text) { snacks.push_back(text); };
    return h;
  }

  // Drives the clock until the task has ended (activations wait for the
  // restarted back end on it).
  template <typename T>
  void pump(const std::shared_ptr<Outcome<T>>& out) {
    // At most 80 steps of 750 ms, so 60 seconds of test time.
    for (int i = 0; i < 80 && !out->done; ++i) {
      // The clock moves only while the flow waits on it, so the time it
      // takes is the same on a slow machine.
      runUntilWaitingOnClock();
      if (out->done) break;
      clock.advance(750);
    }
    // A failure here returns from pump only, not from the calling test, so callers still check the
    // outcome before using it.
    ASSERT_TRUE(finish(out));
  }

  // The hooks read both answers when they are called, so a test can change them between two
  // actions on the same state.
  bool confirmAnswer = true;
  std::optional<std::string> inputAnswer;
  std::vector<std::string> asked;
  std::vector<std::string> snacks;
};

TEST_F(StandinNetworksTest, CreateProvisionsThenInvites) {
  connectStore();
  auto form = std::make_unique<CreateNetworkForm>(*store);
  const std::string op = form->operationId();
  // The capacity is checked before the name; nothing goes out.
  run(form->create("", "0"));
  EXPECT_EQ(form->error().value_or(""), "Capacity must be from 1 to 250, including you.");
  EXPECT_EQ(count("create_network"), 0u);

  // The spaces show that both fields are trimmed: the name is kept as "Field Team" and the
  // capacity goes out as the number 12.
  auto created = startTask(form->create(" Field Team ", " 12 "));
  ASSERT_TRUE(waitForRequests("create_network", 1));
  pump(created);
  // There are two layers: the outer value is empty when the task gave no result, the inner one
  // when the form created nothing. Both are checked before the double dereference.
  ASSERT_TRUE(created->value && *created->value);
  const CreatedNetwork record = **created->value;
  EXPECT_EQ(record.name, "Field Team");
  EXPECT_EQ(record.hash.size(), 32u);
  const Json sent = lastRequest("create_network");
  EXPECT_EQ(sent["member_limit"], 12);
  EXPECT_EQ(sent["operation_id"], op);

  // The same operation again is the same network; a new opening makes a new id.
  Json again = run(store->ws().sendRequest("create_network", sent))->value.value_or(Json());
  // The request is repeated whole, including its operation id, which is how the server knows it
  // for the same creation and does not add a second network.
  EXPECT_EQ(again.value("org_id", ""), record.hash);
  EXPECT_NE(CreateNetworkForm(*store).operationId(), op);

  // Provisioning: no invitations until the gateway confirms, ten seconds on.
  run(store->fetchNetworkRosterStatus());
  ASSERT_TRUE(store->primaryPublisher());
  EXPECT_EQ(store->primaryPublisher()->displayName, "Field Team");
  EXPECT_FALSE(store->networkShareReady(record.hash));
  EXPECT_EQ(store->networkRoster().value("state", ""), "provisioning");
  // The wait has to come after the checks above, since it ends the provisioning state they look
  // at.
  clock.advance(10'000);
  runFor(30);
  run(store->fetchNetworkRosterStatus());
  EXPECT_TRUE(store->networkShareReady(record.hash));
  EXPECT_EQ(entry(record.hash)["management"].value("member_limit", 0), 12);
  Json invitation = run(store->ws().sendRequest("export_network_invitation", {{"org_id", record.hash}}))
                        ->value.value_or(Json());
  EXPECT_EQ(invitation.value("event", ""), "network_invitation");
}

TEST_F(StandinNetworksTest, CreateRecordsOnlyManagedRestarts) {
  connectStore();
  // A reply that needs no restart is not recorded; one that does is.
  const struct {
    // Only a reply with both flags set is recorded; either one alone is not enough.
    bool managed, restart;
    bool recorded;
  } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : cases) {
    answer("create_network", Json{{"event", "org_created"}, {"org_id", "cafe"}, {"managed", c.managed},
                                  {"restart_required", c.restart}, {"share_ready", false}});
    // With no restart pending, create can end without the clock moving, which is why run is enough
    // here and pump is not needed.
    answer("get_network_activation",
           Json{{"event", "network_activation"}, {"restart_required", false}, {"can_restart", true}});
    answer("get_network_roster_status", Json{{"event", "network_roster_status"}, {"roster", {{"state", "idle"}}}});
    // Resets the roster to an idle one that names no network, so a "cafe" seen below can only come
    // from this round's create.
    run(store->fetchNetworkRosterStatus());
    CreateNetworkForm form(*store);
    auto out = run(form.create("Crew", "5"));
    ASSERT_TRUE(out->value && *out->value);
    EXPECT_EQ((*out->value)->hash, "cafe");
    // The form's record shows up as the roster's network_hash, so comparing it with "cafe" tells
    // whether this reply was recorded.
    EXPECT_EQ(store->networkRoster().value("network_hash", "") == "cafe", c.recorded) << c.managed << c.restart;
  }
  // No reply: the sentence, and the next attempt sends the same id.
  server->silenceAction("create_network");
  CreateNetworkForm form(*store);
  auto silent = startTask(form.create("Crew", "5"));
  // Three requests came from the loop above, so the fourth is this one. It must have gone out
  // before the clock moves, or the wait for a reply would not have started.
  ASSERT_TRUE(waitForRequests("create_network", 4));
  // Eleven seconds is long enough for the request to give up waiting.
  clock.advance(11'000);
  ASSERT_TRUE(finish(silent));
  EXPECT_EQ(form.error().value_or(""), "Could not create network. Wait for Quarn to connect and try again.");
  EXPECT_FALSE(form.busy());
}

TEST_F(StandinNetworksTest, OwnedPagesAndTheArchivedSwitch) {
  seedAndConnect();
  NetworkManagementState state(*store, hooks());
  run(state.findOwned(false));
  EXPECT_FALSE(state.after()); // three active allocations: one page
  EXPECT_FALSE(state.error());
  run(state.setIncludeArchived(true));
  // Turning the switch on searches at once. With archived networks included there is more than one
  // page, so a cursor is left for the next call.
  ASSERT_TRUE(state.after());
  EXPECT_EQ(lastRequest("discover_owned_networks").value("retired", false), true);
  EXPECT_FALSE(lastRequest("discover_owned_networks").contains("after"));
  // Passing true continues from the stored cursor; passing false starts over without one.
  run(state.findOwned(true));
  EXPECT_EQ(lastRequest("discover_owned_networks").value("after", ""), "2f7a9c0e5d1b48a6c3e07f9d2b5a8c14");
  EXPECT_FALSE(state.after());
  // The archived network came in with the paged search and is now among the shown entries.
  EXPECT_EQ(entry("71c5e0a9d3f86b2e4a0d7c1f9e5b3a68")["management"].value("state", ""), "retired");
  // Switching back starts again from the first page.
  run(state.findOwned(false));
  run(state.setIncludeArchived(false));
  // The search just before the switch ran with archived networks included and so left a cursor
  // again. It belongs to the other list and must not be sent with this one.
  EXPECT_FALSE(lastRequest("discover_owned_networks").contains("after"));
  EXPECT_EQ(lastRequest("discover_owned_networks").value("retired", true), false);
  EXPECT_FALSE(state.busy());

  // A refusal shows through the error copy; a lost link its own sentence.
  answer("discover_owned_networks", Json{{"event", "error"}, {"error", "brand_new_code"}});
  run(state.findOwned(false));
  // A code without a sentence of its own gets the general one, and the raw code is kept apart for
  // support.
  EXPECT_EQ(state.error().value_or(""), "Something went wrong at the gateway. Refresh and try again.");
  EXPECT_EQ(state.supportCode().value_or(""), "brand_new_code");
  server->silenceAction("discover_owned_networks");
  auto lost = startTask(state.findOwned(false));
  clock.advance(11'000);
  ASSERT_TRUE(finish(lost));
  EXPECT_EQ(state.error().value_or(""), "Could not reach the gateway. Try again when connected.");
  // The code from the refusal before must not stay beside a sentence it has nothing to do with.
  EXPECT_FALSE(state.supportCode());
}

TEST_F(StandinNetworksTest, PauseLeaveLeftRejoin) {
  seedAndConnect();
  NetworkManagementState state(*store, hooks());
  const std::string coast = idOf("Coastal Survey");
  // Resuming first makes the pause that follows a real change, whatever state the network was
  // seeded in.
  run(state.run(NetworkActionKind::resumeSync, coast));
  EXPECT_EQ(entry(coast).value("membership_state", ""), "joined");
  run(state.run(NetworkActionKind::pauseSync, coast));
  EXPECT_EQ(entry(coast).value("membership_state", ""), "paused");

  // Cancelling the question sends nothing.
  confirmAnswer = false;
  run(state.run(NetworkActionKind::leave, coast));
  EXPECT_EQ(count("leave_network"), 0u);
  confirmAnswer = true;
  run(state.run(NetworkActionKind::leave, coast));
  // The whole list is compared, so this also shows that resuming and pausing ask nothing; the two
  // entries are the cancelled and the accepted attempt.
  EXPECT_EQ(asked, (std::vector<std::string>{"Leave this network?", "Leave this network?"}));
  EXPECT_EQ(entry(coast).value("membership_state", ""), "leaving");
  // Leaving has two steps: the request only marks the network as leaving, and the server completes
  // it later on the clock.
  clock.advance(3'000);
  runFor(30);
  run(store->fetchNetworkRosterStatus());
  EXPECT_EQ(entry(coast).value("membership_state", ""), "left");
  const auto cards = state.cards();
  const auto card = std::find_if(cards.begin(), cards.end(), [&](const NetworkCardView& c) { return c.hash == coast; });
  // Stops the test before the iterator is dereferenced if the network no longer has a card.
  ASSERT_NE(card, cards.end());
  EXPECT_EQ(card->actions.front().label, "Rejoin");
  run(state.run(NetworkActionKind::rejoin, coast));
  EXPECT_EQ(entry(coast).value("membership_state", ""), "joined");
  EXPECT_FALSE(state.error());
}

TEST_F(StandinNetworksTest, OwnerOperationsAndGatewayRefusals) {
  seedAndConnect();
  NetworkManagementState state(*store, hooks());
  const std::string ridge = idOf("Ridgeline Crew");
  // Local checks send nothing.
  for (const char* typed : {"abc", "0", "251"}) {
    inputAnswer = typed;
    run(state.run(NetworkActionKind::changeCapacity, ridge));
    EXPECT_EQ(state.error().value_or(""), "Capacity must be from 1 to 250.") << typed;
  }
  inputAnswer = "3";
  run(state.run(NetworkActionKind::changeCapacity, ridge));
  // 3 is within the range but below the 6 members the store knows of, so it too is refused without
  // a request.
  EXPECT_EQ(state.error().value_or(""), "Capacity cannot be lower than the 6 registered members.");
  EXPECT_EQ(count("manage_network"), 0u);
  EXPECT_EQ(asked.front(), "Change capacity:25");

  // The gateway counts more members than the store has seen: its refusal reads as its sentence.
  for (Json& e : server->state().section("network")["roster"]["networks"]) {
    // Changed on the server only, with no fetch afterwards, so the store still counts 6. A
    // capacity of 8 then passes the local check, as 8 is not below 6, and is refused by the
    // gateway, as 8 is below 10.
    if (e.value("network_hash", "") == ridge) e["management"]["member_count"] = 10;
  }
  inputAnswer = "8";
  run(state.run(NetworkActionKind::changeCapacity, ridge));
  EXPECT_EQ(state.error().value_or(""), "That capacity is below the number of registered members. Choose a higher "
                                        "number, or remove members first.");
  // A refusal that has its own sentence shows no support code.
  EXPECT_FALSE(state.supportCode());
  const Json resize = lastRequest("manage_network");
  EXPECT_EQ(resize["operation"], "resize");
  EXPECT_EQ(resize["member_limit"], 8);
  EXPECT_EQ(resize["control_revision"], 3);

  inputAnswer = "40";
  run(state.run(NetworkActionKind::changeCapacity, ridge));
  EXPECT_FALSE(state.error());
  // The test fetches nothing here: the action itself has to leave the store's roster up to date.
  EXPECT_EQ(entry(ridge)["management"].value("member_limit", 0), 40);
  run(state.run(NetworkActionKind::setJoining, ridge));
  // The action takes no value. It sends the opposite of the current setting, so an open network is
  // closed to joining.
  EXPECT_EQ(lastRequest("manage_network")["joining_open"], false);
  EXPECT_EQ(entry(ridge)["management"].value("joining_open", true), false);

  // An empty transfer target still goes out; the gateway's code reads as its sentence.
  inputAnswer = "  ";
  run(state.run(NetworkActionKind::transfer, ridge));
  EXPECT_EQ(lastRequest("manage_network")["target"], "");
  EXPECT_EQ(state.error().value_or(""), "Enter the registered device identity of the member you are transferring to.");
  inputAnswer = " 00112233445566778899aabbccddeeff ";
  run(state.run(NetworkActionKind::transfer, ridge));
  // The spaces around the identity are trimmed. An accepted transfer request leaves an offer on
  // the network's entry.
  EXPECT_TRUE(entry(ridge)["management"]["transfer_offer"].is_object());
  // Archiving a network with members is refused by the gateway.
  run(state.run(NetworkActionKind::archive, ridge));
  EXPECT_EQ(state.error().value_or(""), "Archiving needs an empty roster. Remove the remaining members first.");
}

TEST_F(StandinNetworksTest, SelectActivatesAndBusyLocksEveryCard) {
  seedAndConnect();
  const std::string coast = idOf("Coastal Survey");
  // Sent through the store directly, so the management state built next has run no action of its
  // own yet.
  run(store->networkAction("resume_network", coast, Json::object()));
  NetworkManagementState state(*store, hooks());
  server->delayAction("refresh_network", 500);
  // Connecting or resuming may already have sent some, so the wait below is for one more than this
  // count.
  const auto refreshes = count("refresh_network");
  auto refreshing = startTask(state.run(NetworkActionKind::refresh, coast));
  // The answer's delay runs from the request's arrival: the clock moves after it.
  ASSERT_TRUE(waitForRequests("refresh_network", refreshes + 1));
  // Busy names a single network, yet the actions on the other cards are locked as well.
  ASSERT_EQ(state.busy().value_or(""), coast);
  for (const auto& card : state.cards()) {
    for (const auto& a : card.actions) EXPECT_FALSE(a.enabled) << card.title << " " << a.label;
  }
  // Goes past the 500 ms delay, so the answer arrives and the cards unlock.
  clock.advance(600);
  ASSERT_TRUE(finish(refreshing));
  EXPECT_FALSE(state.busy());
  EXPECT_TRUE(state.cards().front().actions.front().enabled);

  auto selecting = startTask(state.run(NetworkActionKind::select, coast));
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  // Has to be checked before pump, which carries the activation through to its end.
  EXPECT_TRUE(store->activatingNetwork());
  pump(selecting);
  EXPECT_EQ(lastRequest("set_primary_publisher")["org_id"], coast);
  EXPECT_EQ(lastRequest("set_primary_publisher")["network_hash"], coast);
  ASSERT_TRUE(store->primaryPublisher());
  EXPECT_EQ(store->primaryPublisher()->orgId, coast);
}

TEST_F(StandinNetworksTest, SettingsCardRemovesAndLeaves) {
  seedAndConnect();
  const std::string coast = idOf("Coastal Survey"), orchard = idOf("Orchard Co-op");
  // Both paths are copied now because the store drops the entries once the networks are removed.
  const std::string coastPath = *store->orgForHash(coast)->identityFilePath;
  const std::string orchardPath = *store->orgForHash(orchard)->identityFilePath;
  ASSERT_TRUE(exists(coastPath));
  // The last argument decides whether the keyset file is deleted too. The result is an error text,
  // so an empty one means success.
  EXPECT_FALSE(run(sendDeleteOrg(store.get(), coast, true))->value->has_value());
  EXPECT_FALSE(exists(coastPath));
  EXPECT_FALSE(store->orgForHash(coast));
  EXPECT_FALSE(run(sendDeleteOrg(store.get(), orchard, false))->value->has_value());
  EXPECT_TRUE(exists(orchardPath));
  // The keyset file is still there, but the network's entry is gone, and it is the entry that
  // counts.
  EXPECT_EQ(run(sendDeleteOrg(store.get(), orchard, false))->value->value_or(""),
            "This network is not saved on this device");

  // Leaving the selected network sends null and applies the change.
  auto leaving = startTask(sendSetPrimary(store.get(), std::nullopt, "Failed to leave network"));
  ASSERT_TRUE(waitForRequests("set_primary_publisher", 1));
  EXPECT_TRUE(lastRequest("set_primary_publisher")["org_id"].is_null());
  // Leaving the selected network also waits on the clock, so run alone would not finish it.
  pump(leaving);
  EXPECT_FALSE(leaving->value->has_value());
  EXPECT_FALSE(store->primaryPublisher());
  // A refusal names itself; a silent link ends quietly.
  EXPECT_EQ(run(sendSetPrimary(store.get(), std::string("nope"), "Failed to select network"))->value->value_or(""),
            "This network is not saved on this device");
  // This error carries no text, so the sentence passed in by the caller is shown; the refusal
  // above had its own, which came first.
  answer("set_primary_publisher", Json{{"event", "error"}});
  EXPECT_EQ(run(sendSetPrimary(store.get(), std::string("nope"), "Failed to select network"))->value->value_or(""),
            "Failed to select network");
}

TEST_F(StandinNetworksTest, PublicIdAndKeysetImports) {
  connectStore();
  PublicIdForm publicId(*store);
  const std::string hex = "ABCDEF0123456789ABCDEF0123456789";
  // Dropping one character leaves 31. The default is true so that a task without a result fails
  // the check.
  EXPECT_FALSE(run(publicId.submit("Valley", hex.substr(1)))->value.value_or(true));
  EXPECT_EQ(publicId.error().value_or(""), create_text::kBadHash);
  // Spaces and angle brackets around the id are accepted, and the capitals are sent in lower case.
  EXPECT_TRUE(run(publicId.submit(" Valley ", " <<" + hex + ">> "))->value.value_or(false));
  EXPECT_EQ(lastRequest("create_org")["hash"], "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(lastRequest("create_org")["name"], "Valley");
  ASSERT_TRUE(store->orgForHash("abcdef0123456789abcdef0123456789"));
  // The plain capitals come down to the id already stored, so the same network is recognised in
  // either spelling.
  EXPECT_FALSE(run(publicId.submit("Valley", hex))->value.value_or(true));
  EXPECT_EQ(publicId.error().value_or(""), "This network is already saved.");

  KeysetForm keyset(*store);
  int replaceAsked = 0;
  bool replaceAnswer = false;
  keyset.confirmReplace = [&](std::string path) -> Task<bool> {
    ++replaceAsked;
    // The file name comes from the network name in lower case, so "Harbor" becomes harbor.keyset.
    EXPECT_NE(path.find("/networks/harbor.keyset"), std::string::npos) << path;
    return [](bool v) -> Task<bool> { co_return v; }(replaceAnswer);
  };
  // Without a picked file the import stops with a sentence and returns no name.
  EXPECT_FALSE(run(keyset.import("Harbor"))->value->has_value());
  EXPECT_EQ(keyset.error().value_or(""), "Choose a 64-byte keyset file");
  const std::string good(64, '\x5a');
  keyset.picked("k.bin", good, 64);
  ASSERT_TRUE(keyset.keysetB64());
  // 64 bytes make 22 groups of up to three, and each group becomes four characters, so 88 with
  // padding.
  EXPECT_EQ(keyset.keysetB64()->size(), 88u);
  // The size is passed apart from the content, and the sentence quotes that size: 1000000, not the
  // 65 characters given here.
  keyset.picked("big.bin", std::string(65, 'x'), 1'000'000);
  EXPECT_EQ(keyset.error().value_or(""), "Identity keyset must be exactly 64 bytes (got 1000000)");
  // A bad pick also drops the good keyset from before, so an import cannot send a file the user
  // has since replaced.
  EXPECT_FALSE(keyset.keysetB64());
  keyset.picked("short.bin", std::string(63, 'x'), 63);
  EXPECT_EQ(keyset.error().value_or(""), "Identity keyset must be exactly 64 bytes (got 63)");
  keyset.picked("k.bin", good, 64);
  EXPECT_FALSE(keyset.error());

  auto importing = startTask(keyset.import(" Harbor "));
  pump(importing);
  EXPECT_EQ(importing->value->value_or(""), "Harbor");
  struct stat st {};
  // The fields of st mean something only if stat succeeded, so the test stops here otherwise.
  ASSERT_EQ(::stat((server->home() + "/networks/harbor.keyset").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 64);

  // The same name again: asked; declining leaves it open and quiet, accepting overwrites.
  auto declined = startTask(keyset.import("Harbor"));
  // Declining restarts nothing, so the task ends without the clock being moved.
  ASSERT_TRUE(finish(declined));
  EXPECT_FALSE(declined->value->has_value());
  EXPECT_EQ(replaceAsked, 1);
  EXPECT_FALSE(keyset.error());
  EXPECT_FALSE(keyset.busy());
  // The import is first sent without overwrite, and the question follows the refusal. The last
  // request still says false, so declining sent nothing further.
  EXPECT_EQ(lastRequest("create_org")["overwrite"], false);
  replaceAnswer = true;
  auto replaced = startTask(keyset.import("Harbor"));
  pump(replaced);
  EXPECT_EQ(replaced->value->value_or(""), "Harbor");
  // Accepting sends the import again, this time with overwrite set.
  EXPECT_EQ(lastRequest("create_org")["overwrite"], true);
  EXPECT_EQ(replaceAsked, 2);
}

TEST_F(StandinNetworksTest, ServiceSettingsFollowLoadAndSave) {
  seedAndConnect();
  auto card = std::make_unique<ServiceSettingsState>(*store);
  card->follow();
  // Following the selected network starts a load by itself, so the test only waits for it to
  // arrive.
  runUntil([&] { return card->loaded(); });
  ASSERT_TRUE(card->loaded());
  EXPECT_EQ(card->source(), "Quarn default");
  EXPECT_EQ(card->identity().size(), 32u);
  EXPECT_EQ(*card->networkHash(), idOf("Ridgeline Crew"));

  // Typed in capitals with spaces: accepted lower-cased; 31 or 33 characters refused.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
    card->setIdentity(bad);
    run(card->save());
    EXPECT_EQ(card->error().value_or(""), "Enter the 32-character service identity supplied by your operator.");
  }
  EXPECT_EQ(count("set_roster_service"), 0u);
  card->setIdentity("  0123456789ABCDEF0123456789ABCDEF ");
  run(card->save());
  // A save is followed by a fresh load, so the identity and source checked below come from the
  // server's answer and not from the typed text.
  runUntil([&] { return card->loaded() && !card->saving(); });
  EXPECT_EQ(lastRequest("set_roster_service")["identity_hash"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(card->identity(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(card->source(), "Set on this device");
  card->setIdentity("");
  run(card->save());
  // An emptied field is valid and goes out as null, not as an empty string.
  EXPECT_TRUE(lastRequest("set_roster_service")["identity_hash"].is_null());

  // A refusal's own text is shown as it comes.
  answer("set_roster_service", Json{{"event", "error"}, {"error", "Service rejected"}});
  // A valid identity is needed here, or the local check would stop the save before it reached the
  // scripted refusal.
  card->setIdentity("0123456789abcdef0123456789abcdef");
  run(card->save());
  EXPECT_EQ(card->error().value_or(""), "Service rejected");
  EXPECT_FALSE(card->saving());

  // Two quick opens: only the second answer is shown.
  server->delayAction("get_roster_service_config", 300);
  // Opening, closing and opening again makes three toggles but two loads, hence the wait for this
  // count plus two.
  const std::size_t loadsBefore = count("get_roster_service_config");
  card->toggle();
  answer("get_roster_service_config",
         Json{{"event", "roster_service_config"}, {"network_hash", "someone-else"}, {"identity_hash", nullptr}});
  card->toggle();
  card->toggle();
  ASSERT_TRUE(waitForRequests("get_roster_service_config", loadsBefore + 2));
  clock.advance(400);
  runUntil([&] { return !card->loading(); });
  // The second answer names a different network than the selected one, so its setting is refused
  // and not shown.
  EXPECT_EQ(card->error().value_or(""), "Network changed. Reload service settings.");
  EXPECT_EQ(card->source(), "Unavailable");
  EXPECT_TRUE(card->reloadShown());

  // A stored setting reported invalid loads with its sentence.
  server->clearControls();
  answer("get_roster_service_config", Json{{"event", "roster_service_config"}, {"network_hash", *card->networkHash()},
                                           {"identity_hash", "zz"}, {"source", "Invitation"}, {"error", "bad"}});
  run(card->reload());
  // The invalid text stays in the field beside the error.
  EXPECT_EQ(card->identity(), "zz");
  EXPECT_EQ(card->error().value_or(""), "The configured service identity is invalid.");
  EXPECT_TRUE(card->reloadShown());

  // No selected network: only a reply naming no network is accepted.
  answer("get_roster_service_config",
         Json{{"event", "roster_service_config"}, {"network_hash", nullptr}, {"source", "None"}});
  // The selection is cleared on the server, loadOrgs brings that into the store, and only then can
  // follow pick up the change.
  section("orgs")["network_identity_hash"] = nullptr;
  run(store->loadOrgs());
  card->follow();
  runUntil([&] { return card->loaded(); });
  EXPECT_TRUE(card->loaded());
  EXPECT_FALSE(card->networkHash());
  EXPECT_EQ(card->source(), "None");
  // This reply leaves the field out, where the one before set it to null. Only an explicit null
  // counts as naming no network.
  answer("get_roster_service_config", Json{{"event", "roster_service_config"}, {"source", "None"}});
  run(card->load());
  EXPECT_EQ(card->error().value_or(""), "Network changed. Reload service settings.");
}

} // namespace
} // namespace quarn::test
