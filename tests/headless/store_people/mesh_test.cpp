// The store against the stand-in's simulated mesh: the seeded people,
// messages that travel and get answered, pictures and voice notes in both
// codecs, group delivery member by member, message requests, slow stamps,
// and a mesh that is still there after the back end restarts.
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_codec.hpp"
#include "standin/standin_state.hpp"
#include "tests/headless/store_people/people_support.hpp"

namespace quarn::test {
namespace {

const std::string kAna = "c34b397e3bc6e7ee6ba5feba373b04da";
const std::string kBen = "546415371469989618c71948b24c2b11";
const std::string kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
const std::string kEli = "60f1a1d313d444a51d702aabd5804736";
const std::string kGroup = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";

class MeshTest : public PeopleFixture {
protected:
  void SetUp() override {
    StoreFixture::SetUp();
    standin::seedMesh(*server);
    connectStore();
  }

  MessagePtr lastOf(const std::string& peer) const {
    const auto& list = store->getMessages(peer);
    return list.empty() ? nullptr : list.back();
  }

  MessagePtr byId(const std::string& peer, const std::string& id) const {
    for (const auto& m : store->getMessages(peer)) {
      if (m->id == id) return m;
    }
    return nullptr;
  }

  // The last message the user sent to peer (its id comes from the reply).
  std::string lastSentId(const std::string& peer) const {
    for (auto it = store->getMessages(peer).rbegin(); it != store->getMessages(peer).rend(); ++it) {
      if ((*it)->isSent()) return (*it)->id;
    }
    return {};
  }

  MediaBytes mediaOf(const std::string& id) {
    auto out = run(store->fetchMedia(id));
    return out->value && *out->value ? **out->value : MediaBytes{};
  }
};

TEST_F(MeshTest, TheSeededMeshHasPeopleConversationsAGroupAndARequest) {
  ASSERT_EQ(store->peers().size(), 6u);
  EXPECT_EQ(store->getPeerName(kAna), "Ana Ribeiro");
  EXPECT_EQ(store->peers().back()->destinationHash, kEli);
  EXPECT_EQ(store->peerByHash(kEli)->linkAt(DateTime::now(clock)), PeerLink::noRoute);
  // Newest first: the user's crew, a group someone else owns, one of the user alone.
  ASSERT_EQ(store->groups().size(), 3u);
  EXPECT_EQ(store->groups()[0].name, "Trailhead crew");
  EXPECT_EQ(store->groups()[1].ownerDestHash, "c71d22e7e38269c56b5e12a33704ed83");
  EXPECT_EQ(store->groups()[2].memberCount, 1);
  EXPECT_EQ(store->conversations().size(), 4u) << "Ana, Ben and the two groups written in";
  EXPECT_EQ(store->quarantineCount(), 1);
  EXPECT_EQ(store->trustedPeers().size(), 2u);

  run(store->fetchMessages(kAna));
  ASSERT_EQ(store->getMessages(kAna).size(), 3u);
  const MessagePtr photo = lastOf(kAna);
  ASSERT_TRUE(photo->isImageMessage());
  EXPECT_EQ(mediaOf(photo->id).size(), static_cast<std::size_t>(*photo->attachmentSize));
  EXPECT_NE(store->getCachedImageProvider(photo->id), nullptr);
}

TEST_F(MeshTest, AMessageIsSentDeliveredAndAnsweredWhileTheAppIsAway) {
  ASSERT_EQ(run(store->sendMessage(kAna, "hello", "priority"))->value, true);
  const std::string id = lastSentId(kAna);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(byId(kAna, id)->status, "sending");
  advance(700);
  EXPECT_EQ(byId(kAna, id)->status, "sent");
  advance(1'800);
  EXPECT_EQ(byId(kAna, id)->status, "delivered");
  EXPECT_TRUE(byId(kAna, id)->rtt.has_value());

  store->didChangeAppLifecycleState(AppLifecycleState::inactive);
  advance(3'000);
  ASSERT_TRUE(runUntil([&] { return lastOf(kAna) && lastOf(kAna)->isReceived(); }));
  ASSERT_EQ(shown->shown.size(), 1u);
  EXPECT_EQ(shown->shown[0].payload, "peer:" + kAna);
  EXPECT_EQ(shown->shown[0].title, "Ana Ribeiro");
  EXPECT_EQ(shown->shown[0].body, lastOf(kAna)->content);

  // Someone behind the relay asks for a stamp that has taken minutes; once
  // it is paid, the propagation node takes the message.
  ASSERT_EQ(run(store->sendMessage(kEli, "are you there?", "standard"))->value, true);
  const std::string relayed = lastSentId(kEli);
  advance(2'500);
  ASSERT_EQ(store->slowStampPrompts().size(), 1u);
  EXPECT_TRUE(store->slowStampPrompts()[0].viaRelay);
  EXPECT_EQ(store->slowStampPrompts()[0].waitingSecs, 150);
  EXPECT_EQ(run(store->resolveSlowStamp(relayed, true))->value, true);
  advance(3'000);
  EXPECT_EQ(byId(kEli, relayed)->status, "propagated");
}

TEST_F(MeshTest, PicturesAndVoiceNotesComeBackInKind) {
  const MediaBytes picture = {0x89, 'P', 'N', 'G', 1, 2, 3};
  ASSERT_EQ(run(store->sendMessage(kAna, "", "standard", picture, std::string("me.png"), std::string("image")))->value,
            true);
  advance(5'500);
  ASSERT_TRUE(runUntil([&] { return lastOf(kAna)->isReceived(); }));
  const MessagePtr back = lastOf(kAna);
  ASSERT_TRUE(back->isImageMessage());
  mediaOf(back->id);
  EXPECT_NE(store->getCachedImageProvider(back->id), nullptr);

  // Each person answers a voice note in their own codec.
  const MediaBytes note = {0xc0, 0xde, 0xc2, 0x10, 0x20};
  struct Voice {
    std::string peer;
    bool codec2;
  };
  for (const Voice& v : {Voice{kBen, true}, Voice{kAna, false}}) {
    ASSERT_EQ(run(store->sendVoiceMessage(v.peer, note, "standard", "c2", 1.0))->value, true);
    advance(5'500);
    ASSERT_TRUE(runUntil([&] { return lastOf(v.peer)->isVoiceMessage() && lastOf(v.peer)->isReceived(); }));
    const MessagePtr voice = lastOf(v.peer);
    EXPECT_EQ(*voice->attachmentName, v.codec2 ? "voice_message.c2" : "voice_message.opus");
    const MediaBytes bytes = mediaOf(voice->id);
    EXPECT_EQ(Codec2VoiceCodec::isCodec2(bytes), v.codec2);
    EXPECT_EQ(VoiceCodec::isOgg(bytes), !v.codec2);
  }

  // Every second delivery gets a reaction, which the store refetches.
  bool reacted = false;
  for (const auto& peer : {kAna, kBen}) {
    for (const auto& m : store->getMessages(peer)) reacted = reacted || (m->isSent() && !m->reactions.empty());
  }
  EXPECT_TRUE(reacted);
}

TEST_F(MeshTest, AGroupMessageIsDeliveredMemberByMemberAndAnswered) {
  const std::string chen = "c71d22e7e38269c56b5e12a33704ed83";
  run(store->fetchGroupMessages(kGroup));
  const auto before = store->groupMessagesOf(kGroup).size();
  ASSERT_EQ(run(store->sendGroupMessage(kGroup, "Leaving at nine", "standard"))->value, true);
  const std::string id = store->groupMessagesOf(kGroup).back()->id;
  advance(1'000);
  // The first member's copy is queued; a fetch lists the others as still sending.
  run(store->fetchGroupMessages(kGroup));
  const auto* status = store->groupRecipientStatus(id);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->size(), 3u);
  EXPECT_EQ(store->groupDeliverySummary(id), std::make_pair(0, 3));
  EXPECT_EQ(*status->find(kAna), "queued");
  EXPECT_EQ(*status->find(kBen), "sending");

  advance(5'000);
  EXPECT_EQ(store->groupDeliverySummary(id), std::make_pair(3, 3));
  EXPECT_TRUE(store->groupRecipientRtt(id)->find(chen)->has_value());
  EXPECT_EQ(store->groupMessagesOf(kGroup)[before]->status, "delivered");

  advance(3'000);
  ASSERT_EQ(store->groupMessagesOf(kGroup).size(), before + 2);
  EXPECT_TRUE(store->groupMessagesOf(kGroup).back()->isReceived());
}

TEST_F(MeshTest, ThePeopleActOnTheirOwnAndStrangersLeaveRequests) {
  const auto messagesBefore = count("get_messages");
  const auto listsBefore = count("get_conversations");
  standin::meshTick(*server); // Ana steps away
  runFor(50);
  EXPECT_EQ(store->peerByHash(kAna)->presence, PeerPresence::idle);

  // Ben is no contact any more: what he writes becomes a message request.
  ASSERT_EQ(run(store->removeContact(kBen))->value, true);
  standin::meshTick(*server);
  ASSERT_TRUE(runUntil([&] { return store->quarantineCount() == 2 && store->quarantined().size() == 2; }));
  EXPECT_EQ(store->quarantined().back()["reason"], "untrusted_source");
  EXPECT_EQ(count("get_messages"), messagesBefore);

  for (int round = 2; round <= 6; ++round) {
    standin::meshTick(*server);
    runFor(40);
  }
  EXPECT_EQ(store->peerByHash(kEli)->presence, PeerPresence::active);
  ASSERT_TRUE(runUntil([&] { return store->quarantineCount() == 3; }));
  // What the people write reaches the list; a thread nobody has open or
  // cached is fetched only when it is opened.
  EXPECT_GT(count("get_conversations"), listsBefore);
  EXPECT_EQ(count("get_messages"), messagesBefore);

  // Accepting a stranger and trusting them starts a conversation.
  const std::string request = store->quarantined().back()["message_id"].get<std::string>();
  const std::string stranger = store->quarantined().back()["source_hash"].get<std::string>();
  EXPECT_EQ(answered(run(store->acceptQuarantined(request, std::string("sender")))), std::nullopt);
  EXPECT_EQ(store->quarantineCount(), 2);
  ASSERT_TRUE(runUntil([&] {
    const auto& t = store->trustedPeers();
    return std::any_of(t.begin(), t.end(), [&](const TrustedPeer& p) { return p.sourceHash == stranger; });
  }));
  run(store->fetchConversations());
  EXPECT_TRUE(std::any_of(store->conversations().begin(), store->conversations().end(),
                          [&](const Conversation& c) { return c.peerHash == stranger; }));
}

TEST_F(MeshTest, ASlowStampIsAskedForOnceAndTheAnswerDecides) {
  ASSERT_EQ(run(store->sendMessage(kDara, "first", "standard"))->value, true);
  const std::string first = lastSentId(kDara);
  advance(2'500);
  // The stand-in's events come over the connection: on a loaded machine the
  // last of a clock step's may still be on its way when the step ends.
  ASSERT_TRUE(runUntil([&] { return store->slowStampPrompts().size() == 1u; }));
  EXPECT_EQ(store->slowStampPrompts()[0].recipientLabel(), "Dara Nolan");
  EXPECT_EQ(byId(kDara, first)->status, "sending");

  EXPECT_EQ(run(store->resolveSlowStamp(first, true))->value, true);
  EXPECT_TRUE(store->slowStampPrompts().empty());
  advance(3'500);
  EXPECT_TRUE(runUntil([&] { return byId(kDara, first)->status == "delivered"; })) << byId(kDara, first)->status;

  // The stamp is paid: the next message goes without asking.
  ASSERT_EQ(run(store->sendMessage(kDara, "second", "standard"))->value, true);
  const std::string second = lastSentId(kDara);
  advance(2'600);
  EXPECT_TRUE(runUntil([&] { return byId(kDara, second)->status == "delivered"; })) << byId(kDara, second)->status;
  EXPECT_TRUE(store->slowStampPrompts().empty());
}

TEST_F(MeshTest, TheMeshIsKeptInTheHomeFolder) {
  ASSERT_EQ(run(store->sendMessage(kBen, "persist me", "standard"))->value, true);
  const std::string id = lastSentId(kBen);
  advance(2'500);
  standin::StandinState reread(server->home());
  bool found = false;
  for (const Json& c : reread.section("messages")["conversations"]) {
    for (const Json& m : c["messages"]) {
      found = found || (m["message_id"] == id && m["status"] == "delivered" && m["content"] == "persist me");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(reread.section("mesh")["seeded"].get<bool>());
}

} // namespace
} // namespace quarn::test
