// The smaller records the store keeps: groups and members, saved networks,
// trusted senders, positions and slow-stamp prompts.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/models/conversation.hpp"
#include "lib/models/gps_position.hpp"
#include "lib/models/group.hpp"
#include "lib/models/peer.hpp"
#include "lib/models/org.hpp"
#include "lib/models/slow_stamp_prompt.hpp"
#include "lib/models/trusted_peer.hpp"
#include "lib/utils/unicode_text.hpp"
#include "tests/headless/models/local_zone.hpp"

namespace quarn {
namespace {

using test::utc;

using test::kNow;

// A member count of 3.9 is truncated to 3. Without any keys the group still gets a readable name
// and the fallback time.
TEST(GroupReader, FieldsDefaultsAndActiveFlag) {
  const Group g = Group::fromJson({{"group_id", "g1"}, {"name", "Hikers"}, {"owner_dest_hash", "abc"},
                                   {"member_count", 3.9}, {"updated_at", "2024-05-01T10:00:00Z"}},
                                  kNow);
  EXPECT_EQ(g.groupId, "g1");
  EXPECT_EQ(g.name, "Hikers");
  EXPECT_EQ(g.memberCount, 3);
  // Compares instants only, so the check does not depend on the zone kind the reader chose.
  EXPECT_TRUE(g.updatedAt.isAtSameMomentAs(utc(2024, 5, 1, 10)));
  EXPECT_TRUE(g.isActive);

  const Group d = Group::fromJson(Json::object(), kNow);
  EXPECT_EQ(d.name, "Unnamed Group");
  EXPECT_EQ(d.memberCount, 0);
  EXPECT_EQ(d.updatedAt, kNow);

  struct Case {
    Json value;
    bool active;
  };
  // A missing or null flag means active, as do 1 and true. Any other value listed here, such as
  // "1" or 2, reads as inactive and does not throw.
  const Case flags[] = {{nullptr, true}, {1, true}, {true, true}, {0, false}, {false, false}, {"1", false}, {2, false}};
  for (const auto& c : flags) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(Group::fromJson({{"is_active", c.value}}, kNow).isActive, c.active);
  }
}

// Every name another device chose is kept bounded, whatever it sent.
TEST(RemoteNameReaders, KeepAtMostAFewWordsOfAName) {
  const std::string huge = "\u202E" "evil.exe" "\u202C" + std::string(1024 * 1024, 'x');
  // Shared checks for a name that had to be cut: 128 characters and the ellipsis make 129 at most.
  // The text may start at 0, or at 1 where the override became a leading space. If it were
  // missing, find would return npos, the largest value, and fail that comparison too.
  const auto bounded = [](const std::string& name) {
    SCOPED_TRACE(name.substr(0, 20));
    EXPECT_LE(charCount(name), 129u);
    EXPECT_LE(name.find("evil.exe"), 1u);
    EXPECT_EQ(name.find("\u202E"), std::string::npos);
    // The ellipsis shows that the name was really cut and did not merely happen to be short.
    EXPECT_TRUE(name.ends_with("\u2026"));
  };
  const Json peer = {{"destination_hash", "ab"}, {"display_name", huge}, {"local_name", huge}};
  bounded(Peer::fromJson(peer, kNow).displayName);
  bounded(*Peer::fromJson(peer, kNow).localName);
  bounded(Group::fromJson({{"group_id", "g"}, {"name", huge}}, kNow).name);
  bounded(*GroupMember::fromJson({{"member_dest_hash", "ab"}, {"display_name", huge}}).displayName);
  bounded(*Conversation::fromJson({{"peer_hash", "ab"}, {"display_name", huge}}, kNow).displayName);
  // Here created_at is included because the reader throws without it; likewise the prompt below
  // needs its message_id to be read at all.
  bounded(Org::fromMap({{"org_id", "o"}, {"display_name", huge}, {"created_at", 1}}).displayName);
  bounded(*SlowStampPrompt::fromMap({{"message_id", "m"}, {"peer_name", huge}})->peerName);
}

// Group times are stricter than message times: an updated_at that is present but unreadable
// throws, and so does a number. Only a missing one takes the fallback time.
TEST(GroupReader, WrongTypesAndBadTimesFail) {
  const Json bad[] = {
      {{"name", 5}},         {{"group_id", true}},         {{"owner_dest_hash", 1}},
      {{"member_count", "3"}}, {{"updated_at", "last week"}}, {{"updated_at", 1714557600}},
  };
  for (const Json& map : bad) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(Group::fromJson(map, kNow), JsonTypeError);
  }
}

// The copy takes a new name together with the time of the change, which replaces updatedAt. The id
// and the member count carry over.
TEST(GroupCopy, RenameMovesTheGroupToNow) {
  const Group g = Group::fromJson({{"group_id", "g1"}, {"name", "Old"}, {"updated_at", "2024-01-01T00:00:00Z"},
                                   {"member_count", 4}},
                                  kNow);
  const Group r = g.copyWith("New", kNow);
  EXPECT_EQ(r.name, "New");
  EXPECT_EQ(r.updatedAt, kNow);
  EXPECT_EQ(r.groupId, "g1");
  EXPECT_EQ(r.memberCount, 4);
}

// The display name "Unknown" is a placeholder, so the label falls back to the first six characters
// of the member's hash. The role defaults to "member", and a usable name is shown trimmed.
TEST(GroupMemberReader, LabelRoleAndTypes) {
  const GroupMember m = GroupMember::fromJson({{"member_dest_hash", "a1b2c3d4e5f6"}, {"display_name", "Unknown"}});
  EXPECT_EQ(m.role, "member");
  EXPECT_FALSE(m.isOwner());
  EXPECT_EQ(m.displayLabel(), "Quarn user · a1b2c3");

  const GroupMember o = GroupMember::fromJson({{"member_dest_hash", "ff"}, {"display_name", " Ann "}, {"role", "owner"}, {"group_id", "g"}});
  EXPECT_TRUE(o.isOwner());
  EXPECT_EQ(o.displayLabel(), "Ann");

  for (const Json& map : {Json{{"group_id", 5}}, Json{{"display_name", 5}}, Json{{"role", false}}, Json{{"member_dest_hash", 1}}}) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(GroupMember::fromJson(map), JsonTypeError);
  }
}

TEST(OrgReader, FlagsCountOnlyTheNumberOne) {
  const Json row = {{"org_id", "0123456789abcdef0123"}, {"display_name", "Valley"}, {"created_at", 1700000000}};
  struct Case {
    Json extra;
    bool enabled, trusted;
  };
  // An organisation starts enabled but not trusted. Both flags accept the number 1 and not the
  // boolean, so "enabled": true turns it off, while null acts like a missing key and leaves it on.
  const Case cases[] = {
      {Json::object(), true, false},
      {{{"enabled", 1}, {"is_trusted", 1}}, true, true},
      {{{"enabled", true}, {"is_trusted", true}}, false, false},
      {{{"enabled", 0}}, false, false},
      {{{"enabled", nullptr}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    // Works on a copy, so the keys of one case do not leak into the next.
    Json m = row;
    for (auto& [k, v] : c.extra.items()) m[k] = v;
    const Org o = Org::fromMap(m);
    EXPECT_EQ(o.enabled, c.enabled);
    EXPECT_EQ(o.trusted, c.trusted);
  }
  const Org o = Org::fromMap(row);
  // The short form is the first 16 characters; the id used here has 20.
  EXPECT_EQ(o.shortHash(), "0123456789abcdef");
  EXPECT_FALSE(o.hasKeyset());
  // Whether there is a keyset depends on the identity path: a missing or empty one means none.
  Json withPath = row;
  withPath["identity_file_path"] = "/keys/valley";
  EXPECT_TRUE(Org::fromMap(withPath).hasKeyset());
  withPath["identity_file_path"] = "";
  EXPECT_FALSE(Org::fromMap(withPath).hasKeyset());
  // Returns a changed copy; o is const and keeps its own flag.
  EXPECT_TRUE(o.withTrusted(true).trusted);
  EXPECT_EQ(o.withTrusted(true).orgId, o.orgId);
}

// The id, the display name and an integer creation time are all required. Each map leaves out or
// spoils one key, and the last shows that the optional path must still be text when it is given.
TEST(OrgReader, RequiredKeys) {
  const Json bad[] = {
      {{"display_name", "V"}, {"created_at", 1}},
      {{"org_id", 5}, {"display_name", "V"}, {"created_at", 1}},
      {{"org_id", "o"}, {"created_at", 1}},
      {{"org_id", "o"}, {"display_name", "V"}},
      {{"org_id", "o"}, {"display_name", "V"}, {"created_at", 1.5}},
      {{"org_id", "o"}, {"display_name", "V"}, {"created_at", 1}, {"identity_file_path", 3}},
  };
  for (const Json& map : bad) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(Org::fromMap(map), JsonTypeError);
  }
}

// Both keys are required, and trusted_at has to be an integer: 1.5 is refused, not truncated.
TEST(TrustedPeerReader, RequiredKeys) {
  const TrustedPeer t = TrustedPeer::fromMap({{"source_hash", "abc"}, {"trusted_at", 1700000000}});
  EXPECT_EQ(t.sourceHash, "abc");
  EXPECT_EQ(t.trustedAt, 1700000000);
  for (const Json& map : {Json{{"source_hash", "abc"}}, Json{{"trusted_at", 1}}, Json{{"source_hash", "a"}, {"trusted_at", 1.5}},
                          Json{{"source_hash", 1}, {"trusted_at", 1}}}) {
    SCOPED_TRACE(map.dump());
    EXPECT_THROW(TrustedPeer::fromMap(map), JsonTypeError);
  }
}

// Gives a valid position with the extra keys laid over it, so a rejected case can be blamed on the
// key it changed.
Json position(Json extra = Json::object()) {
  Json m = {{"destination_hash", "abc"}, {"latitude", 47.5}, {"longitude", 8.25}};
  for (auto& [k, v] : extra.items()) m[k] = v;
  return m;
}

// The limits themselves, 90 and 180 degrees either way, are allowed. Bad input yields no position
// instead of an exception, and a coordinate must be a real number value: text, null and true are
// not converted.
TEST(GpsPositionReader, Bounds) {
  // NaN needs its own case because every ordered comparison with it is false, so a check that only
  // rejects values below or above the limits would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json extra;
    bool kept;
  };
  const Case cases[] = {
      {{{"latitude", 90}}, true},
      {{{"latitude", -90}, {"longitude", 180}}, true},
      {{{"longitude", -180}}, true},
      {{{"latitude", 90.0001}}, false},
      {{{"longitude", -180.5}}, false},
      {{{"longitude", nan}}, false},
      {{{"latitude", inf}}, false},
      {{{"latitude", "47.5"}}, false},
      {{{"latitude", nullptr}}, false},
      {{{"latitude", true}}, false},
      {{{"destination_hash", ""}}, false},
      {{{"destination_hash", 5}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    EXPECT_EQ(GpsPosition::tryParse(position(c.extra), kNow).has_value(), c.kept);
  }
  // Something that is not an object is also answered with no value.
  EXPECT_FALSE(GpsPosition::tryParse(Json::array(), kNow));
}

TEST(GpsPositionReader, TimesOptionalsAndLabels) {
  const auto p = GpsPosition::tryParse(
      position({{"fix_timestamp", 1714557600.1234}, {"received_at", 1714557600123.0}, {"altitude", 410.5},
                {"accuracy", "5"}, {"approx", 1}}),
      kNow);
  ASSERT_TRUE(p);
  // Seconds with a fraction, kept to the millisecond (rounded).
  EXPECT_EQ(p->fixTime, DateTime::fromMillis(1714557600123));
  EXPECT_FALSE(p->fixTime.isUtc());
  // A value in milliseconds is no seconds value: the current time.
  EXPECT_EQ(p->receivedAt, kNow);
  EXPECT_EQ(p->altitude, 410.5);
  // An optional field of the wrong type is dropped and the position is still kept, unlike a bad
  // coordinate.
  EXPECT_FALSE(p->accuracy);
  EXPECT_FALSE(p->approx); // only the literal true
  // An exact position shows four decimals; an approximate one, as in the rounded case below, shows
  // two.
  EXPECT_EQ(p->coordinateLabel(), "47.5000, 8.2500");
  // Ages are whole seconds rounded down, so 61.999 seconds counts as 61.
  EXPECT_EQ(p->ageSecs(p->fixTime + std::chrono::milliseconds(61'999)), 61);

  // Times before 1970 are accepted. Here -0.0015 seconds is -1.5 milliseconds, which pins down how
  // a half is rounded.
  const auto rounded = GpsPosition::tryParse(position({{"fix_timestamp", -0.0015}, {"approx", true}}), kNow);
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->fixTime.millisSinceEpoch(), -2); // halves away from zero
  EXPECT_EQ(rounded->coordinateLabel(), "47.50, 8.25");
}

// Only a non-empty message_id in text form is required. Without it the reader returns no prompt
// and does not throw.
TEST(SlowStampPromptReader, Rules) {
  EXPECT_FALSE(SlowStampPrompt::fromMap({{"message_id", ""}}));
  EXPECT_FALSE(SlowStampPrompt::fromMap({{"peer_hash", "abc"}}));
  EXPECT_FALSE(SlowStampPrompt::fromMap({{"message_id", 5}}));
  EXPECT_FALSE(SlowStampPrompt::fromMap(Json::array()));

  // Each optional key holds an unsuitable value and reads as its default, and the prompt survives.
  // With the blank name gone, the label is built from the first six characters of the hash.
  const auto p = SlowStampPrompt::fromMap({{"message_id", "m1"}, {"waiting_secs", 12.5}, {"peer_hash", "abcdef12"},
                                           {"peer_name", "   "}, {"via_relay", 1}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->waitingSecs, 0); // a real counts as absent
  EXPECT_FALSE(p->peerName);
  EXPECT_FALSE(p->viaRelay);
  EXPECT_EQ(p->recipientLabel(), "Quarn user · abcdef");

  const auto named = SlowStampPrompt::fromMap({{"message_id", "m2"}, {"waiting_secs", 90}, {"peer_name", " Ann "}, {"via_relay", true}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->waitingSecs, 90);
  EXPECT_EQ(named->peerName, "Ann");
  EXPECT_TRUE(named->viaRelay);
  EXPECT_EQ(named->recipientLabel(), "Ann");

  // Five characters are too few for the six-character label, so the general wording is used, just
  // as it is for a hash that is not text.
  EXPECT_EQ(SlowStampPrompt::fromMap({{"message_id", "m3"}, {"peer_hash", "abcde"}})->recipientLabel(), "This contact");
  EXPECT_EQ(SlowStampPrompt::fromMap({{"message_id", "m3"}, {"peer_hash", 5}})->recipientLabel(), "This contact");
}

} // namespace
} // namespace quarn
