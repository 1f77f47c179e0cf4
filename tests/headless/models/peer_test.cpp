/*
 * Checks how a peer is read from a JSON map, how its link state follows from that, and how peers
 * compare, copy and label themselves. The reader turns the presence, sighting and hand-added keys
 * into presence, heardLive and lastLiveSeen. From these, liveSighting picks the time the peer was
 * last heard, and linkAt weighs its age together with presence and hasPath to give online, idle,
 * quiet or noRoute. Many cases lay a few keys over the valid map from base(), so that a result can
 * be traced to those keys.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/models/peer.hpp"
#include "lib/utils/clock.hpp"
#include "tests/headless/models/local_zone.hpp"

namespace quarn {
namespace {

using test::utc;
using std::chrono::seconds;

using test::kNow;
// The first six digits, a1b2c3, come back in the fallback labels and in the test for names that
// merely repeat the hash.
const char* const kHash = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

// Gives a valid peer map with the extra keys laid over it; on a clash the extra value wins. A key
// can be replaced or set to null this way but not removed, so tests of absent keys start from an
// empty object.
Json base(Json extra = Json::object()) {
  Json m = {{"destination_hash", kHash}, {"display_name", "Alice"}, {"has_path", true}};
  for (auto& [k, v] : extra.items()) m[k] = v;
  return m;
}

// One row of the presence table. The two flags are separate because a peer can count as heard
// without a recorded sighting, as in the is_online rows: heardLive is then true while lastLiveSeen
// stays empty.
struct PresenceCase {
  const char* name;
  Json extra;
  PeerPresence presence;
  bool heardLive;
  bool hasLastLiveSeen;
};

// The presence rule, and how "last_live_seen" and "manually_added" decide
// whether the peer was heard at all.
TEST(PeerReader, PresenceRule) {
  const char* seen = "2024-05-01T11:59:00Z";
  // Presence is clamped to 0 to 2, so 7 reads as active and -3 as offline. The is_online flag is
  // the weaker source: it loses to a presence of 0 and yields idle at best. A sighting key that is
  // there but null or unreadable means not heard, which forces offline whatever the presence. With
  // no sighting key the peer counts as heard, unless it was added by hand.
  const PresenceCase cases[] = {
      {"presence 2, heard", {{"presence", 2}, {"last_live_seen", seen}}, PeerPresence::active, true, true},
      {"presence 1, heard", {{"presence", 1}, {"last_live_seen", seen}}, PeerPresence::idle, true, true},
      {"presence clamped up", {{"presence", 7}, {"last_live_seen", seen}}, PeerPresence::active, true, true},
      {"presence clamped down", {{"presence", -3}, {"last_live_seen", seen}}, PeerPresence::offline, true, true},
      {"presence null", {{"presence", nullptr}, {"last_live_seen", seen}}, PeerPresence::offline, true, true},
      {"is_online true is idle, never active", {{"is_online", true}}, PeerPresence::idle, true, false},
      {"is_online false", {{"is_online", false}}, PeerPresence::offline, true, false},
      {"is_online null", {{"is_online", nullptr}}, PeerPresence::offline, true, false},
      {"presence wins over is_online", {{"presence", 0}, {"is_online", true}}, PeerPresence::offline, true, false},
      {"unreadable sighting: not heard", {{"presence", 2}, {"last_live_seen", "soon"}}, PeerPresence::offline, false, false},
      {"null sighting: not heard", {{"presence", 2}, {"last_live_seen", nullptr}}, PeerPresence::offline, false, false},
      {"added by hand, no sighting key", {{"presence", 2}, {"manually_added", 1}}, PeerPresence::offline, false, false},
      {"added by hand (true)", {{"presence", 2}, {"manually_added", true}}, PeerPresence::offline, false, false},
      {"added by hand but heard", {{"presence", 2}, {"manually_added", 1}, {"last_live_seen", seen}}, PeerPresence::active, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Peer p = Peer::fromJson(base(c.extra), kNow);
    EXPECT_EQ(p.presence, c.presence);
    EXPECT_EQ(p.heardLive, c.heardLive);
    EXPECT_EQ(p.lastLiveSeen.has_value(), c.hasLastLiveSeen);
  }
}

TEST(PeerReader, FieldsAndDefaults) {
  // The live sighting has an offset: 11:00 at +01:00 is 10:00 UTC, and it stays a UTC value,
  // whereas last_seen is converted to local time. In the lists, entries that are not text are
  // dropped and repeated hashes are kept once, in first-seen order. The single network_hash is
  // ignored because the list is present.
  const Json full = {
      {"destination_hash", "A1B2C3D4E5F60718293A4B5C6D7E8F90"},
      {"display_name", "Alice"},
      {"last_seen", "2024-05-01T10:00:00Z"},
      {"last_live_seen", "2024-05-01T11:00:00+01:00"},
      {"presence", 2},
      {"via_interface", "RNode 868"},
      {"via_interface_type", "RNodeInterface"},
      {"hops", 3},
      {"has_path", true},
      {"is_transport", true},
      {"observed_via_org_hash", "org1"},
      {"quarn_proto_version", 4},
      {"vendor_verified", 1},
      {"gps_share_mode", "approximate"},
      {"local_name", "Al"},
      {"is_contact", 1},
      {"contact_sources", {"manual", 5, "network", nullptr}},
      {"network_hashes", {"a", "b", "a", 5}},
      {"network_hash", "ignored"},
      {"contact_hidden", false},
  };
  const Peer p = Peer::fromJson(full, kNow);
  EXPECT_EQ(p.destinationHash, kHash); // lower-cased
  EXPECT_EQ(p.lastSeen, utc(2024, 5, 1, 10).toLocal());
  // The live sighting keeps the zone kind it was written in.
  EXPECT_EQ(p.lastLiveSeen, utc(2024, 5, 1, 10));
  EXPECT_EQ(p.viaInterface, "RNode 868");
  EXPECT_EQ(p.hops, 3);
  EXPECT_TRUE(p.isTransport);
  EXPECT_EQ(p.observedViaOrgHash, "org1");
  EXPECT_EQ(p.protoVersion, 4);
  EXPECT_TRUE(p.vendorVerified);
  EXPECT_EQ(p.gpsShareMode, GpsShareMode::approximate);
  EXPECT_EQ(p.localName, "Al");
  EXPECT_TRUE(p.isContact);
  EXPECT_EQ(p.contactSources, (std::vector<std::string>{"manual", "network"}));
  EXPECT_TRUE(p.isNetworkContact());
  EXPECT_EQ(p.networkHashes, (std::vector<std::string>{"a", "b"}));

  // Even the hash may be missing: it reads as empty text. Having no path is the default here,
  // unlike in a conversation.
  const Peer d = Peer::fromJson(Json::object(), kNow);
  EXPECT_EQ(d.destinationHash, "");
  EXPECT_EQ(d.displayName, "");
  EXPECT_EQ(d.lastSeen, kNow);
  EXPECT_FALSE(d.hasPath);
  EXPECT_FALSE(d.hops);
  EXPECT_EQ(d.gpsShareMode, GpsShareMode::off);
  EXPECT_TRUE(d.networkHashes.empty());
  EXPECT_FALSE(d.isNetworkContact());
}

// For these keys an odd value falls back to a default and the peer is still read. The flags differ
// in what they accept: vendor_verified takes the number 1, also as 1.0, but not true, while
// is_contact takes true as well as 1 but not 2. An empty network_hashes list still overrides the
// single hash; a value that is not a list does not.
TEST(PeerReader, LenientKeys) {
  struct Case {
    const char* name;
    Json extra;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They can
    // still use kNow because it lives at namespace scope.
    void (*check)(const Peer&);
  };
  const Case cases[] = {
      {"display name of another type", {{"display_name", 5}}, [](const Peer& p) { EXPECT_EQ(p.displayName, ""); }},
      {"empty local name", {{"local_name", ""}}, [](const Peer& p) { EXPECT_FALSE(p.localName); }},
      {"local name of another type", {{"local_name", 5}}, [](const Peer& p) { EXPECT_FALSE(p.localName); }},
      {"empty org hash", {{"observed_via_org_hash", ""}}, [](const Peer& p) { EXPECT_FALSE(p.observedViaOrgHash); }},
      {"boolean vendor flag does not count", {{"vendor_verified", true}}, [](const Peer& p) { EXPECT_FALSE(p.vendorVerified); }},
      {"vendor flag 1.0", {{"vendor_verified", 1.0}}, [](const Peer& p) { EXPECT_TRUE(p.vendorVerified); }},
      {"unknown share mode", {{"gps_share_mode", "always"}}, [](const Peer& p) { EXPECT_EQ(p.gpsShareMode, GpsShareMode::off); }},
      {"contact flag true", {{"is_contact", true}}, [](const Peer& p) { EXPECT_TRUE(p.isContact); }},
      {"contact flag 2", {{"is_contact", 2}}, [](const Peer& p) { EXPECT_FALSE(p.isContact); }},
      {"hidden flag 1", {{"contact_hidden", 1}}, [](const Peer& p) { EXPECT_TRUE(p.contactHidden); }},
      {"sources not a list", {{"contact_sources", "network"}}, [](const Peer& p) { EXPECT_TRUE(p.contactSources.empty()); }},
      {"single network hash", {{"network_hash", "c"}}, [](const Peer& p) { EXPECT_EQ(p.networkHashes, std::vector<std::string>{"c"}); }},
      {"hash list wins even when empty", {{"network_hashes", Json::array()}, {"network_hash", "c"}},
       [](const Peer& p) { EXPECT_TRUE(p.networkHashes.empty()); }},
      {"hash list not a list", {{"network_hashes", "a"}, {"network_hash", "c"}},
       [](const Peer& p) { EXPECT_EQ(p.networkHashes, std::vector<std::string>{"c"}); }},
      {"unreadable last_seen", {{"last_seen", "later"}}, [](const Peer& p) { EXPECT_EQ(p.lastSeen, kNow); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Peer::fromJson(base(c.extra), kNow));
  }
}

// For these keys a value of the wrong type throws and no peer results. The share mode shows both
// sides: an unknown word reads as off, as tested above, but a number is refused. Whole reals such
// as 3.0 are no integers, and 0 or 1 are no booleans.
TEST(PeerReader, WrongTypesFailTheWholePeer) {
  const Json bad[] = {
      {{"hops", "3"}},
      {{"hops", 3.0}},
      {{"via_interface", 5}},
      {{"via_interface_type", false}},
      {{"presence", "2"}},
      {{"presence", 1.5}},
      {{"is_online", 1}},
      {{"has_path", "yes"}},
      {{"is_transport", 0}},
      {{"gps_share_mode", 2}},
      {{"destination_hash", 5}},
      {{"observed_via_org_hash", true}},
      {{"quarn_proto_version", "4"}},
  };
  for (const Json& extra : bad) {
    SCOPED_TRACE(extra.dump());
    // The rest of the map is valid, so the exception has to come from the one spoiled key.
    EXPECT_THROW(Peer::fromJson(base(extra), kNow), JsonTypeError);
  }
  EXPECT_THROW(Peer::fromJson(Json::array(), kNow), JsonTypeError);
}

// Builds a heard peer with an exact sighting time. The time in the map is only there to be read
// and is then overwritten, which lets tests pass any DateTime without writing it as text. The cast
// relies on the enumerators having the numbers the presence key uses: 0 offline, 1 idle, 2 active.
Peer heardPeer(PeerPresence presence, DateTime sighting, bool hasPath = true) {
  Peer p = Peer::fromJson(base({{"presence", static_cast<int>(presence)}, {"last_live_seen", "2024-05-01T00:00:00Z"}}), kNow);
  p.lastLiveSeen = sighting;
  p.hasPath = hasPath;
  return p;
}

// Two limits apply, both inclusive. An active or idle peer keeps its state up to 720 seconds, 12
// minutes, after the sighting and is quiet from 721. An offline peer is quiet up to 1440 seconds
// and has no route from 1441. A missing path gives noRoute even at age zero, and a sighting later
// than the given time counts as fresh.
TEST(PeerLink, Windows) {
  const DateTime s = utc(2024, 5, 1, 11);
  struct Case {
    PeerPresence presence;
    bool hasPath;
    int secondsLater;
    PeerLink link;
  };
  const Case cases[] = {
      {PeerPresence::active, true, 0, PeerLink::online},
      {PeerPresence::active, true, 720, PeerLink::online}, // still inside the window
      {PeerPresence::active, true, 721, PeerLink::quiet},
      {PeerPresence::idle, true, 720, PeerLink::idle},
      {PeerPresence::idle, true, 721, PeerLink::quiet},
      {PeerPresence::offline, true, 10, PeerLink::quiet},
      {PeerPresence::offline, true, 1440, PeerLink::quiet},
      {PeerPresence::offline, true, 1441, PeerLink::noRoute},
      {PeerPresence::active, true, 1441, PeerLink::quiet}, // only an offline peer loses its route
      {PeerPresence::active, false, 0, PeerLink::noRoute},
      {PeerPresence::active, true, -60, PeerLink::online}, // a sighting "in the future"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.presence)) + " +" + std::to_string(c.secondsLater) + "s");
    const Peer p = heardPeer(c.presence, s, c.hasPath);
    EXPECT_EQ(p.linkAt(s + seconds(c.secondsLater)), c.link) << toString(p.linkAt(s + seconds(c.secondsLater)));
  }
  // The window is measured on instants, whatever zone kind each side has.
  EXPECT_EQ(heardPeer(PeerPresence::active, s).linkAt((s + seconds(720)).toLocal()), PeerLink::online);
}

TEST(PeerLink, SightingFallsBackToLastSeenAndIgnoresHandAddedPeers) {
  // Heard live (no sighting key, not added by hand): last_seen is the sighting.
  const Peer heard = Peer::fromJson(base({{"presence", 2}, {"last_seen", "2024-05-01T11:50:00Z"}}), kNow);
  // The sighting key was absent, so lastLiveSeen is empty and last_seen takes its place.
  EXPECT_EQ(heard.liveSighting(), heard.lastSeen);
  // The sighting was at 11:50, so noon is 600 seconds later and inside the window. The next check,
  // at 12:02:01, is 721 seconds later and just outside it.
  EXPECT_EQ(heard.linkAt(utc(2024, 5, 1, 12)), PeerLink::online);
  EXPECT_EQ(heard.linkAt(utc(2024, 5, 1, 12, 2, 1)), PeerLink::quiet);

  // Added by hand and not heard: quiet with a path, no route without, whatever the presence.
  Peer manual = Peer::fromJson(base({{"presence", 2}, {"manually_added", 1}}), kNow);
  EXPECT_FALSE(manual.liveSighting());
  EXPECT_EQ(manual.linkAt(kNow), PeerLink::quiet);
  manual.hasPath = false;
  EXPECT_EQ(manual.linkAt(kNow), PeerLink::noRoute);

  // Added by hand, even when heard: never a live sighting.
  Peer both = Peer::fromJson(base({{"presence", 2}, {"manually_added", true}, {"last_live_seen", "2024-05-01T11:59:00Z"}}), kNow);
  // The reader gives this peer an active presence and marks it as heard, as the presence table
  // shows. The hand-added flag is therefore weighed again when the sighting is looked up, and
  // without a sighting the link is no better than quiet.
  EXPECT_FALSE(both.liveSighting());
  EXPECT_EQ(both.linkAt(kNow), PeerLink::quiet);

  // The clock starts at the moment of the sighting, so the age is zero. link takes its time from a
  // clock, whereas linkAt is given the time directly.
  FakeClock clock(utc(2024, 5, 1, 11, 50).millisSinceEpoch());
  EXPECT_EQ(heard.link(clock), PeerLink::online);
  EXPECT_TRUE(heard.isOnline(kNow));
  EXPECT_TRUE(heard.isActive(kNow));
  EXPECT_FALSE(heard.isIdle(kNow));
}

// The comparisons depend on the numeric order of the link enumerators, so moving them around would
// change which link ranks higher.
TEST(PeerLink, TextForms) {
  EXPECT_EQ(toString(PeerPresence::active), "PeerPresence.active");
  EXPECT_EQ(toString(PeerLink::noRoute), "PeerLink.noRoute");
  EXPECT_GT(PeerLink::online, PeerLink::idle);
  EXPECT_GT(PeerLink::quiet, PeerLink::noRoute);
}

// Equal peers must hash alike, but the reverse is not required: two peers that differ only outside
// the hashed fields may share a hash, and equality then tells them apart.
TEST(PeerValue, EqualityAndHash) {
  // The sighting must be readable, because the last check dereferences lastLiveSeen.
  const Json m = base({{"presence", 2}, {"last_live_seen", "2024-05-01T11:00:00Z"}, {"network_hashes", {"a", "b"}}});
  const Peer a = Peer::fromJson(m, kNow);
  const Peer b = Peer::fromJson(m, kNow);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Peer>{}(a), std::hash<Peer>{}(b));

  // Fields outside the hashed subset still decide equality.
  EXPECT_NE(a, a.copyWith({.vendorVerified = true}));
  Peer transport = a;
  transport.isTransport = true;
  EXPECT_NE(a, transport);
  // Lists compare in order.
  Json swapped = m;
  swapped["network_hashes"] = {"b", "a"};
  EXPECT_NE(a, Peer::fromJson(swapped, kNow));
  // The same instant in another zone kind is another value.
  EXPECT_NE(a, a.copyWith({.lastLiveSeen = a.lastLiveSeen->toLocal()}));
}

// Both copyWith and the with... methods return a new peer and leave the source as it was.
TEST(PeerValue, CopiesReplaceOnlyWhatIsGiven) {
  const Peer a = Peer::fromJson(base({{"presence", 2}, {"last_live_seen", "2024-05-01T11:00:00Z"}, {"local_name", "Al"},
                                      {"manually_added", 1}}),
                                kNow);
  const Peer same = a.copyWith({});
  EXPECT_EQ(same, a);

  // Changing the presence does not rerun the reader's rules: heardLive and the sighting keep their
  // values although the peer is now offline.
  const Peer offline = a.copyWith({.presence = PeerPresence::offline, .gpsShareMode = GpsShareMode::exact});
  EXPECT_EQ(offline.presence, PeerPresence::offline);
  EXPECT_EQ(offline.gpsShareMode, GpsShareMode::exact);
  EXPECT_EQ(offline.lastLiveSeen, a.lastLiveSeen);
  EXPECT_EQ(offline.heardLive, a.heardLive);
  EXPECT_EQ(offline.manuallyAdded, a.manuallyAdded);
  EXPECT_EQ(offline.localName, "Al");

  // Passing no value clears the local name, whereas a field left out of copyWith is kept.
  EXPECT_FALSE(a.withLocalName(std::nullopt).localName);
  // The reader turns an empty local name into an absent one; this method stores it unchanged.
  EXPECT_EQ(a.withLocalName("").localName, ""); // as given
  EXPECT_EQ(a.withObservedViaOrgHash("org9").observedViaOrgHash, "org9");
  EXPECT_EQ(a.localName, "Al"); // the original is untouched
}

// The local name comes first, then the display name, then a label made from the hash, and a
// candidate that is not usable passes the turn to the next. "A1B2C3" fails because it is this
// peer's own six-digit prefix in capitals.
TEST(PeerValue, Label) {
  struct Case {
    Json extra;
    const char* label;
  };
  const Case cases[] = {
      {{{"local_name", "  Bob  "}}, "Bob"},
      {{{"local_name", " \t "}}, "Alice"}, // a blank local name falls through
      {{{"display_name", "  Al\u202Eice  "}}, "Al ice"},
      {{{"display_name", "Unknown"}}, "Quarn user · a1b2c3"},
      {{{"display_name", "A1B2C3"}}, "Quarn user · a1b2c3"},
      {{{"display_name", nullptr}}, "Quarn user · a1b2c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    EXPECT_EQ(Peer::fromJson(base(c.extra), kNow).label(), c.label);
  }
}

} // namespace
} // namespace quarn
