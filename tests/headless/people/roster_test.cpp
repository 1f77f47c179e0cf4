// The People roster's decisions: trust, meta lines, ages, duplicates, the
// shown sections, the layout, menus, the blocked sheet and the cooldown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/screens/people/logic/roster_model.hpp"

namespace quarn::people {
namespace {

// Checks the roster from single contacts up to the whole list. Small builders make peers and
// networks, free functions turn them into trust, chips, meta lines, menus and sheets, and
// RosterModel is compared again and again with rosterSections, which works from the full list and
// serves as the reference. Model tests depend on order: a choice is made before an update so that
// a stale cached answer would show. Ages are measured from this fixed moment, so the results do
// not depend on the day of the run.
const DateTime kNow = DateTime::fromMillis(1'700'000'000'000);

// The peer starts as heard just now with a known path, so a test changes the one fact it is about.
// The default name matters too: peers built without a name share the label "Ana" and therefore
// count as duplicates of one another.
Peer rosterPeer(std::string hash, std::string name = "Ana") {
  Peer p;
  p.destinationHash = std::move(hash);
  p.displayName = std::move(name);
  p.lastSeen = kNow;
  p.heardLive = true;
  p.hasPath = true;
  return p;
}

// The "network" source is what makes this a network contact. The listed hashes and the observed
// one are separate facts, and either may be empty.
Peer networkPeer(std::string hash, std::vector<std::string> networks, std::optional<std::string> observed = {}) {
  Peer p = rosterPeer(std::move(hash));
  p.contactSources = {"network"};
  p.networkHashes = std::move(networks);
  p.observedViaOrgHash = std::move(observed);
  return p;
}

// Trusted comes before enabled. Both are plain bools, so a swapped pair would compile and quietly
// test something else.
Org org(std::string id, bool trusted, bool enabled, std::string name = "Net") {
  Org o;
  o.orgId = std::move(id);
  o.trusted = trusted;
  o.enabled = enabled;
  o.displayName = std::move(name);
  return o;
}

// Contacts are shared as const, so a test changes one by copying it, editing the copy and wrapping
// that. The new pointer is how the model notices a replacement.
PeerPtr ptr(Peer p) { return std::make_shared<const Peer>(std::move(p)); }

TEST(TrustRule, GrantsFollowTheContactKind) {
  // One id is in upper case while the peers below list it in lower case, so the match has to
  // ignore case.
  const std::vector<Org> orgs = {org("AAAA", true, true), org("bbbb", true, false), org("cccc", false, true)};
  const std::vector<TrustedPeer> trusted = {{"p1", 0}};
  struct Case {
    const char* what;
    Peer p;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"personal, trusted sender", rosterPeer("p1"), true},
      {"personal with a trusted network's hash", [] {
         // A personal contact draws no trust from a network hash it happens to carry; what counts
         // is a grant of its own.
         Peer p = rosterPeer("p2");
         p.networkHashes = {"aaaa"};
         return p;
       }(), false},
      {"network, trusted and enabled (case ignored)", networkPeer("p3", {"aaaa"}), true},
      {"network, trusted but disabled", networkPeer("p4", {"bbbb"}), false},
      {"network, untrusted", networkPeer("p5", {"cccc"}), false},
      {"network, observed via a trusted one", networkPeer("p6", {}, "AAAA"), true},
      {"network hashes win over observed", networkPeer("p7", {"cccc"}, "aaaa"), false},
      {"network, unsaved network", networkPeer("p8", {"dddd"}), false},
      {"network, disabled network but personal grant", networkPeer("p1", {"bbbb"}), true},
  };
  // For network contacts a personal grant is enough by itself. Otherwise a network must be both
  // trusted and enabled, and the observed one is asked when none is listed: "p7" lists an
  // untrusted network, so the trusted one it was observed through does not help.
  for (const Case& c : cases) EXPECT_EQ(hasTrustGrant(c.p, trusted, orgs), c.expected) << c.what;
}

// A contact heard through two networks is vouched for by one at a time:
// whichever spoke last must not decide what its card shows.
TEST(NetworkChip, NamesEveryNetworkInOneOrderWhateverArrivesLast) {
  const std::vector<Org> orgs = {org("a1c4", true, true, "Valley Rescue"), org("B2D5", false, true, "Ridge Radio Club"),
                                 org("c3e6", false, true, "alpine hut")};
  const std::vector<TrustedPeer> trusted;
  // One record serves all the steps and the checks after them, so what "sela" was seen through
  // earlier still counts later.
  NetworkSightings sightings;
  struct Step {
    const char* via;
    const char* shown;
  };
  // The observed network alternates as the back end's verifications do.
  const std::vector<Step> steps = {{"a1c4", "Valley Rescue"},
                                   {"b2d5", "Ridge Radio Club · Valley Rescue"},
                                   {"A1C4", "Ridge Radio Club · Valley Rescue"},
                                   {"b2d5", "Ridge Radio Club · Valley Rescue"}};
  for (const Step& step : steps) {
    const Peer sela = networkPeer("sela", {}, step.via);
    // Noted before the chip is asked for, as the chip reads the sightings gathered so far. At the
    // second step the peer itself names just the untrusted b2d5; the trusted a1c4 comes from the
    // record and keeps the grant alive.
    sightings.note(sela);
    const auto chip = orgChip(sela, orgs, &sightings);
    ASSERT_TRUE(chip) << step.via;
    EXPECT_EQ(chip->text(), step.shown) << "observed via " << step.via;
    EXPECT_TRUE(chip->known);
    EXPECT_TRUE(hasTrustGrant(sela, trusted, orgs, &sightings)) << "the trusted network still vouches, via " << step.via;
  }

  // Listed networks, in whatever order they come: saved ones by name
  // (case aside), unsaved ones last.
  for (const std::vector<std::string>& listed : {std::vector<std::string>{"b2d5", "ffff", "c3e6", "a1c4"},
                                                 std::vector<std::string>{"ffff", "a1c4", "b2d5", "c3e6"}}) {
    // In plain character order the lower-case "alpine hut" would come after the capitals, so its
    // first place shows that case is set aside.
    const auto chip = orgChip(networkPeer("tomas", listed), orgs, &sightings);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), "alpine hut · Ridge Radio Club · Valley Rescue · Unknown network");
  }
  // With none of its networks saved the chip still exists, but it is marked as not known.
  const auto unsaved = orgChip(networkPeer("rui", {"eeee", "ffff"}), orgs, &sightings);
  ASSERT_TRUE(unsaved);
  EXPECT_FALSE(unsaved->known);

  // Listed networks win over sightings; personal contacts keep none.
  EXPECT_EQ(orgChip(networkPeer("sela", {"c3e6"}, "a1c4"), orgs, &sightings)->text(), "alpine hut");
  // The observed network is set by hand on a personal contact here. Neither the note nor the field
  // may give it a chip.
  Peer personal = rosterPeer("noor");
  personal.observedViaOrgHash = "a1c4";
  sightings.note(personal);
  EXPECT_FALSE(orgChip(personal, orgs, &sightings));

  // A contact seen through ever more networks keeps a bounded list, the
  // network of now always among them.
  for (int i = 0; i < 40; ++i) sightings.note(networkPeer("busy", {}, "n" + std::to_string(i)));
  // Forty networks are noted but the list stays within its limit plus one, which leaves room for
  // the network observed now if the stored entries do not include it. The oldest sighting keeps
  // its place at the front.
  const auto many = sightings.networksOf(networkPeer("busy", {}, "n39"));
  EXPECT_LE(many.size(), NetworkSightings::kPerContact + 1);
  EXPECT_NE(std::find(many.begin(), many.end(), "n39"), many.end());
  EXPECT_EQ(many.front(), "n0");
}

TEST(PeerMeta, RouteInterfaceAndAgeKeepFirstAndLast) {
  struct Case {
    const char* what;
    Peer p;
    bool duplicated;
    std::string expected;
  };
  Peer manual = rosterPeer("m");
  manual.manuallyAdded = true;
  Peer noRoute = rosterPeer("n");
  noRoute.hasPath = false;
  // Both marks are cleared, so the interface type set next is the one hint of a route left, and
  // the expected line ignores it.
  noRoute.heardLive = false;
  noRoute.viaInterfaceType = "RNodeInterface";
  Peer relayed = rosterPeer("r");
  relayed.hops = 3;
  relayed.viaInterfaceType = "RNodeInterface";
  // The last sighting stays at now while the live one is five minutes old. The expected "5m ago"
  // shows that the live time is preferred; the next peer has no live time and falls back to
  // lastSeen.
  relayed.lastLiveSeen = DateTime::fromMillis(kNow.millisSinceEpoch() - 5 * 60'000);
  Peer direct = rosterPeer("0123456789abcdef0123456789abcdef");
  direct.hops = 1;
  direct.lastSeen = DateTime::fromMillis(kNow.millisSinceEpoch() - 5 * 60'000);
  // The hop count is left unset, which is the case where the interface is named in place of the
  // route.
  Peer pathOnly = rosterPeer("p");
  pathOnly.viaInterface = "RNode LoRa";
  pathOnly.viaInterfaceType = "RNodeInterface";
  pathOnly.lastSeen = DateTime::fromMillis(kNow.millisSinceEpoch() - 5 * 60'000);
  const std::vector<Case> cases = {
      {"added by hand", manual, false, "added by hand · not seen yet"},
      {"no route, never heard, with an interface", noRoute, false, "no route · not seen yet"},
      {"3 hops with interface and sighting", relayed, false, "2 relays · 5m ago"},
      {"direct", direct, false, "Direct · 5m ago"},
      {"duplicated label", direct, true, "01234567…cdef · 5m ago"},
      {"path without hops", pathOnly, false, "via LoRa · 5m ago"},
  };
  // The line has two parts, route and age. Three hops read as two relays, and a known hop count
  // hides the interface. For a duplicated label the short hash replaces the route, since telling
  // two equal names apart matters more.
  for (const Case& c : cases) EXPECT_EQ(peerMeta(c.p, c.duplicated, kNow), c.expected) << c.what;
}

TEST(PeerMeta, AgesAndShortHashesAtTheirEdges) {
  // A negative age is a sighting ahead of the clock and reads "now", as does anything under a
  // minute. Units round down and change exactly at 60 seconds and at 24 hours.
  const std::vector<std::pair<std::int64_t, std::string>> ages = {
      {-5, "now"}, {59, "now"}, {60, "1m ago"}, {59 * 60, "59m ago"}, {23 * 3600, "23h ago"}, {24 * 3600, "1d ago"}};
  for (const auto& [seconds, text] : ages) {
    EXPECT_EQ(ago(DateTime::fromMillis(kNow.millisSinceEpoch() - seconds * 1000), kNow), text) << seconds;
  }
  // Fourteen characters stay whole. Thirty-two become the first eight, an ellipsis and the last
  // four.
  EXPECT_EQ(shortHash("0123456789abcd"), "0123456789abcd");
  EXPECT_EQ(shortHash("0123456789abcdef0123456789abcdef"), "01234567…cdef");
}

TEST(Roster, DuplicatesCountOnlyShownExactLabels) {
  std::vector<PeerPtr> peers = {ptr(networkPeer("a1", {"n1"})), ptr(networkPeer("a2", {"n2"})), ptr(rosterPeer("a3"))};
  std::vector<PeerPtr> named;
  for (const auto& [p, name] : std::vector<std::pair<PeerPtr, std::string>>{
           {peers[0], "Base"}, {peers[1], "Base"}, {peers[2], "base"}}) {
    Peer copy = *p;
    copy.displayName = name;
    named.push_back(ptr(copy));
  }
  auto all = rosterSections(named, std::nullopt, "");
  // "Base" occurs twice and "base" once, so the lower-case one is neither a duplicate nor counted
  // with the others.
  EXPECT_EQ(all.duplicated, (std::set<std::string>{"Base"}));
  EXPECT_EQ(all.network.size(), 2u);
  EXPECT_EQ(all.personal.size(), 1u);
  // The filter leaves one "Base" in view, and a label with no visible twin needs no telling apart.
  auto one = rosterSections(named, std::string("n1"), "");
  EXPECT_TRUE(one.duplicated.empty());
  EXPECT_EQ(one.network.size(), 1u);
}

// The roster kept by hash: a store change rewrites only the contacts it
// touched, and what it shows is what the whole list would give.
TEST(RosterModelTest, RewritesOnlyChangedContactsAndShowsWhatTheWholeListGives) {
  std::vector<PeerPtr> peers;
  // Odd numbers become network contacts that share the label "Ana", split between n1 and n2. Even
  // ones become personal contacts sharing 25 names, four to a name, so both sections hold
  // duplicates.
  for (int i = 0; i < 200; ++i) {
    peers.push_back(i % 2 ? ptr(networkPeer("h" + std::to_string(i), {i % 3 ? "n1" : "n2"}))
                          : ptr(rosterPeer("h" + std::to_string(i), "Name " + std::to_string(i % 50))));
  }
  RosterModel model;
  // update returns how many contacts it had to write, which is the full list for an empty model.
  EXPECT_EQ(model.update(peers), peers.size());
  auto copies = [](const std::vector<PeerPtr>& list) {
    std::vector<PeerPtr> out;
    for (const PeerPtr& p : list) out.push_back(ptr(*p));
    return out;
  };
  // unheld counts the places whose pointer is not the one the model holds there. It looks at
  // identity and not at content, unlike update, which counts contacts that really differ.
  EXPECT_EQ(model.unheld(peers), 0u);
  // A refetch hands equal contacts under new pointers: every one of them is
  // looked at again, though none is rewritten.
  peers = copies(peers);
  EXPECT_EQ(model.unheld(peers), peers.size());
  EXPECT_EQ(model.update(peers), 0u);
  // Although nothing was rewritten, the model took over the new pointers, or the same contacts
  // would be looked at again next time.
  EXPECT_EQ(model.unheld(peers), 0u);

  Peer renamed = *peers[10];
  renamed.displayName = "Zed";
  peers[10] = ptr(renamed);
  EXPECT_EQ(model.unheld(peers), 1u);
  EXPECT_EQ(model.update(peers), 1u);

  // A removal moves every later contact to another place; one added at the
  // end is new, and two swapped are at other places.
  peers.erase(peers.begin() + 3);
  peers.push_back(ptr(rosterPeer("new", "Name 7")));
  std::swap(peers[0], peers[1]);
  // After the removal at index 3, the addition and the swap, index 2 is the one place with its old
  // pointer: 199 of 200 are unheld. Just the added contact is new in content, so one is written.
  EXPECT_EQ(model.unheld(peers), peers.size() - 1);
  EXPECT_EQ(model.update(peers), 1u);

  struct Case {
    std::optional<std::string> roster;
    std::string query;
  };
  // The filters cover no network and both networks. The queries mix case, match the renamed "Zed",
  // combine with a network and match nothing.
  const Case cases[] = {{std::nullopt, ""}, {std::string("n1"), ""}, {std::string("n2"), ""},
                        {std::nullopt, "NAME 1"}, {std::nullopt, "zed"}, {std::string("n1"), "ana"},
                        {std::nullopt, "nothing"}};
  auto hashes = [](const std::vector<PeerPtr>& list) {
    std::vector<std::string> out;
    for (const PeerPtr& p : list) out.push_back(p->destinationHash);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roster.value_or("all") + " / " + c.query);
    // The reference is worked out from the full list, and the model must agree on members, order
    // and duplicates.
    const RosterSections want = rosterSections(peers, c.roster, c.query);
    const RosterSections got = model.choose(c.roster, c.query);
    EXPECT_EQ(hashes(got.network), hashes(want.network));
    EXPECT_EQ(hashes(got.personal), hashes(want.personal));
    EXPECT_EQ(got.duplicated, want.duplicated);
  }
  // A rename that leaves a label alone ends its duplication.
  Peer alone = *peers[20];
  // The removal at index 3 shifted the list, so index 20 holds "h21" and its label is "Ana",
  // shared by the 99 network contacts that remain.
  const std::string before = alone.label();
  // Chosen now, so that a choice kept past the update would be seen.
  ASSERT_TRUE(model.choose(std::nullopt, "").duplicated.contains(before));
  // Each holder of the label gets a name made from its own hash, so no two of them clash again and
  // the old label disappears.
  for (PeerPtr& p : peers) {
    if (p->label() == before) {
      Peer changed = *p;
      changed.displayName = "Only " + p->destinationHash;
      p = ptr(changed);
    }
  }
  model.update(peers);
  EXPECT_FALSE(model.choose(std::nullopt, "").duplicated.contains(before));
  EXPECT_EQ(model.choose(std::nullopt, "").duplicated, rosterSections(peers, std::nullopt, "").duplicated);
}

// A refetch rewrites every contact whose presence moved; the rewrite keeps
// a contact's label and search texts only while its names stand. Entries
// made away from the main loop and adopted behave as ones updated in place.
TEST(RosterModelTest, RewritesTakeNewNamesWhetherMadeHereOrElsewhere) {
  // The first contact announces "Zed" but shows the local name "Ana", which makes it a duplicate
  // of the others called "Ana" while it can still be found by its announced name.
  auto start = [] {
    std::vector<PeerPtr> peers = {ptr(rosterPeer("a", "Zed")), ptr(rosterPeer("b", "Ana")),
                                  ptr(rosterPeer("c", "Bo")), ptr(networkPeer("d", {"n1"}))};
    Peer named = *peers[0];
    named.localName = "Ana";
    peers[0] = ptr(named);
    return peers;
  };
  struct Change {
    const char* what;
    void (*change)(Peer&);
  };
  const Change changes[] = {
      {"presence only",
       [](Peer& p) {
         p.presence = PeerPresence::active;
         p.lastLiveSeen = kNow;
       }},
      {"announced name under a local name", [](Peer& p) { p.displayName = "Yan"; }},
      {"local name", [](Peer& p) { p.localName = "Bo"; }},
      {"local name cleared", [](Peer& p) { p.localName.reset(); }},
      {"joins a network",
       [](Peer& p) {
         p.contactSources = {"network"};
         p.networkHashes = {"n1"};
       }},
  };
  const std::optional<std::string> rosters[] = {std::nullopt, std::string("n1")};
  const char* queries[] = {"", "zed", "yan", "ana", "bo"};
  auto hashes = [](const std::vector<PeerPtr>& list) {
    std::vector<std::string> out;
    for (const PeerPtr& p : list) out.push_back(p->destinationHash);
    return out;
  };
  for (const bool madeElsewhere : {false, true}) {
    std::vector<PeerPtr> peers = start();
    RosterModel model;
    // The second round fills the model with an unrelated contact and asks for a choice before
    // adopting entries built apart from it. Anything left over from "x" would show in the
    // comparisons below.
    if (madeElsewhere) {
      // Chosen before, so that a choice kept past the adoption would be seen.
      model.update(std::vector<PeerPtr>{ptr(rosterPeer("x", "Ana"))});
      model.choose(std::nullopt, "");
      model.adopt(RosterModel::make(peers));
    } else {
      model.update(peers);
    }
    EXPECT_FALSE(model.empty());
    // Changes pile up on the same contact: its label goes from "Ana" to "Bo", then to "Yan" once
    // the local name is cleared, and last it moves to the network section. Their order in the
    // table therefore matters.
    for (const Change& change : changes) {
      // Every search text read before the change, so that a kept one would be seen.
      for (const char* query : queries) model.choose(std::nullopt, query);
      Peer changed = *peers[0];
      change.change(changed);
      peers[0] = ptr(changed);
      // One contact changed, so one is rewritten, even where the label on show stays the same, as
      // with a new announced name under a local one.
      EXPECT_EQ(model.update(peers), 1u) << change.what;
      for (const auto& roster : rosters) {
        for (const char* query : queries) {
          SCOPED_TRACE(std::string(madeElsewhere ? "made elsewhere / " : "") + change.what + " / " +
                       roster.value_or("all") + " / " + query);
          // All ten pairs of filter and query are compared after a change, since a kept search
          // text could be wrong for one query and right for the rest.
          const RosterSections want = rosterSections(peers, roster, query);
          const RosterSections& got = model.choose(roster, query);
          EXPECT_EQ(hashes(got.network), hashes(want.network));
          EXPECT_EQ(hashes(got.personal), hashes(want.personal));
          EXPECT_EQ(got.duplicated, want.duplicated);
        }
      }
    }
  }
}

// Contacts replaced where they stand: the choice asked just before is asked
// again and must give what the whole list gives, holding the replacements
// themselves (their rows draw from them), whether or not the change moves a
// contact between sections, out of the roster or the search, or renames it.
TEST(RosterModelTest, ChoiceAfterContactsReplacedInPlaceHoldsTheReplacements) {
  struct Change {
    const char* what;
    void (*change)(Peer&);
  };
  // The equal copy has the same content under a new pointer, which is the case where it is easiest
  // to go on showing the old object. Some changes do nothing for one of the two contacts: leaving
  // a network means nothing to a personal one.
  const Change changes[] = {
      {"presence only", [](Peer& p) { p.presence = PeerPresence::active; }},
      {"equal copy", [](Peer&) {}},
      {"announced name", [](Peer& p) { p.displayName = "Yan"; }},
      {"local name", [](Peer& p) { p.localName = "Bo"; }},
      {"joins a network",
       [](Peer& p) {
         p.contactSources = {"network"};
         p.networkHashes = {"n1"};
       }},
      {"leaves its network",
       [](Peer& p) {
         p.contactSources.clear();
         p.networkHashes.clear();
       }},
      {"another network", [](Peer& p) { p.networkHashes = {"n2"}; }},
  };
  const std::optional<std::string> rosters[] = {std::nullopt, std::string("n1"), std::string("n2")};
  const char* queries[] = {"", "ana", "yan", "bo", "zed"};
  for (const Change& change : changes) {
    for (const auto& roster : rosters) {
      for (const char* query : queries) {
        SCOPED_TRACE(std::string(change.what) + " / " + roster.value_or("all") + " / " + query);
        // Peers and model are built anew for each combination, so here, unlike in the test before,
        // changes do not add up.
        std::vector<PeerPtr> peers = {ptr(rosterPeer("a", "Zed")), ptr(networkPeer("b", {"n1"})),
                                      ptr(rosterPeer("c", "Ana")), ptr(networkPeer("d", {"n1"}))};
        RosterModel model;
        model.update(peers);
        // This choice is the one asked for again after the update, so the model has an earlier
        // answer that it could wrongly reuse.
        model.choose(roster, query);
        // One personal and one network contact change together.
        for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {
          Peer changed = *peers[i];
          change.change(changed);
          peers[i] = ptr(changed);
        }
        model.update(peers);
        const RosterSections want = rosterSections(peers, roster, query);
        const RosterSections& got = model.choose(roster, query);
        // The lists hold shared pointers, and comparing them compares addresses. Equal contacts
        // under old pointers would fail here, which the hash comparisons in the earlier tests
        // would let through.
        EXPECT_EQ(got.network, want.network);
        EXPECT_EQ(got.personal, want.personal);
        EXPECT_EQ(got.duplicated, want.duplicated);
      }
    }
  }
}

TEST(Roster, SearchIsUntrimmedAndKeepsTheStoreOrder) {
  // The announced and the local name differ, so the searches below can show that both are looked
  // at.
  Peer renamed = rosterPeer("b", "Ben Okafor");
  renamed.localName = "Radio Ben";
  std::vector<PeerPtr> peers = {ptr(rosterPeer("c", "Chen")), ptr(renamed), ptr(rosterPeer("a", "Ana"))};
  auto hits = [&](const std::string& q) {
    std::vector<std::string> out;
    auto s = rosterSections(peers, std::nullopt, q);
    for (const auto& p : s.personal) out.push_back(p->destinationHash);
    return out;
  };
  // "Chen" and "Ben" both match whatever the case, and the hits keep the list's order, c before b,
  // without being sorted.
  EXPECT_EQ(hits("EN"), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(hits("radio"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(hits("okafor"), (std::vector<std::string>{"b"}));
  // The leading space is part of the search, and no name contains " ana".
  EXPECT_TRUE(hits(" ana").empty());
  const auto none = rosterSections(peers, std::nullopt, "zz");
  // Contacts on show outweigh the too-large flag, so the roster then counts as not empty. With
  // nothing on show the flag comes first, then a search or a chosen network gives noMatch, and a
  // roster with neither is the empty contact book.
  EXPECT_EQ(rosterEmpty(none, "zz", std::nullopt, false), RosterEmpty::noMatch);
  EXPECT_EQ(rosterEmpty(none, "zz", std::nullopt, true), RosterEmpty::tooLarge);
  EXPECT_EQ(rosterEmpty(rosterSections(peers, std::nullopt, ""), "", std::nullopt, true), RosterEmpty::none);
  EXPECT_EQ(rosterEmpty(rosterSections({}, std::nullopt, ""), "", std::nullopt, false), RosterEmpty::contactBook);
  EXPECT_EQ(rosterEmpty(rosterSections({}, std::nullopt, ""), "", std::nullopt, true), RosterEmpty::tooLarge);
  EXPECT_EQ(rosterEmpty(rosterSections({}, std::nullopt, ""), "", std::string("gone"), false), RosterEmpty::noMatch);
}

TEST(Roster, LayoutColumnsAndTileHeights) {
  struct Case {
    double width;
    double scale;
    bool grid;
    int columns;
  };
  // At normal text size the grid starts at 720 wide, and 2000 gives no more columns than 1400.
  // Larger text can rule the grid out: at 1.3 even 1400 stays a list, while 18/14, about 1.29,
  // still allows two columns at 1000.
  for (const Case& c : std::vector<Case>{{719, 1, false, 1}, {720, 1, true, 2}, {1400, 1, true, 4},
                                         {2000, 1, true, 4}, {1400, 1.3, false, 1}, {1000, 18.0 / 14, true, 2}}) {
    const RosterLayout l = rosterLayout(c.width, c.scale);
    EXPECT_EQ(l.grid, c.grid) << c.width << " at " << c.scale;
    // Without a grid the column count is not compared, so the 1 in those rows is just a filler.
    if (c.grid) {
      EXPECT_EQ(l.columns, c.columns) << c.width;
    }
  }
  EXPECT_DOUBLE_EQ(networkTileHeight(720, 2, 1), 180);  // narrow tiles: badges wrap
  EXPECT_DOUBLE_EQ(networkTileHeight(2000, 4, 1), 112); // inner width 456
  // Badges sit beside the name from an inner width of 340 at normal text size. Larger text raises
  // what is needed, so 500 is too narrow at 1.4.
  EXPECT_TRUE(networkBadgesBeside(340, 1));
  EXPECT_FALSE(networkBadgesBeside(339, 1));
  EXPECT_FALSE(networkBadgesBeside(500, 1.4));
}

TEST(Menus, MoreMenuAndContactOptionsFollowTheState) {
  const auto more = moreMenuItems(false, false);
  ASSERT_EQ(more.size(), 4u);
  // The first entry stays open with both flags off; the other three need what the flags stand for.
  EXPECT_TRUE(more[0].enabled);
  EXPECT_FALSE(more[1].enabled);
  EXPECT_FALSE(more[2].enabled);
  EXPECT_FALSE(more[3].enabled);
  for (const auto& item : moreMenuItems(true, true)) EXPECT_TRUE(item.enabled) << item.value;

  auto labels = [](const std::vector<MenuItemSpec>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
  };
  // The two flags are trusted and blocked, in that order: the first turns "Remove contact" into
  // "Untrust & remove", the second turns "Block" into "Unblock".
  EXPECT_EQ(labels(contactMenuItems(rosterPeer("x"), false, false)),
            (std::vector<std::string>{"Open Chat", "Info", "Rename", "Remove contact", "Block"}));
  EXPECT_EQ(labels(contactMenuItems(rosterPeer("x"), true, true)),
            (std::vector<std::string>{"Open Chat", "Info", "Rename", "Untrust & remove", "Unblock"}));
  // A network contact can just be hidden, trusted or not, and the dialog's title below follows the
  // same rule.
  EXPECT_EQ(labels(contactMenuItems(networkPeer("x", {"n"}), true, false))[3], "Hide contact");
  EXPECT_EQ(removeTexts(removeCase(networkPeer("x", {"n"}), true), "Ana").title, "Hide network contact?");
  EXPECT_NE(removeTexts(RemoveCase::trustedPersonal, "Ana").body.find("revokes their personal trust grant"),
            std::string::npos);
}

TEST(BlockedSheet, NamesAndEnds) {
  const Json march = Json(1'709'543'700); // 2024-03-04 09:15 UTC
  // The expected text is built from the same civil time, so the test holds whatever zone that
  // uses. The month can be fixed, as 09:15 UTC on 4 March falls in March in any zone.
  const CivilTime c = DateTime::fromMillis(1'709'543'700'000LL).civil();
  char expected[32];
  std::snprintf(expected, sizeof expected, "Mar %d, %02d:%02d", c.day, c.hour, c.minute);
  EXPECT_EQ(fmtUntil(march), expected);
  EXPECT_EQ(fmtUntil(Json("tomorrow")), "—");
  // Neither number may reach the calendar: 1e300 fits no 64-bit integer, and -1e18 seconds fits
  // one but overflows once turned into milliseconds.
  EXPECT_EQ(fmtUntil(Json(1e300)), "—");
  EXPECT_EQ(fmtUntil(Json(-1e18)), "—");
  // A null or absent end means there is none. A value that is present but unreadable must not pass
  // for permanent, so it shows a dash.
  EXPECT_EQ(blockedUntil(json::parse(R"({"until": null})").value()), "Permanent");
  EXPECT_EQ(blockedUntil(json::parse(R"({})").value()), "Permanent");
  EXPECT_EQ(blockedUntil(json::parse(R"({"until": "soon"})").value()), "Until —");
  // The display name comes first, then the identity hash, then a fixed word.
  EXPECT_EQ(blockedName(json::parse(R"({"identity_hash": "abc"})").value()), "abc");
  EXPECT_EQ(blockedName(json::parse(R"({"display_name": "Eve", "identity_hash": "abc"})").value()), "Eve");
  EXPECT_EQ(blockedName(json::parse(R"({})").value()), "Unknown");
}

TEST(Announce, CooldownCountsWholeSecondsPlusOne) {
  using std::chrono::milliseconds;
  // 12.3 seconds drop to 12 and gain one. Exactly 20 seconds give 21, where rounding up would give
  // 20, and 0.4 gives 1, so the text does not promise 0 seconds.
  EXPECT_EQ(announceCooldownText(milliseconds(12'300)), "Already announced — you can announce again in 13s");
  EXPECT_EQ(announceCooldownText(milliseconds(20'000)), "Already announced — you can announce again in 21s");
  EXPECT_EQ(announceCooldownText(milliseconds(400)), "Already announced — you can announce again in 1s");
}

TEST(Detail, RowsAndDisambiguatingOutcomes) {
  Peer p = rosterPeer("abc", "Ana");
  p.localName = "Aunt Ana";
  p.protoVersion = 2;
  auto rows = detailRows(p);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "Announces as");
  EXPECT_EQ(rows[0].value, "Ana");
  EXPECT_EQ(rows[2].value, "Quarn tag announced — not verified");
  // With the local name equal to the announced one the first row goes, and the rest move up by
  // one. Index 2 is therefore the last-seen row now, no longer the tag.
  p.localName = "Ana";
  p.manuallyAdded = true;
  rows = detailRows(p);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].value, "Never — added by hand");
  EXPECT_EQ(blockOutcome("Ana", std::string("identity_unknown")),
            "Can't block yet — this peer's identity isn't known to the network (wait for an announce).");
  EXPECT_EQ(blockOutcome("Ana", std::string("block_failed")), "Failed to block.");
  EXPECT_NE(unblockUnmatched("Ana").find("Reopen Blocked contacts"), std::string::npos);
}

TEST(RosterFilter, EligibilityMembershipAndCard) {
  const std::vector<Org> orgs = {org("n1", true, true, "Valley"), org("n2", true, false, "Off"),
                                 org("n3", false, true, "Owned"), org("n4", true, true, "Left"),
                                 org("n5", true, true, "Group key"), org("n6", true, true, "Unlisted")};
  // n3 is owned and n4 has left, though an earlier entry says joined, so both drop out; n2 is
  // disabled. An entry without a state, one keyed by "group", and a network not listed at all stay
  // eligible, and the bare string is skipped.
  const Json roster = json::parse(R"({"networks": [
      {"network_hash": "n3", "membership_state": "owned"},
      {"network_hash": "n4", "membership_state": "joined"},
      {"network_hash": "n4", "membership_state": "left"},
      {"group": "n5", "membership_state": "joined"},
      {"network_hash": "n1"}, "junk"]})").value();
  const auto eligible = RosterFilterLogic::networks(orgs, roster);
  std::vector<std::string> ids;
  for (const Org* o : eligible) ids.push_back(o->orgId);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n5", "n6"}));
  // A chosen network that is no longer eligible falls back to no filter, so the list does not stay
  // empty on account of a network nobody can pick.
  EXPECT_EQ(RosterFilterLogic::effectiveValue(eligible, std::string("n4")), std::nullopt);
  EXPECT_EQ(RosterFilterLogic::effectiveValue(eligible, std::string("n5")), std::string("n5"));

  const Peer both = networkPeer("x", {"A", "B"}, "C");
  EXPECT_TRUE(RosterFilterLogic::includes(both, std::string("A")));
  EXPECT_TRUE(RosterFilterLogic::includes(both, std::string("B")));
  // Listed hashes win over the observed one, which is asked when none is listed. The comparison is
  // exact: "c" does not match "C", although the trust rule above ignores case.
  EXPECT_FALSE(RosterFilterLogic::includes(both, std::string("C")));
  EXPECT_TRUE(RosterFilterLogic::includes(networkPeer("y", {}, "C"), std::string("C")));
  EXPECT_FALSE(RosterFilterLogic::includes(networkPeer("y", {}, "C"), std::string("c")));

  const std::vector<PeerPtr> peers = {ptr(networkPeer("p", {"n1"})), ptr(rosterPeer("q"))};
  const std::vector<const Org*> one = {eligible[0]};
  // Without a filter the count takes in personal contacts as well, hence 2. With n1 chosen just
  // its one member counts.
  EXPECT_EQ(rosterCardTexts(one, peers, std::nullopt)->detail, "1 rosters · 2 contacts");
  EXPECT_EQ(rosterCardTexts(one, peers, std::string("n1"))->detail, "1 contacts · list filter only");
  EXPECT_EQ(rosterCardTexts(one, peers, std::string("n1"))->title, "Valley");
  // With no eligible network there is nothing to filter by, so no card is made.
  EXPECT_FALSE(rosterCardTexts({}, peers, std::nullopt));
}

TEST(RosterFilter, SheetSearchShowsAboveFiveNetworks) {
  std::vector<Org> orgs;
  // Network 2 is left untrusted. It still becomes an option, so trust is no condition for
  // eligibility and merely changes the subtitle.
  for (int i = 0; i < 6; ++i) orgs.push_back(org("n" + std::to_string(i), i != 2, true, "Net " + std::to_string(i)));
  const Json roster = Json::object();
  auto eligible = RosterFilterLogic::networks(orgs, roster);
  // The third argument is the filter in force and the last the network selected elsewhere. They
  // differ here, so the tick and the "Selected network" note land on separate options.
  auto sheet = rosterSheet(eligible, {}, std::string("n2"), "", std::string("n1"));
  EXPECT_TRUE(sheet.searchShown);
  // Six networks and the entry for all of them, which comes first, so network n1 is at index 2 and
  // n2 at index 3.
  ASSERT_EQ(sheet.options.size(), 7u);
  EXPECT_EQ(sheet.options[0].key, "roster-option-all");
  EXPECT_FALSE(sheet.options[0].selected);
  EXPECT_EQ(sheet.options[2].subtitle, "0 contacts · Selected network");
  EXPECT_EQ(sheet.options[3].subtitle, "0 contacts · Member messages off");
  EXPECT_TRUE(sheet.options[3].selected);
  auto none = rosterSheet(eligible, {}, std::nullopt, "zzz", std::nullopt);
  EXPECT_TRUE(none.noMatch);
  // The entry for all networks survives a search that matches nothing, so there is still a way
  // back from a filter.
  EXPECT_EQ(none.options.size(), 1u);
  EXPECT_TRUE(none.options[0].selected);
  // Dropping one network leaves five, which is below the number that brings up the search field.
  eligible.pop_back();
  auto five = rosterSheet(eligible, {}, std::nullopt, "zzz", std::nullopt);
  EXPECT_FALSE(five.searchShown);
  EXPECT_EQ(five.options.size(), 6u); // a search without its field does not filter
}

} // namespace
} // namespace quarn::people
