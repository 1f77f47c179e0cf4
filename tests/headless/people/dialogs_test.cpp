// Identity links, the add-contact steps, rename and block durations, the
// peer sheet's sentences and the message requests' cards and guards.
#include <gtest/gtest.h>

#include "lib/screens/people/logic/identity_link.hpp"
#include "lib/screens/people/logic/message_requests.hpp"
#include "lib/screens/people/logic/peer_sheet.hpp"
#include "lib/services/maker_site.hpp"

namespace quarn::people {
namespace {

// Runs the dialogs' logic without a window: text goes in, and a hash, a sentence or a next step
// comes out. Most checks are plain tables, but the add-contact state and the request guards are
// walked through as sequences, where a step relies on what the earlier ones left behind. The two
// hashes here are valid 32-digit runs in lower case, the form in which extraction hands a hash
// back.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

TEST(IdentityLink, ExtractionTable) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> expected;
  };
  // A run counts when it is exactly 32 hex digits long, so 33 and 64 digits give nothing, while a
  // neighbouring "g" does not lengthen the run. A hash after add= beats an earlier plain run, but
  // the same length rule holds for it: with 33 digits in the link, the plain run that follows is
  // taken instead.
  const std::vector<Case> cases = {
      {"bare", kHash, kHash},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF", kHash},
      {"add link wins over an earlier run", kOther + " see https://x.org/?add=" + kHash, kHash},
      {"add link after &", "https://x.org/?a=1&add=" + kHash + "#x", kHash},
      {"add link with a longer run falls back", "?add=" + kHash + "0 and " + kOther, kOther},
      {"64 digits", kHash + kHash, std::nullopt},
      {"33 digits", kHash + "a", std::nullopt},
      {"a letter beyond f beside it", "g" + kHash + "g", kHash},
      {"angle brackets", "<" + kHash + ">", kHash},
      {"inside a message", "Hi, add me: " + kHash + ". Thanks", kHash},
      {"nothing", "plain words", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extractIdentityHash(c.text), c.expected) << c.what;

  // About a million hex digits form one run, far from 32 long. A scan that counted afresh from
  // each digit would crawl here.
  std::string huge(1 << 20, 'a');
  EXPECT_EQ(extractIdentityHash(huge), std::nullopt);
  // The filler ends in "?add=", so once the hash is appended the last of some 200,000 link
  // openings is the one that holds. The search has to get past the earlier openings, which lead to
  // no hash.
  std::string links;
  while (links.size() < (1u << 20)) links += "?add=?add=";
  EXPECT_EQ(extractIdentityHash(links + kHash), kHash);
}

TEST(IdentityLink, AddLinkReadsBack) {
  // The link must come out trimmed and in lower case, because the next line compares it with one
  // built from kHash.
  const std::string link = quarnAddLink("  " + std::string("0123456789ABCDEF0123456789ABCDEF") + " ");
  EXPECT_EQ(link, MakerSite::fromBuild().pageUrl("/?add=" + kHash));
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  EXPECT_EQ(link.rfind("https://", 0), 0u);
  EXPECT_EQ(extractIdentityHash(link), kHash);
}

TEST(AddContact, NormalisingLeavesTypingAlone) {
  // An empty result means the field keeps what it holds. That covers half-typed input and also a
  // bare hash, even in upper case; a replacement comes back when a hash has other text around it,
  // as with the angle brackets below.
  EXPECT_EQ(normalisePaste("0123ABCD"), std::nullopt);
  EXPECT_EQ(normalisePaste("0123456789ABCDEF0123456789ABCDEF"), std::nullopt);
  EXPECT_EQ(normalisePaste(kHash), std::nullopt);
  EXPECT_EQ(normalisePaste("<" + kHash + ">"), kHash);
  EXPECT_EQ(normalisePaste("My ID is " + kHash), kHash);
  EXPECT_EQ(normalisePaste("no hash here"), std::nullopt);
}

TEST(AddContact, StepsRefusalsAndCodes) {
  // One state object goes through the whole test, so the steps below cannot be reordered: a
  // refusal, an edit, a first request, its confirmation, a failure and another edit.
  AddContactState s;
  // A refused submit returns nothing and leaves its sentence in error(), which stays until the
  // text is edited.
  EXPECT_FALSE(s.beginSubmit("   "));
  EXPECT_EQ(s.error(), std::string(kAddEmptyField));
  EXPECT_FALSE(s.beginSubmit(kHash + kHash));
  EXPECT_EQ(s.error(), addContactError("invalid_identity_hash"));
  s.edited();
  EXPECT_FALSE(s.error());

  auto first = s.beginSubmit("  0123456789ABCDEF0123456789ABCDEF ");
  ASSERT_TRUE(first);
  // Outer spaces go, but the case stays as typed; lowering it is not this step's work.
  EXPECT_EQ(first->hash, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_FALSE(first->confirm);
  EXPECT_FALSE(s.beginSubmit(kHash)) << "one request at a time";
  // This code is a request for a second step and not a failure. The button then changes its label
  // and Enter stops submitting, so the next submit has to be asked for in another way.
  EXPECT_EQ(s.finish(std::string("address_confirmation_required")), AddContactState::Outcome::confirm);
  EXPECT_EQ(s.primaryLabel(), "Add by address");
  EXPECT_FALSE(s.enterSubmits());
  auto second = s.beginSubmit(kHash);
  ASSERT_TRUE(second);
  // The same call now carries the confirm flag, which comes from the state and not from the text.
  EXPECT_TRUE(second->confirm);
  // A code without a sentence of its own falls back to the general one, the same as for
  // add_failed.
  EXPECT_EQ(s.finish(std::string("strange_code")), AddContactState::Outcome::failed);
  EXPECT_EQ(s.error(), std::string("Couldn't add the contact."));
  // Editing after a failure drops the confirm step too, since a changed text may name another
  // contact.
  s.edited();
  EXPECT_EQ(s.primaryLabel(), "Add contact");
  EXPECT_TRUE(s.enterSubmits());

  const std::vector<std::pair<const char*, const char*>> codes = {
      {"invalid_identity_hash", "An identity hash or LXMF address should be 32 characters of 0-9 and a-f."},
      {"cannot_add_self", "That's your own identity hash or LXMF address."},
      {"address_not_known", "That address is no longer known. Wait for their announce and try again."},
      {"peer_blocked", "They're blocked. Unblock them first — a blocked peer can't be approved."},
      {"add_failed", "Couldn't add the contact."},
  };
  for (const auto& [code, sentence] : codes) EXPECT_EQ(addContactError(code), sentence);
  // Blank text counts as an empty clipboard, which gets a different sentence from text that holds
  // no hash.
  EXPECT_EQ(clipboardRefusal(" \n"), kClipboardEmpty);
  EXPECT_EQ(clipboardRefusal("hello"), kClipboardNoHash);
  EXPECT_EQ(addedSnack(""), "Contact added — their messages will come straight through");
}

TEST(SmallDialogs, RenameOutcomesAndDurations) {
  // An empty local name on success means the rename was undone, so the announced name is the one
  // shown. On failure both names are ignored.
  EXPECT_EQ(renameOutcome(true, "", "Ana"), "Using the name they announce: Ana");
  EXPECT_EQ(renameOutcome(true, "Aunt", "Ana"), "Renamed to Aunt — only you see this name");
  EXPECT_EQ(renameOutcome(false, "Aunt", "Ana"), "Couldn't rename — check your connection");
  EXPECT_NE(renameHint("Ana").find("announce: \"Ana\"."), std::string::npos);
  // 7 days of 86,400 seconds make 604,800.
  EXPECT_EQ(blockDurationOf(std::string("7d")).durationSeconds, 604'800);
  EXPECT_TRUE(blockDurationOf(std::string("permanent")).confirmed);
  // A permanent block has no length, and neither does a dismissed dialog; confirmed is what tells
  // the two apart, so callers must look at it first.
  EXPECT_FALSE(blockDurationOf(std::string("permanent")).durationSeconds);
  EXPECT_FALSE(blockDurationOf(std::nullopt).confirmed);
  EXPECT_EQ(durationToSeconds("1h"), 3600);
  EXPECT_EQ(durationToSeconds("24h"), 86'400);
  EXPECT_EQ(durationToSeconds("forever"), std::nullopt);
}

TEST(PeerSheet, ReachSentencesAndRows) {
  // Relays are hops less one: 2 hops make one relay, 3 make two, and 1 hop is a direct link. With
  // no path the hop count is ignored.
  EXPECT_EQ(reachSentence(Reach::from(true, 2), "Ana"), "One relay carries your messages");
  EXPECT_EQ(reachSentence(Reach::from(true, 3), "Ana"), "2 relays carry your messages");
  EXPECT_EQ(reachSentence(Reach::from(true, 1), "Ana"), "Direct link — no relays in between");
  EXPECT_EQ(reachSentence(Reach::from(false, 1), "Ana"), "Finding a route to Ana");
  EXPECT_EQ(signalWord(ReachLevel::finding), "Searching");
  EXPECT_EQ(roundTripText(1.25), "1.25 seconds");
  EXPECT_EQ(roundTripText(std::nullopt), "—");
  EXPECT_EQ(carriedOverText(PeerSheetFacts{}), "Finding a path");

  const DateTime now = DateTime::fromMillis(1'700'000'000'000);
  Peer p;
  p.destinationHash = "h";
  p.displayName = "Ana";
  p.heardLive = true;
  // 600,000 ms before now, which is the 10 minutes expected below.
  p.lastSeen = DateTime::fromMillis(now.millisSinceEpoch() - 600'000);
  EXPECT_EQ(lastHeardText(&p, now), "10 min ago");
  // The hand-added mark outweighs both the live flag and the time of last sighting, which are
  // still set here.
  p.manuallyAdded = true;
  EXPECT_EQ(lastHeardText(&p, now), "Not seen yet");
  EXPECT_EQ(lastHeardText(nullptr, now), "Not seen yet");
  // A name comes back when a local name hides a different announced one. No local name, or one
  // equal to the announced name, leaves nothing to tell.
  EXPECT_FALSE(announcesAs(&p));
  p.localName = "Ana";
  EXPECT_FALSE(announcesAs(&p));
  p.localName = "Aunt";
  EXPECT_EQ(announcesAs(&p), std::string("Ana"));
}

TEST(PeerSheet, LocationCaptionsAndOutcomes) {
  using M = GpsShareMode;
  struct Case {
    M peer;
    std::optional<M> global;
    bool proto;
    std::string starts;
    bool danger;
  };
  // The peer's own setting is read first: off stays off whatever the global mode is. Otherwise a
  // global off pauses sharing and is the one case marked as danger, a global approximate caps an
  // exact share, and an unset global mode changes nothing.
  const std::vector<Case> cases = {
      {M::off, M::exact, true, "Off — Ana can't see where you are.", false},
      {M::exact, M::off, true, "Paused — location sharing is switched off for everyone", true},
      {M::exact, std::nullopt, true, "Only Ana receives it. Turn it off any time.", false},
      {M::exact, M::approximate, true, "Only Ana receives it — capped to approximate by Settings.", false},
  };
  for (const Case& c : cases) {
    const auto caption = shareCaption("Ana", c.peer, c.global, c.proto);
    EXPECT_EQ(caption.text.rfind(c.starts, 0), 0u) << caption.text;
    EXPECT_EQ(caption.danger, c.danger);
    EXPECT_EQ(caption.text.find("Automatic updates"), std::string::npos);
  }
  // Without protocol support the caption gains a note on automatic updates, but not while sharing
  // is off, as the check after this one shows.
  EXPECT_NE(shareCaption("Ana", M::approximate, std::nullopt, false).text.find("Automatic updates are unavailable"),
            std::string::npos);
  EXPECT_EQ(shareCaption("Ana", M::off, std::nullopt, false).text.find("Automatic"), std::string::npos);

  // The first mode is what was asked for and the second what took effect. Equal modes need no
  // message, and a missing second mode means the change failed.
  EXPECT_EQ(shareOutcome(M::exact, M::approximate),
            std::string("Sharing approximate location — exact sharing is switched off for everyone in Settings"));
  EXPECT_EQ(shareOutcome(M::exact, M::off),
            std::string("Nothing is being shared — location sharing is switched off for everyone in Settings"));
  EXPECT_EQ(shareOutcome(M::off, M::off), std::nullopt);
  EXPECT_EQ(shareOutcome(M::exact, M::exact), std::nullopt);
  EXPECT_EQ(shareOutcome(M::off, std::nullopt), std::string("Couldn't change location sharing — check your connection"));
}

TEST(MessageRequests, CardTextsAndAges) {
  const Json row = json::parse(R"({"message_id": "m1", "source_hash": "abcdef0123456789", "reason": "rate_limited",
                                   "signature_validated": 0, "received_at": 1000})").value();
  // No code reaches the badge as a code.
  const std::vector<std::pair<std::string, std::string>> reasons = {
      {R"({"reason": "rate_limited"})", "SENDING TOO OFTEN"},
      {R"({"reason": "untrusted_source"})", "UNTRUSTED SOURCE"},
      {R"({"reason": "unknown_source"})", "UNKNOWN SENDER"},
      {R"({"reason": "hop_limit_exceeded"})", "HOP LIMIT EXCEEDED"},
      {R"({"reason": "Held by relay"})", "HELD BY RELAY"},
      {R"({"reason": "a_reason_far_longer_than_any_badge_has_room_for"})", "A REASON FAR LONGER THAN ANY BAD\u2026"},
      {R"({"reason": 7})", "UNKNOWN"},
      {R"({})", "UNKNOWN"},
  };
  // Two codes have wording of their own, rate_limited and unknown_source. Other strings get spaces
  // for underscores and upper case, and are cut after 32 characters with an ellipsis. A reason
  // that is missing or not a string reads UNKNOWN.
  for (const auto& [input, shown] : reasons) EXPECT_EQ(requestReason(json::parse(input).value()), shown) << input;
  EXPECT_EQ(requestReason(row), "SENDING TOO OFTEN");
  // Eight characters and an ellipsis; a shorter hash is kept whole but still gets the ellipsis.
  EXPECT_EQ(requestShortSource(row), "abcdef01…");
  EXPECT_EQ(requestShortSource(json::parse(R"({"source_hash": "abc"})").value()), "abc…");
  EXPECT_FALSE(requestVerified(row));
  EXPECT_TRUE(requestVerified(json::parse(R"({"signature_validated": true})").value()));
  EXPECT_TRUE(requestVerified(json::parse(R"({"signature_validated": 1})").value()));
  // True and 1 count as validated. A string does not, whatever it says.
  EXPECT_FALSE(requestVerified(json::parse(R"({"signature_validated": "yes"})").value()));
  // A date given as text yields 0, which requestAge below turns into "unknown".
  EXPECT_EQ(requestReceivedAt(json::parse(R"({"received_at": "2024-01-01T00:00:00Z"})").value()), 0);

  const std::vector<std::pair<std::int64_t, std::string>> ages = {
      {0, "unknown"}, {59, "59s ago"}, {60, "1m ago"}, {3599, "59m ago"}, {3600, "1h ago"},
      {86'399, "23h ago"}, {86'400, "1d ago"}};
  // The first entry passes 0 itself as the time received, and the others are subtracted from now.
  // Units round down: 3599 seconds are 59 minutes, and 86,399 seconds are 23 hours.
  for (const auto& [s, text] : ages) EXPECT_EQ(requestAge(s == 0 ? 0 : 10'000'000 - s, 10'000'000), text) << s;
  // A time ahead of the clock is held at zero age, while a negative one counts as no time at all.
  EXPECT_EQ(requestAge(10'000'005, 10'000'000), "0s ago");
  EXPECT_EQ(requestAge(-3, 10'000'000), "unknown");
}

TEST(MessageRequests, OutcomesAndGuards) {
  // No code means success, and accepting then stays silent. Denying with a block reports its
  // success as well.
  EXPECT_EQ(acceptSnack(std::nullopt), std::nullopt);
  EXPECT_EQ(acceptSnack(std::string("not_found")), std::string("Already handled."));
  EXPECT_EQ(acceptSnack(std::string("failed")), std::string("Failed to accept message."));
  EXPECT_NE(acceptSnack(std::string("row_kept"))->find("accept the group invite first"), std::string::npos);
  EXPECT_NE(acceptSnack(std::string("peer_blocked"))->find("\"Blocked contacts\""), std::string::npos);
  EXPECT_EQ(denyAndBlockSnack(std::nullopt), "Denied; sender blocked.");
  EXPECT_EQ(denyAndBlockSnack(std::string("denied_only")),
            "Message denied, but the sender could not be blocked (identity not known yet).");
  EXPECT_EQ(denyAndBlockSnack(std::string("failed")), "Failed to deny and block.");

  int redraws = 0;
  RequestGuards g([&] { ++redraws; });
  EXPECT_TRUE(g.enter("m1"));
  // A card already being handled refuses a second entry, which keeps a double click from sending
  // twice. Guards are kept per message id, so "m2" is free to enter.
  EXPECT_FALSE(g.enter("m1"));
  EXPECT_TRUE(g.enter("m2"));
  g.wireOn("m1");
  EXPECT_TRUE(g.onWire("m1"));
  g.wireOff("m1");
  g.leave("m1");
  EXPECT_FALSE(g.busy("m1"));
  EXPECT_TRUE(g.busy("m2"));
  EXPECT_TRUE(g.enter("m1"));
  // Two first entries, wireOn, wireOff, leave and the re-entry make six. The refused entry changed
  // nothing and so asked for no redraw.
  EXPECT_EQ(redraws, 6);
}

} // namespace
} // namespace quarn::people
