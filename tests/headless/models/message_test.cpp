/*
 * Checks how messages and conversations are read from JSON maps and how the results behave as
 * values. Both readers take the map and a fallback time, here kNow, which is used when the map
 * gives no timestamp. Absent keys get defaults, while a value of the wrong type throws
 * JsonTypeError and no record is produced; message times are the lenient exception. The predicate,
 * copy and equality tests build their records through the same readers, so they also depend on
 * those defaults.
 */
#include <string>

#include <gtest/gtest.h>

#include "lib/models/conversation.hpp"
#include "lib/models/message.hpp"
#include "tests/headless/models/local_zone.hpp"

namespace quarn {
namespace {

using test::utc;

using test::kNow;

// No key is required. Fields with a natural default get it, while optional ones such as rtt and
// sentAt stay unset, so "not known" can be told apart from zero.
TEST(MessageReader, DefaultsOfAnEmptyMap) {
  const Message m = Message::fromJson(Json::object(), kNow);
  EXPECT_EQ(m.id, "");
  EXPECT_EQ(m.peerHash, "");
  EXPECT_EQ(m.content, "");
  EXPECT_TRUE(m.isReceived());
  EXPECT_EQ(m.status, "pending");
  EXPECT_EQ(m.deliveryMode, "standard");
  EXPECT_EQ(m.retryCount, 0);
  EXPECT_EQ(m.timestamp, kNow);
  EXPECT_FALSE(m.sentAt);
  EXPECT_FALSE(m.rtt);
  EXPECT_FALSE(m.attachmentSize);
  EXPECT_TRUE(m.reactions.empty());
  EXPECT_FALSE(m.lxmfHash);
}

// Number fields differ in strictness: a size of 1234.9 is accepted and truncated, and an integer
// rtt is read as a real, but the retry count must be an integer, as the wrong-type test below
// shows.
TEST(MessageReader, AllFields) {
  // Braces decide the JSON shape: a list made up of key and value pairs becomes an object, other
  // lists become arrays. The reactions entry is therefore an array of two objects.
  const Json map = {
      {"message_id", "m1"},
      {"peer_hash", "abc"},
      {"direction", "sent"},
      {"content", "hello"},
      {"timestamp", "2024-05-01T10:00:00Z"},
      {"sent_at", "2024-05-01 11:30"},
      {"status", "delivered"},
      {"rtt", 2},
      {"delivery_mode", "critical"},
      {"retry_count", 3},
      {"via_interface", "RNode"},
      {"via_interface_type", "RNodeInterface"},
      {"attachment_type", "audio"},
      {"attachment_name", "note.c2"},
      {"attachment_size", 1234.9},
      {"attachment_duration", 4},
      {"group_id", "g1"},
      {"reactions", {{{"emoji", "👍"}, {"count", 2}, {"mine", true}}, {{"emoji", "❤"}, {"mine", 1}}}},
      {"lxmf_hash", "ff00"},
  };
  const Message m = Message::fromJson(map, kNow);
  EXPECT_EQ(m.id, "m1");
  EXPECT_TRUE(m.isSent());
  // The reader converts the UTC text to local time. The expected value needs toLocal as well,
  // because times of different zone kinds do not compare equal even at the same instant.
  EXPECT_EQ(m.timestamp, utc(2024, 5, 1, 10).toLocal());
  // Text without a zone is read as local time. On 1 May the fixed zone is two hours ahead of UTC,
  // so 11:30 is 09:30 UTC.
  EXPECT_EQ(m.sentAt, utc(2024, 5, 1, 9, 30).toLocal());
  EXPECT_EQ(m.rtt, 2.0);
  EXPECT_TRUE(m.isCritical());
  EXPECT_EQ(m.retryCount, 3);
  EXPECT_TRUE(m.isVoiceMessage());
  EXPECT_EQ(m.attachmentSize, 1234); // truncated
  EXPECT_EQ(m.attachmentDuration, 4.0);
  EXPECT_EQ(m.groupId, "g1");
  ASSERT_EQ(m.reactions.size(), 2u);
  EXPECT_EQ(m.reactions[0].emoji, "👍");
  EXPECT_EQ(m.reactions[0].count, 2);
  EXPECT_TRUE(m.reactions[0].mine);
  EXPECT_EQ(m.reactions[1].count, 0); // missing count
  EXPECT_FALSE(m.reactions[1].mine);  // 1 is not true
  EXPECT_EQ(m.lxmfHash, "ff00");
}

// An unreadable timestamp becomes the fallback time, while an unreadable sent_at stays unset, so a
// message does not claim a sending time it lacks.
TEST(MessageReader, UnreadableTimesFallBack) {
  const Message m = Message::fromJson({{"timestamp", "tomorrow"}, {"sent_at", "tomorrow"}}, kNow);
  EXPECT_EQ(m.timestamp, kNow);
  EXPECT_FALSE(m.sentAt);
  // Values that are not text must not throw either; the resulting times are not checked here.
  EXPECT_NO_THROW(Message::fromJson({{"timestamp", true}, {"sent_at", 5}}, kNow));
}

// Each map spoils one thing, and that is enough to lose the message, even a single bad entry among
// its reactions. A retry count of 1.0 fails although it is whole, and a size of 1e300 fails
// because it fits no integer type.
TEST(MessageReader, WrongTypesFailTheWholeMessage) {
  const Json bad[] = {
      {{"retry_count", 1.0}},
      {{"retry_count", 2.5}},
      {{"retry_count", "3"}},
      {{"rtt", "1.2"}},
      {{"attachment_size", "12"}},
      {{"attachment_size", 1e300}},
      {{"attachment_duration", "3"}},
      {{"reactions", {1}}},
      {{"reactions", {{{"emoji", "x"}}, "y"}}},
      {{"reactions", Json::object()}},
      {{"reactions", {{{"count", "2"}}}}},
      {{"reactions", {{{"emoji", 5}}}}},
      {{"content", 5}},
      {{"message_id", 5}},
      {{"status", false}},
      {{"direction", 1}},
      {{"delivery_mode", Json::array()}},
      {{"group_id", 7}},
      {{"lxmf_hash", 7}},
  };
  for (const Json& map : bad) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(Message::fromJson(map, kNow), JsonTypeError);
  }
}

// The count is truncated, 2.7 to 2, and "mine" holds only for the JSON literal true, so the text
// "true" reads as false without an error.
TEST(MessageReaction, Reader) {
  const MessageReaction r = MessageReaction::fromJson({{"emoji", "🔥"}, {"count", 2.7}, {"mine", "true"}});
  EXPECT_EQ(r.count, 2);
  EXPECT_FALSE(r.mine);
  EXPECT_THROW(MessageReaction::fromJson(Json::array()), JsonTypeError);
}

// The status must be given to copyWith; the other changes are optional, and whatever is left out
// keeps its old value.
TEST(MessageCopy, ReplacesStatusAndGivenFieldsOnly) {
  const Message m = Message::fromJson({{"message_id", "m1"},
                                       {"status", "sending"},
                                       {"rtt", 1.5},
                                       {"via_interface", "A"},
                                       {"delivery_mode", "priority"},
                                       {"reactions", {{{"emoji", "x"}}}}},
                                      kNow);
  const Message c = m.copyWith("delivered");
  EXPECT_EQ(c.status, "delivered");
  EXPECT_EQ(c.rtt, 1.5);
  EXPECT_EQ(c.viaInterface, "A");
  EXPECT_EQ(c.deliveryMode, "priority");
  EXPECT_EQ(c.reactions.size(), 1u);
  EXPECT_EQ(c.timestamp, m.timestamp);

  // Designated initialisers must follow the declaration order of the options type, so reordering
  // its members would stop this line from compiling.
  const Message r = m.copyWith("retrying", {.retryCount = 2, .rtt = 0.25, .viaInterfaceType = "TCPClientInterface"});
  EXPECT_EQ(r.retryCount, 2);
  EXPECT_EQ(r.rtt, 0.25);
  EXPECT_EQ(r.viaInterface, "A");
  EXPECT_EQ(r.viaInterfaceType, "TCPClientInterface");
  EXPECT_EQ(m.status, "sending"); // the original is untouched
}

// A permanent failure is not also reported by isFailed, so code that wants both kinds has to ask
// both predicates. Status words are compared exactly: "FAILED" matches none of them.
TEST(MessagePredicates, StatusWords) {
  struct Case {
    const char* status;
    bool failed, permanent, queued, retrying;
  };
  const Case cases[] = {
      {"failed", true, false, false, false},       {"timeout", true, false, false, false},
      {"path_timeout", true, false, false, false}, {"too_large", true, false, false, false},
      {"failed_permanent", false, true, false, false}, {"queued", false, false, true, false},
      {"retrying", false, false, false, true},     {"delivered", false, false, false, false},
      {"FAILED", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const Message m = Message::fromJson({{"status", c.status}}, kNow);
    EXPECT_EQ(m.isFailed(), c.failed);
    EXPECT_EQ(m.isFailedPermanent(), c.permanent);
    EXPECT_EQ(m.isQueued(), c.queued);
    EXPECT_EQ(m.isRetrying(), c.retrying);
  }
}

// Such a message has blank text, no reactions and no attachment name or type, and was received.
// Unicode spaces count as blank. Rows without a direction rely on the reader's default, which is
// received.
TEST(MessagePredicates, EmptyReceivedMessage) {
  struct Case {
    Json map;
    bool empty;
  };
  const Case cases[] = {
      {{{"content", " \n"}}, true},
      {{{"content", "\u00A0\u3000"}}, true},
      {{{"content", " \n"}, {"reactions", {{{"emoji", "x"}}}}}, false},
      {{{"content", " \n"}, {"attachment_name", "a.bin"}}, false},
      {{{"content", " \n"}, {"attachment_type", "image"}}, false},
      {{{"content", " \n"}, {"direction", "sent"}}, false},
      {{{"content", "."}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map.dump());
    EXPECT_EQ(Message::fromJson(c.map, kNow).isEmptyReceivedMessage(), c.empty);
  }
}

TEST(ConversationReader, DefaultsAndTypes) {
  const Conversation c = Conversation::fromJson(Json::object(), kNow);
  // A conversation without has_path is taken to have a path, whereas a peer without that key is
  // taken to have none.
  EXPECT_TRUE(c.hasPath);
  EXPECT_EQ(c.unreadCount, 0);
  EXPECT_EQ(c.timestamp, kNow);
  EXPECT_FALSE(c.displayName);
  EXPECT_FALSE(c.groupId);
  EXPECT_EQ(c.direction, "");

  // Flags must be JSON booleans and counts JSON integers, so has_path 1 and hops 2.0 are refused
  // instead of converted.
  const Json bad[] = {
      {{"unread_count", 1.5}}, {{"unread_count", "2"}}, {{"hops", 2.0}},    {{"has_path", 1}},
      {{"display_name", 5}},   {{"peer_hash", 5}},      {{"group_id", false}}, {{"last_message", {1}}},
  };
  for (const Json& map : bad) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(Conversation::fromJson(map, kNow), JsonTypeError);
  }
}

TEST(ConversationValue, EqualityAndHash) {
  const Json map = {{"peer_hash", "abc"},     {"display_name", "Alice"}, {"last_message", "hi"},
                    {"timestamp", "2024-05-01T10:00:00Z"}, {"direction", "received"}, {"status", "delivered"},
                    {"unread_count", 2},      {"via_interface", "A"},    {"via_interface_type", "AutoInterface"},
                    {"hops", 1},              {"has_path", false},       {"group_id", nullptr}};
  const Conversation a = Conversation::fromJson(map, kNow);
  // The later fallback time must make no difference, because the map carries its own timestamp.
  const Conversation b = Conversation::fromJson(map, kNow + std::chrono::seconds(5));
  EXPECT_EQ(a, b);
  // Equal conversations must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(std::hash<Conversation>{}(a), std::hash<Conversation>{}(b));

  Json unread = map;
  unread["unread_count"] = 3;
  EXPECT_NE(a, Conversation::fromJson(unread, kNow));
  Json group = map;
  group["group_id"] = "g1";
  EXPECT_NE(a, Conversation::fromJson(group, kNow));
  // The instant is unchanged and only the zone kind differs, which is enough to make the values
  // unequal.
  Conversation utcStamp = a;
  utcStamp.timestamp = a.timestamp.toUtc();
  EXPECT_NE(a, utcStamp);
}

} // namespace
} // namespace quarn
