// The People tab's operations through the store against the simulated
// mesh's people: blocking and unblocking, hiding, renaming, adding by
// address, the message requests' decisions, strict mode and the announce
// cooldown.
#include "lib/screens/people/logic/identity_link.hpp"
#include "lib/screens/people/logic/message_requests.hpp"
#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "tests/headless/store_people/people_support.hpp"

namespace quarn::test {
namespace {

// All four must be among the peers the seeding provides: the tests dereference peer() for each of
// them, and only the first is checked for null beforehand.
constexpr const char* kMara = "2a3b4c5d6e7f80918273645546372819";
constexpr const char* kNoor = "91827364554637281920314253647a8b";
constexpr const char* kHandAdded = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr const char* kJo = "c4554637281920314253647a8b9cadbe";

class StandinPeople : public PeopleFixture {
protected:
  void SetUp() override {
    // The base set-up has to come first, because the lines below already use server and store.
    PeopleFixture::SetUp();
    // Seed before loading. The store takes its picture from the server in the calls that follow,
    // so people seeded after them would be absent from its lists.
    standin::seedMesh(*server);
    standin::seedPeople(*server);
    run(store->fetchPeers());
    run(store->loadOrgs());
    run(store->loadBlocked());
    run(store->loadTrustedPeers());
    run(store->fetchNetworkRosterStatus());
    run(store->loadQuarantine());
  }

  PeerPtr peer(const std::string& hash) const { return store->peerForHash(hash); }

  // Gives the first held message with this reason, or null when there is none. The pointer aims
  // into the store's own list, so copy out what is needed before a call that can change that list.
  const Json* request(const std::string& reason) const {
    for (const Json& q : store->quarantined()) {
      if (q.value("reason", "") == reason) return &q;
    }
    return nullptr;
  }
};

TEST_F(StandinPeople, TheSeededBookCoversTheRosterCases) {
  ASSERT_NE(peer(kMara), nullptr);
  EXPECT_TRUE(people::hasTrustGrant(*store, *peer(kMara)));
  EXPECT_FALSE(people::hasTrustGrant(*store, *peer(kNoor))) << "a personal contact has no network grant";
  // The set is compared whole, so a second shared name among the seeded peers would fail here too.
  EXPECT_EQ(people::duplicatedDisplayNames(store->peers()), (std::set<std::string>{"Base"}));
  EXPECT_EQ(people::RosterFilterLogic::networks(*store).size(), 2u);
  EXPECT_EQ(peer(kHandAdded)->label(), "Cousin Lea");
  EXPECT_EQ(people::peerMeta(*peer(kHandAdded), false, DateTime::now(store->clock())), "added by hand · not seen yet");
  const Json* odd = request("rate_limited");
  ASSERT_NE(odd, nullptr);
  EXPECT_GT(people::requestReceivedAt(*odd), 0) << "held messages carry whole seconds";
  ASSERT_NE(request("untrusted_source"), nullptr);
  EXPECT_FALSE(people::requestVerified(*request("untrusted_source"))) << "one signature is not verified";
}

TEST_F(StandinPeople, BlockUnblockHideAndRename) {
  // answered() yields nullopt for a call that went through and the refusal's code otherwise; the
  // checks in this suite rest on that.
  auto blocked = run(store->blockPeer(kNoor, 604'800));
  EXPECT_EQ(answered(blocked), std::nullopt);
  EXPECT_TRUE(store->blockedSourceHashes().contains(kNoor));
  // A block is set by the contact's address but lifted by identity, so the identity is looked up
  // while the block still stands.
  auto identity = store->blockedIdentityForSource(kNoor);
  ASSERT_TRUE(identity);
  // Blocking needs an identity behind the address. This contact has none on record, so the call is
  // refused with a code.
  EXPECT_EQ(answered(run(store->blockPeer(kHandAdded, std::nullopt))), std::optional<std::string>("identity_unknown"));
  EXPECT_EQ(run(store->unblockPeer(*identity))->value, true);
  EXPECT_FALSE(store->blockedSourceHashes().contains(kNoor));

  EXPECT_EQ(run(store->removeContact(kMara))->value, true);
  // Fetching again is the point: the contact must stay hidden in a list newly taken from the
  // server, not merely vanish from the one in memory.
  run(store->fetchPeers());
  EXPECT_EQ(peer(kMara), nullptr) << "a hidden network contact stays out of the list";

  // An empty local name clears the one set before, and the label falls back to the peer's other
  // name.
  EXPECT_EQ(run(store->setPeerLocalName(kJo, ""))->value, true);
  EXPECT_EQ(peer(kJo)->label(), "Joachim W.");
  EXPECT_EQ(run(store->setPeerLocalName(kJo, "Grandpa"))->value, true);
  EXPECT_EQ(peer(kJo)->label(), "Grandpa");
}

TEST_F(StandinPeople, AddingAnswersEveryCode) {
  // A known address needs a confirmation, then it is added.
  const std::string address = "b364554637281920314253647a8b9cad";
  EXPECT_EQ(answered(run(store->addContact(address, "Kofi", false))),
            std::optional<std::string>("address_confirmation_required"));
  EXPECT_EQ(answered(run(store->addContact(address, "Kofi", true))), std::nullopt);
  EXPECT_EQ(peer(address)->label(), "Kofi");

  const std::string own = server->state().section("identity").value("identity_hash", "");
  // value() falls back to an empty string, so without this check a missing identity would send an
  // empty address to addContact and test something else.
  ASSERT_EQ(own.size(), 32u);
  EXPECT_EQ(answered(run(store->addContact(own, "", false))), std::optional<std::string>("cannot_add_self"));
  EXPECT_EQ(answered(run(store->addContact("48970615c43d4e5f6071829304152638", "", false))),
            std::optional<std::string>("peer_blocked"));
  // Confirming does not help with an address that is not known. Compare the last addition below,
  // where an unknown hash passed with false is taken as an identity and added.
  EXPECT_EQ(answered(run(store->addContact("9f8e7d6c5b4a39281706f5e4d3c2b1a0", "", true))),
            std::optional<std::string>("address_not_known"));
  const auto before = store->peers().size();
  EXPECT_EQ(answered(run(store->addContact("00112233445566778899aabbccddeeff", "Field radio", false))), std::nullopt);
  EXPECT_EQ(store->peers().size(), before + 1) << "an identity nobody announced is added by hand";

  // Adding someone approves them, and the stand-in keeps the grant on disk.
  std::string byHand;
  // This contact went in by identity hash, but the lookups below go by address, so its
  // destination_hash is taken from the server's own row.
  for (const Json& row : server->state().section("contacts")["peers"]) {
    if (row.value("identity_hash", "") == "00112233445566778899aabbccddeeff") byHand = row.value("destination_hash", "");
  }
  // Read once, after both additions: the grants must be on disk by the time addContact has
  // answered.
  const Json saved = Json::parse(readFile(dir.path() + "/backend/standin_state.json"));
  for (const std::string& added : {address, byHand}) {
    ASSERT_NE(peer(added), nullptr) << added;
    // The store may learn of the grant a little after the answer, hence a wait instead of a single
    // check.
    EXPECT_TRUE(runUntil([&] { return people::hasTrustGrant(*store, *peer(added)); })) << added;
    EXPECT_TRUE(std::ranges::any_of(saved["contacts"]["trusted"],
                                    [&](const Json& t) { return t.value("source_hash", "") == added; }))
        << added;
  }
  // Each code needs a text of its own; equality with the text for add_failed would mean it fell
  // through to a general one.
  for (const char* code : {"cannot_add_self", "peer_blocked", "address_not_known"}) {
    EXPECT_NE(people::addContactError(code), people::addContactError("add_failed")) << code;
  }
}

TEST_F(StandinPeople, RequestDecisionsAndStrictMode) {
  const Json* held = request("untrusted_source");
  ASSERT_NE(held, nullptr);
  // The id and source are copied now because accepting can change the list that held points into.
  const std::string trust = people::requestMessageId(*held);
  const std::string source = people::requestSource(*held);
  EXPECT_EQ(answered(run(store->acceptQuarantined(trust, std::string("sender")))), std::nullopt);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& t : store->trustedPeers()) {
      if (t.sourceHash == source) return true;
    }
    return false;
  }));

  const Json* grouped = nullptr;
  for (const Json& q : store->quarantined()) {
    // rfind with position 0 is a prefix test. The loop does not stop at a match, so the last such
    // message is used.
    if (q.value("preview_text", "").rfind("Group:", 0) == 0) grouped = &q;
  }
  ASSERT_NE(grouped, nullptr);
  const std::string kept = people::requestMessageId(*grouped);
  // Without a scope this message is not released, and the caller learns it from the code row_kept.
  EXPECT_EQ(answered(run(store->acceptQuarantined(kept, std::nullopt))), std::optional<std::string>("row_kept"));

  std::string blockedId;
  for (const Json& q : store->quarantined()) {
    if (q.value("source_hash", "") == "38970615c43d4e5f6071829304152637") blockedId = people::requestMessageId(q);
  }
  ASSERT_FALSE(blockedId.empty());
  // Accepting must not override a block that is already in place, even when the whole sender is
  // accepted.
  EXPECT_EQ(answered(run(store->acceptQuarantined(blockedId, std::string("sender")))),
            std::optional<std::string>("peer_blocked"));
  EXPECT_NE(people::acceptSnack(std::string("peer_blocked")), std::nullopt);

  const Json* odd = request("rate_limited");
  ASSERT_NE(odd, nullptr);
  const std::string oddSource = people::requestSource(*odd);
  EXPECT_EQ(answered(run(store->denyAndBlock(people::requestMessageId(*odd), 604'800))), std::nullopt);
  run(store->loadBlocked());
  EXPECT_TRUE(store->blockedSourceHashes().contains(oddSource));

  EXPECT_EQ(run(store->setStrictMode(true))->value, true);
  // Counted after strict mode is on and before the ticks. The check below allows a shorter list,
  // so only growth fails.
  const auto count = store->quarantined().size();
  for (int i = 0; i < 8; ++i) standin::meshTick(*server); // strangers write now and then
  run(store->loadQuarantine());
  EXPECT_LE(store->quarantined().size(), count) << "strict mode drops strangers";
  EXPECT_EQ(run(store->setStrictMode(false))->value, true);
  EXPECT_EQ(store->strictModeState(), std::optional<bool>(false));
}

TEST_F(StandinPeople, AnnouncingTwiceMeetsTheCooldown) {
  server->state().section("identity")["is_setup_complete"] = true;
  EXPECT_EQ(run(store->announce())->value, true);
  clock.advance(7'700);
  // 7,700 of 20,000 ms have passed, so 12,300 ms remain, and the text rounds 12.3 s up to 13s. The
  // next advance brings the total to exactly 20,000, where the cooldown is already over.
  auto remaining = store->manualAnnounceCooldownRemaining();
  ASSERT_TRUE(remaining);
  EXPECT_EQ(people::announceCooldownText(*remaining), "Already announced — you can announce again in 13s");
  clock.advance(12'300);
  EXPECT_FALSE(store->manualAnnounceCooldownRemaining());
  EXPECT_EQ(run(store->announce())->value, true);
}

} // namespace
} // namespace quarn::test
