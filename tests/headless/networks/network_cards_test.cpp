// What each network card shows and offers, and the settings screen's
// network card, tree and dialog checks.
#include <gtest/gtest.h>

#include <set>

#include "lib/screens/networks/logic/network_management.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"

namespace quarn {
namespace {

// Builds the row through Org::fromMap the way a stored one would be read. Without a keyset the
// identity_file_path key is left out altogether, not set to an empty text, and is_trusted goes in
// as 1 or 0.
Org org(const std::string& id, const std::string& name, bool keyset, bool trusted = true) {
  Json row = {{"org_id", id}, {"display_name", name}, {"created_at", 0}, {"is_trusted", trusted ? 1 : 0}};
  if (keyset) row["identity_file_path"] = "/keys/" + id;
  return Org::fromMap(row);
}

// The lookup matches a hash exactly and answers nullopt for one that is not among the given orgs.
// The share-ready answer is the same for each hash, so a test sets it once for the whole card.
NetworkCardContext context(std::vector<Org> orgs, std::optional<std::string> selected = std::nullopt,
                           bool locked = false, bool shareReady = true) {
  NetworkCardContext c;
  c.selectedHash = std::move(selected);
  c.locked = locked;
  // Captures the vector by value because orgs is a parameter: a reference would dangle as soon as
  // this function returned the context.
  c.orgFor = [orgs](const std::string& hash) -> std::optional<Org> {
    for (const Org& o : orgs) {
      if (o.orgId == hash) return o;
    }
    return std::nullopt;
  };
  c.shareReady = [shareReady](const std::string&) { return shareReady; };
  return c;
}

// Keeps the order of the actions, so comparing two label lists checks the order of the buttons as
// well as which ones are there. The enabled flags are dropped here.
std::vector<std::string> labels(const std::vector<NetworkAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.label);
  return out;
}

using Labels = std::vector<std::string>;

TEST(NetworkCard, ActionListsPerEntry) {
  const Json owner = {{"is_owner", true}, {"state", "active"}, {"joining_open", true}, {"control_revision", 4}};
  const Json retired = {{"is_owner", true}, {"state", "retired"}};
  // An offer made to someone who is not the owner, which is what brings up "Accept ownership" in
  // the offer row.
  const Json offer = {{"is_owner", false}, {"transfer_offer", {{"offer_id", "o1"}}}};
  struct Case {
    const char* name;
    Json entry;
    // False means no org with the entry's hash is saved at all, not that one is saved without its
    // keyset.
    bool keyset;
    bool selected;
    bool shareReady;
    Labels actions;
    Labels danger;
  };
  // Rows next to each other change few inputs, so the lists show what each input controls. A
  // joined network that is saved, unselected and share-ready offers Select and Invite people; the
  // next row selects it and drops share-readiness, and both actions are gone. Owner rights append
  // capacity, joining and transfer to the normal actions, and put Archive in the danger list. A
  // retired network keeps only Refresh, plus Reactivate when its keyset is saved.
  const Case cases[] = {
      {"joined", {{"membership_state", "joined"}}, true, false, true,
       {"Select", "Invite people", "Refresh", "Pause sync"}, {"Leave"}},
      {"joined selected", {{"membership_state", "joined"}}, true, true, false, {"Refresh", "Pause sync"}, {"Leave"}},
      {"joined owner", {{"membership_state", "joined"}, {"management", owner}}, true, true, true,
       {"Invite people", "Refresh", "Pause sync", "Change capacity", "Close joining", "Transfer ownership"},
       {"Leave", "Archive"}},
      {"paused", {{"membership_state", "paused"}}, true, false, true, {"Resume sync", "Invite people", "Refresh"},
       {"Leave"}},
      {"left with keyset", {{"membership_state", "left"}}, true, false, true, {"Rejoin", "Invite people", "Refresh"},
       {}},
      {"left without org", {{"membership_state", "left"}}, false, false, true, {"Refresh"}, {}},
      {"owned archived", {{"membership_state", "owned"}, {"management", retired}}, true, false, false,
       {"Reactivate", "Refresh"}, {}},
      {"owned archived no keyset", {{"membership_state", "owned"}, {"management", retired}}, false, false, true,
       {"Refresh"}, {}},
      {"offer", {{"membership_state", "joined"}, {"management", offer}}, false, true, true,
       {"Accept ownership", "Refresh", "Pause sync"}, {"Leave"}},
      {"error", {{"membership_state", "joined"}, {"error", "rate_limited"}, {"pending", true}}, false, true, true,
       {"Resolve operation", "Refresh", "Pause sync"}, {"Leave"}},
      {"unconfirmed by command", {{"membership_state", "leaving"}, {"command", Json()}}, false, false, true,
       {"Resolve operation", "Refresh"}, {}},
      {"suspended", {{"membership_state", "suspended"}}, true, false, true, {"Invite people", "Refresh"}, {}},
      {"owner open joining closed", {{"membership_state", "owned"}, {"management", {{"is_owner", true}}}}, false,
       false, true, {"Refresh", "Change capacity", "Open joining", "Transfer ownership"}, {"Archive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so each row works on a copy that can take the hash added next.
    Json entry = c.entry;
    // The same hash goes into the entry, the saved org and the selection. If one of them differed,
    // the card would be treated as unsaved or unselected and the expected lists would not hold.
    entry["network_hash"] = "aa11bb22cc33";
    std::vector<Org> orgs;
    if (c.keyset) orgs.push_back(org("aa11bb22cc33", "Ridge", true));
    // A row can be selected without a saved org, as in the offer and error rows, so the selection
    // is passed independently of orgs.
    const NetworkCardView v = networkCardView(
        entry, context(orgs, c.selected ? std::optional<std::string>("aa11bb22cc33") : std::nullopt, false, c.shareReady));
    EXPECT_EQ(labels(v.actions), c.actions);
    EXPECT_EQ(labels(v.danger), c.danger);
  }
  // Locked: everything present, nothing enabled.
  const NetworkCardView locked =
      networkCardView({{"network_hash", "aa"}, {"membership_state", "joined"}}, context({}, std::nullopt, true));
  for (const auto& a : locked.actions) EXPECT_FALSE(a.enabled) << a.label;
  for (const auto& a : locked.danger) EXPECT_FALSE(a.enabled) << a.label;
}

TEST(NetworkCard, TitlesHintsCapacityAndErrors) {
  // One saved org that is also the selected one. Entries below that use "bb" or "ff11..." are
  // therefore neither saved nor selected.
  const auto c = context({org("aa11bb22cc33dd44", "Ridge", true)}, std::string("aa11bb22cc33dd44"));
  // Titles: the org's name with the selected suffix, else the short hash.
  NetworkCardContext applying = c;
  // Set on a copy, so the checks after this one still see a context with no restart due.
  applying.restartRequired = true;
  EXPECT_EQ(networkCardView({{"network_hash", "aa11bb22cc33dd44"}}, applying).title,
            "Ridge \u00b7 Selected \u2014 applying");
  EXPECT_EQ(networkCardView({{"network_hash", "aa11bb22cc33dd44"}}, c).title, "Ridge \u00b7 Selected");
  // With no saved org the title is the first 8 characters of the hash, with no ellipsis. The next
  // check passes a hash of exactly 8 characters, which comes back whole.
  EXPECT_EQ(networkCardView({{"network_hash", "ff11bb22cc33dd44"}}, c).title, "ff11bb22");
  EXPECT_EQ(networkCardView({{"network_hash", "ff11bb22"}}, c).title, "ff11bb22");

  // Subtitles and dots.
  const struct {
    Json entry;
    std::string subtitle, dot;
  } looks[] = {
      {{{"membership_state", "joined"}}, "Joined", "online"},
      {{{"membership_state", "paused"}}, "Sync paused", "quiet"},
      {{{"membership_state", "leaving"}}, "Leaving\u2026", "quiet"},
      {{{"membership_state", "left"}}, "Left", "offline"},
      {{{"membership_state", "owned"}, {"management", {{"is_owner", true}}}}, "Owner \u00b7 Not joined", "offline"},
      {{{"membership_state", "joined"}, {"management", {{"is_owner", true}, {"state", "retired"}}}},
       "Owner \u00b7 Archived", "offline"},
      {{{"membership_state", "suspended"}}, "suspended", "offline"},
      {Json::object(), "Unknown", "offline"},
  };
  for (const auto& l : looks) {
    Json e = l.entry;
    // Not a saved hash, so the subtitle and dot depend on the entry alone.
    e["network_hash"] = "bb";
    const auto v = networkCardView(e, c);
    EXPECT_EQ(v.subtitle, l.subtitle) << e.dump();
    EXPECT_EQ(v.dot, l.dot) << e.dump();
  }

  // Capacity: a missing count reads 0; full once the count reaches the limit.
  auto capacity = [&](Json m) { return networkCardView({{"network_hash", "bb"}, {"management", m}}, c); };
  // A count without a limit gives no line at all, since there is nothing to measure it against.
  EXPECT_FALSE(capacity({{"member_count", 3}}).capacityLine);
  EXPECT_EQ(*capacity({{"member_limit", 25}}).capacityLine, "0 / 25 registered members");
  EXPECT_FALSE(capacity({{"member_limit", 25}}).capacityFull);
  // The boundary case: 5 of 5 already counts as full, while 0 of 25 above does not.
  const auto full = capacity({{"member_limit", 5}, {"member_count", 5}});
  EXPECT_EQ(*full.capacityLine, "5 / 5 registered members \u00b7 Full for new members");
  EXPECT_TRUE(full.capacityFull);

  // Hints in order; one alone, three when the card has much to say.
  const auto one = networkCardView({{"network_hash", "bb"}, {"membership_state", "paused"}}, c);
  // The size is asserted, not just expected, because indexing hints below would be out of range if
  // the list were shorter.
  ASSERT_EQ(one.hints.size(), 1u);
  EXPECT_EQ(one.hints[0], "Sync is paused. Your registration and member-message preference remain in effect.");
  const auto three = networkCardView({{"network_hash", "bb"},
                                      {"membership_state", "owned"},
                                      {"pending", true},
                                      {"management", {{"is_owner", true}, {"transfer_offer", {{"offer_id", "x"}}}}}},
                                     c);
  ASSERT_EQ(three.hints.size(), 3u);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // This pins the order of the hints without repeating their full text.
  EXPECT_EQ(three.hints[0].rfind("A change to this network", 0), 0u);
  EXPECT_EQ(three.hints[1].rfind("An ownership transfer offer", 0), 0u);
  EXPECT_EQ(three.hints[2].rfind("Ownership remains yours.", 0), 0u);
  // Managed but with no management details yet, which reads as a gateway that has not confirmed
  // the network.
  const auto gateway = networkCardView({{"network_hash", "bb"}, {"managed", true}}, c);
  ASSERT_EQ(gateway.hints.size(), 1u);
  EXPECT_EQ(gateway.hints[0], "Gateway confirmation is pending. Invitations become available after setup.");

  // The entry's own error: worded by its managed flag; unknown codes get a support code.
  const auto managedError =
      networkCardView({{"network_hash", "bb"}, {"managed", true}, {"error", "directory_capacity"}}, c);
  // The managed wording speaks of "this network or gateway". A code with known wording carries no
  // support code, because the sentence already explains it.
  EXPECT_EQ(managedError.errorTitle->rfind("This network or gateway is at capacity.", 0), 0u);
  EXPECT_FALSE(managedError.errorSupportCode);
  const auto unknown = networkCardView({{"network_hash", "bb"}, {"error", "brand_new"}}, c);
  EXPECT_EQ(*unknown.errorSupportCode, "brand_new");

  // The member-messages switch needs a saved network that is joined or paused.
  EXPECT_TRUE(networkCardView({{"network_hash", "aa11bb22cc33dd44"}, {"membership_state", "paused"}}, c).trustSwitch);
  EXPECT_FALSE(networkCardView({{"network_hash", "aa11bb22cc33dd44"}, {"membership_state", "left"}}, c).trustSwitch);
  EXPECT_FALSE(networkCardView({{"network_hash", "bb"}, {"membership_state", "joined"}}, c).trustSwitch);
}

TEST(NetworkCard, ShownEntries) {
  EXPECT_TRUE(shownNetworkEntries(Json::object()).empty());
  // A networks value of the wrong type counts as no networks instead of raising an error.
  EXPECT_TRUE(shownNetworkEntries({{"networks", "oops"}}).empty());
  // A hash must be a non-empty string: both a number and an empty text drop the entry.
  EXPECT_TRUE(shownNetworkEntries({{"networks", {{{"network_hash", 5}}, {{"network_hash", ""}}}}}).empty());
  // The number and the string between the entries are skipped and the rest keep their order, so
  // "bb" moves from index 3 of the input to index 1 of the result.
  const auto shown = shownNetworkEntries({{"networks", {1, {{"network_hash", "aa"}}, "x", {{"network_hash", "bb"}}}}});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1]["network_hash"], "bb");
}

TEST(NetworkDialogs, NumbersHashesAndKeysets) {
  // Spaces around the number and a single sign are accepted. Fractions, hex notation and doubled
  // signs are refused as a whole, not read up to the bad character. The twenty-digit value is
  // beyond the range of long long and gives nullopt instead of a clamped number.
  const struct {
    const char* text;
    std::optional<long long> value;
  } numbers[] = {{"50", 50}, {" 7 ", 7}, {"+3", 3}, {"-2", -2}, {"abc", std::nullopt}, {"", std::nullopt},
                 {"1.5", std::nullopt}, {"0x10", std::nullopt}, {"++3", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& n : numbers) EXPECT_EQ(parseWholeNumber(n.text), n.value) << n.text;

  // The capacity is checked before the name: an empty name with "0" reports the capacity, and the
  // name is reported only once the capacity is fine, as with "50". Both ends of 1 to 250 are
  // accepted and 0 and 251 are not. A name of spaces counts as empty.
  const struct {
    const char* name;
    const char* capacity;
    std::optional<std::string> error;
  } creates[] = {
      {"", "0", create_text::kCapacity},   {"", "251", create_text::kCapacity}, {"Crew", "", create_text::kCapacity},
      {"Crew", "ten", create_text::kCapacity}, {"", "50", create_text::kNameRequired}, {"  ", "1", create_text::kNameRequired},
      {" Crew ", " 250 ", std::nullopt},   {"Crew", "1", std::nullopt},
  };
  for (const auto& c : creates) EXPECT_EQ(checkCreateNetwork(c.name, c.capacity).error, c.error) << c.capacity;
  // The accepted values are the cleaned ones, so callers should use name and memberLimit from the
  // result and not the typed text.
  EXPECT_EQ(checkCreateNetwork(" Crew ", "250").name, "Crew");
  EXPECT_EQ(checkCreateNetwork(" Crew ", "250").memberLimit, 250);

  // 32 hex digits in mixed case. The accepted forms below all come back in lower case.
  const std::string hex = "0123456789ABCDEF0123456789abcdef";
  // Spaces and angle brackets around the hash are stripped, even doubled ones. What remains must
  // be exactly 32 hex digits: 31, 33, or 32 with a "g" in it give nullopt.
  const struct {
    std::string text;
    std::optional<std::string> hash;
  } hashes[] = {
      {hex, "0123456789abcdef0123456789abcdef"},
      {" <<" + hex + ">> ", "0123456789abcdef0123456789abcdef"},
      {"< " + hex + " >", "0123456789abcdef0123456789abcdef"},
      {hex.substr(1), std::nullopt},
      {hex + "0", std::nullopt},
      {hex.substr(1) + "g", std::nullopt},
      {"<>", std::nullopt},
  };
  for (const auto& h : hashes) EXPECT_EQ(normalizeOrgIdentityHash(h.text), h.hash) << h.text;

  // value_or turns a missing error into an empty text, so the check fails with a readable
  // difference instead of reading an empty optional. 63 and 65 sit on either side of the only
  // accepted size.
  EXPECT_EQ(keysetSizeError(63).value_or(""), "Identity keyset must be exactly 64 bytes (got 63)");
  EXPECT_FALSE(keysetSizeError(64));
  EXPECT_EQ(keysetSizeError(65).value_or(""), "Identity keyset must be exactly 64 bytes (got 65)");

  // A set drops duplicates, so a size of 20 after 20 insertions shows that no id was repeated.
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string id = newOperationId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find('-'), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 20u);
}

TEST(NetworkSettings, CardBodiesBannersRowsAndSheets) {
  // The three lists stand for no networks, networks of which none is trusted, and a list with one
  // trusted network among them. The banner depends on which of these it gets.
  const std::vector<Org> none;
  const std::vector<Org> untrusted = {org("aa", "Ridge", true, false)};
  const std::vector<Org> mixed = {org("aa", "Ridge", true, true), org("bb", "Valley", false, false)};
  // The second argument says whether the list has loaded. Until it has, an empty list means
  // loading and not empty.
  EXPECT_EQ(orgsCardView(none, false, std::nullopt).body, OrgsBody::loading);
  EXPECT_FALSE(orgsCardView(none, true, std::nullopt).banner);
  EXPECT_EQ(orgsCardView(none, true, std::nullopt).body, OrgsBody::empty);
  // Both conditions hold here, and the missing trust wins the banner while the body still reports
  // the failure. With a trusted network in the list, the same error takes the banner as well.
  const auto noTrust = orgsCardView(untrusted, true, std::string("get_reticulum_config: locked"));
  EXPECT_EQ(noTrust.banner->title, "No trusted networks");
  EXPECT_EQ(noTrust.body, OrgsBody::failed);
  const auto failed = orgsCardView(mixed, true, std::string("get_reticulum_config: locked"));
  EXPECT_EQ(failed.banner->title, "Failed to load networks");
  EXPECT_EQ(failed.banner->subtitle.rfind("get_reticulum_config: ", 0), 0u);
  EXPECT_EQ(failed.body, OrgsBody::failed);
  EXPECT_EQ(orgsCardView(mixed, true, std::nullopt).body, OrgsBody::rows);

  const Org& ridge = mixed[0];
  const Org& valley = mixed[1];
  const auto selectedRow = orgRowView(ridge, true, false);
  EXPECT_EQ(selectedRow.icon, "star");
  EXPECT_EQ(selectedRow.badge.label, "ACTIVE");
  EXPECT_EQ(selectedRow.subtitle.value_or(""), "Invitation available");
  // Selected but without a keyset: the row turns to the danger tone and says how to recover, since
  // the network in use has no credentials.
  const auto missing = orgRowView(org("aa", "Ridge", false), true, true);
  EXPECT_EQ(missing.tone, OrgRowTone::danger);
  EXPECT_EQ(missing.subtitle.value_or(""), "Network credentials are missing. Import an invitation to restore them.");
  const auto publicRow = orgRowView(valley, false, true);
  EXPECT_EQ(publicRow.icon, "hub");
  EXPECT_EQ(publicRow.badge.label, "PUBLIC ID");
  EXPECT_EQ(publicRow.tone, OrgRowTone::muted);
  EXPECT_EQ(publicRow.subtitle.value_or(""), "Member messages not allowed \u2014 other trust grants still apply.");
  EXPECT_EQ(orgRowView(ridge, false, false).badge.label, "MEMBER");
  // No keyset, not selected, but trusted: there is nothing to say, so the subtitle is absent and
  // not an empty text.
  EXPECT_FALSE(orgRowView(org("cc", "Trusted public", false), false, false).subtitle);

  using A = OrgSheetAction;
  const auto selectedSheet = orgSheetView(ridge, true);
  // The selected network offers leave where an unselected one offers use, and it cannot be removed
  // while it is selected.
  EXPECT_EQ(selectedSheet.actions, (std::vector<A>{A::invite, A::copyId, A::leave}));
  EXPECT_FALSE(selectedSheet.removeEnabled);
  EXPECT_EQ(orgSheetView(ridge, false).actions, (std::vector<A>{A::invite, A::copyId, A::use}));
  const auto publicSheet = orgSheetView(valley, false);
  // Without a keyset there is nothing to invite with or switch to, which leaves copying the id.
  EXPECT_EQ(publicSheet.actions, std::vector<A>{A::copyId});
  EXPECT_TRUE(publicSheet.removeEnabled);
  // 20 characters are cut to the first 16 plus an ellipsis.
  EXPECT_EQ(orgSheetView(org("0123456789abcdef0123", "X", true), false).hashLine, "Hash: 0123456789abcdef\u2026");
}

// Sets only the two fields the tree reads in these tests. A via of nullopt stands for a peer not
// observed through a network.
Peer peer(const std::string& hash, std::optional<std::string> via) {
  Peer p;
  p.destinationHash = hash;
  p.observedViaOrgHash = std::move(via);
  return p;
}

TEST(NetworkSettings, TreeOrderGroupsAndLines) {
  const std::vector<Org> orgs = {org("id-b", "bravo", true), org("id-a", "Alpha", true), org("id-z", "zulu", false),
                                 org("id-c", "charlie", true)};
  // One peer for each way of matching: p1 and p4 match Alpha exactly, p2 has no network, p3
  // differs in case, and p5 names a network that is not saved.
  const std::vector<Peer> peers = {peer("p1", std::string("id-a")), peer("p2", std::nullopt),
                                   peer("p3", std::string("ID-A")), peer("p4", std::string("id-a")),
                                   peer("p5", std::string("unknown"))};
  // The tree takes pointers into peers, so that vector must stay unchanged for as long as refs is
  // used.
  std::vector<const Peer*> refs;
  for (const Peer& p : peers) refs.push_back(&p);
  const OrgTree tree = orgTree(orgs, &orgs[2], refs);
  std::vector<std::string> order;
  for (const auto& s : tree.sections) order.push_back(s.org.displayName);
  // The selected network comes first although "zulu" sorts last; the others follow by name.
  EXPECT_EQ(order, (std::vector<std::string>{"zulu", "Alpha", "bravo", "charlie"}));
  EXPECT_TRUE(tree.sections[0].selected);
  // Devices are positions in refs, not hashes or pointers: 0 is p1 and 3 is p4. They mean
  // something only together with the list passed in.
  EXPECT_EQ(tree.sections[1].devices, (std::vector<std::size_t>{0, 3}));
  EXPECT_TRUE(tree.sections[2].devices.empty());
  EXPECT_EQ(tree.unaffiliated, (std::vector<std::size_t>{1, 2, 4})); // case differs: unaffiliated
  // A null selection is allowed. The single peer belongs to Alpha, so nothing is left over.
  EXPECT_TRUE(orgTree(orgs, nullptr, {refs[0]}).unaffiliated.empty());

  EXPECT_EQ(deviceCountText(1), "1 device");
  EXPECT_EQ(deviceCountText(3), "3 devices");
  // Exactly 16 characters stay as they are; the ellipsis appears only when something was cut off,
  // as with 17.
  EXPECT_EQ(hash16("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(hash16("0123456789abcdefa"), "0123456789abcdef\u2026");
  EXPECT_FALSE(selfHashLine(std::string(""), nullptr));
  EXPECT_EQ(selfHashLine(std::string("0123456789abcdefa"), &orgs[1]).value_or(""),
            "0123456789abcdef\u2026 \u00b7 member of Alpha");
}

} // namespace
} // namespace quarn
