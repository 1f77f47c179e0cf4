// The sentences of gateway refusals, the roster card's lines and the
// activation banner's choice.
#include <gtest/gtest.h>

#include "lib/screens/networks/logic/network_status.hpp"
#include "lib/utils/network_error_copy.hpp"

namespace quarn {
namespace {

// Expected in two different situations: when there is no error text and no fallback, and when a
// code is unknown. The explained flag is what tells them apart.
constexpr const char* kDefault = "Something went wrong at the gateway. Refresh and try again.";

TEST(NetworkErrorCopy, CodesSentencesAndSupportCodes) {
  struct Case {
    // Kept as Json because an error may arrive as null, text or a number, and each kind has its
    // own row.
    Json error;
    bool managed;
    // Replaces the default sentence when there is nothing to word, or when a code is unknown.
    std::optional<std::string> fallback;
    std::string sentence;
    // False in the rows where the sentence says nothing about the actual error, so its raw text is
    // still worth showing.
    bool explained;
  };
  const std::string busy = "The gateway is busy. We\u2019ll retry automatically. Try again shortly.";
  // Text is trimmed first, so " rate_limited " is recognised. Anything not shaped like a code,
  // that is lower-case words joined by single underscores, is taken as a sentence and shown
  // unchanged: capitals, a hyphen, a space, a double or a leading underscore are enough. Something
  // shaped like a code but unknown gives the fallback or the default, unexplained. The managed
  // flag picks between two wordings of the same code, as in the creation_capacity pair.
  const Case cases[] = {
      {Json(), false, std::nullopt, kDefault, true},
      {Json(""), false, std::string("Fallback."), "Fallback.", true},
      {Json("  \t"), true, std::nullopt, kDefault, true},
      {Json(" rate_limited "), false, std::nullopt, busy, true},
      {Json("Rate_Limited"), false, std::nullopt, "Rate_Limited", true},
      {Json("rate-limited"), false, std::nullopt, "rate-limited", true},
      {Json("rate limited"), false, std::nullopt, "rate limited", true},
      {Json("rate__limited"), false, std::nullopt, "rate__limited", true},
      {Json("_rate"), false, std::nullopt, "_rate", true},
      {Json("some_new_code"), false, std::nullopt, kDefault, false},
      {Json("some_new_code"), false, std::string("Sync unavailable."), "Sync unavailable.", false},
      {Json(42), true, std::nullopt, kDefault, false},
      {Json("Network action failed"), true, std::nullopt, "Network action failed", true},
      {Json("Capacity must be from 1 to 250."), true, std::nullopt, "Capacity must be from 1 to 250.", true},
      {Json("creation_capacity"), true, std::nullopt,
       "Your owned-network allowance is full. Use Your networks to archive an empty network or transfer ownership.",
       true},
      {Json("creation_capacity"), false, std::nullopt,
       "Your network creation allowance is full. Share support details with your operator. Your saved contacts are "
       "kept.",
       true},
      {Json("directory_capacity"), true, std::nullopt,
       "This network or gateway is at capacity. Ask the owner to review its capacity in Your networks. Your saved "
       "contacts are kept.",
       true},
      {Json("directory_capacity"), false, std::nullopt,
       "This network\u2019s contact-book allocation is full. Contact the service operator. Your saved contacts are "
       "kept.",
       true},
      {Json("storage_closed"), false, std::nullopt,
       "The gateway has paused changes while it recovers. Your saved contacts are kept. Try again shortly.", true},
      {Json("denied"), false, std::nullopt, "The gateway refused this change. Refresh this network and try again.",
       true},
      {Json("owner_required"), false, std::nullopt, "Only the network\u2019s owner can make this change.", true},
      {Json("transfer_target_required"), true, std::nullopt,
       "Enter the registered device identity of the member you are transferring to.", true},
  };
  for (const Case& c : cases) {
    // The dumped error names the row in a failure message, quotes and spaces included, which tells
    // the blank and padded inputs apart.
    SCOPED_TRACE(c.error.dump());
    // The sentence and the flag come from separate calls, so both are checked for each row: null
    // and an unknown code share a sentence but not a flag.
    EXPECT_EQ(networkErrorMessage(c.error, c.managed, c.fallback), c.sentence);
    EXPECT_EQ(networkErrorExplained(c.error), c.explained);
  }
  // A number has no sentence of its own, yet its digits remain available as text.
  EXPECT_EQ(networkErrorText(Json(42)), "42");
}

TEST(NetworkActivationBanner, PrecedenceAndRetry) {
  struct Case {
    bool activating, restartRequired, canRestart;
    const char* error; // nullptr: none
    bool connected;
    const char* title; // nullptr: no banner
    NetworkBannerTone tone;
    bool retry, retryEnabled;
  };
  // Activating wins over an error, an error wins over a due restart, and with none of them there
  // is no banner. Retry is offered for an error and for a restart the app can do itself, but is
  // enabled only while connected. When the app cannot restart itself, the banner gives
  // instructions without a button.
  const Case cases[] = {
      {false, false, true, nullptr, true, nullptr, NetworkBannerTone::info, false, false},
      {true, true, true, "Failed.", true, "Connecting your network\u2026", NetworkBannerTone::info, false, false},
      {false, true, true, "Failed.", true, "Failed.", NetworkBannerTone::danger, true, true},
      {false, false, false, "Failed.", false, "Failed.", NetworkBannerTone::danger, true, false},
      {false, true, true, nullptr, false, "Finish applying your network selection", NetworkBannerTone::warn, true,
       false},
      {false, true, false, nullptr, true, "Your network selection will apply when Quarn is fully closed and reopened.",
       NetworkBannerTone::info, false, false},
  };
  for (const Case& c : cases) {
    ActivationInputs in;
    in.activating = c.activating;
    in.restartRequired = c.restartRequired;
    in.canRestart = c.canRestart;
    // Skipped for a null pointer, because making a string from one is undefined. The untouched
    // field then stands for no error.
    if (c.error) in.error = c.error;
    in.connected = c.connected;
    const auto v = activationBannerView(in);
    // Asserted so that a row with the wrong outcome stops here, before v is dereferenced or a null
    // title is compared.
    ASSERT_EQ(v.has_value(), c.title != nullptr);
    if (!v) continue;
    SCOPED_TRACE(c.title);
    EXPECT_EQ(v->title, c.title);
    EXPECT_EQ(v->tone, c.tone);
    EXPECT_EQ(v->retry, c.retry);
    EXPECT_EQ(v->retryEnabled, c.retryEnabled);
  }
}

TEST(NetworkRosterCard, SyncAge) {
  // In milliseconds, while the numeric last_sync values below are in seconds: 1'700'000'000 is
  // exactly this moment.
  const std::int64_t now = 1'700'000'000'000;
  // Each unit starts at its full value and rounds down: 59 seconds are still "just now", 60 make 1
  // minute, and 3'599 make 59 minutes. A time in the future also reads "just now". ISO text is
  // accepted too: 22:03:20 is 600 seconds before now, hence 10 minutes. Unreadable text and
  // numbers far beyond any clock fall back to "saved on this device".
  const struct {
    Json lastSync;
    std::string age;
  } cases[] = {
      {Json(1'700'000'000), "updated just now"},
      {Json(1'700'000'100.5), "updated just now"}, // in the future
      {Json(1'700'000'000 - 59), "updated just now"},
      {Json(1'700'000'000 - 60), "updated 1 min ago"},
      {Json(1'700'000'000 - 3'599), "updated 59 min ago"},
      {Json(1'700'000'000 - 3'600 * 5), "updated 5 hr ago"},
      {Json(1'700'000'000 - 86'400), "updated 1 days ago"},
      {Json(1'700'000'000 - 86'400 * 9), "updated 9 days ago"},
      {Json("2023-11-14T22:03:20Z"), "updated 10 min ago"},
      {Json("yesterday"), "saved on this device"},
      {Json(1e300), "saved on this device"},
      {Json(-1e300), "saved on this device"},
  };
  for (const auto& c : cases) EXPECT_EQ(rosterSyncAge(c.lastSync, now), c.age) << c.lastSync.dump();
}

// Leaves is_trusted out of the row, as the roster card checks here turn on the name and the keyset
// only.
Org keyedOrg(const std::string& id, const std::string& name, bool keyset) {
  Json row = {{"org_id", id}, {"display_name", name}, {"created_at", 0}};
  if (keyset) row["identity_file_path"] = "/keys/" + id;
  return Org::fromMap(row);
}

TEST(NetworkRosterCard, ModesAndStatusRules) {
  const std::int64_t now = 1'700'000'000'000;
  // Starts from fresh inputs on each call, always connected and at a fixed time, so a check
  // differs from the next only in the arguments it passes.
  auto view = [&](Json roster, std::optional<Org> o, bool syncing = false, bool loaded = true) {
    RosterCardInputs in;
    in.roster = std::move(roster);
    in.org = std::move(o);
    in.orgsLoaded = loaded;
    in.connected = true;
    in.syncing = syncing;
    in.nowMs = now;
    return rosterCardView(in);
  };
  // Nothing until the saved networks loaded, then the entry actions.
  EXPECT_EQ(view(Json::object(), std::nullopt, false, false).mode, RosterCardView::Mode::hidden);
  EXPECT_EQ(view(Json::object(), std::nullopt).mode, RosterCardView::Mode::entryActions);

  // A healthy roster for network "aa" that has not synced yet. The cases below change only the
  // keys they are about.
  const Json base = {{"network_hash", "aa"}, {"configured", true}, {"enabled", true}, {"state", "ready"}};
  // Copies base and then overwrites or adds the given keys. With {"state", "paused"}, for example,
  // the hash, configured and enabled stay as they were, and base itself is unchanged for the next
  // call.
  auto with = [&](Json extra) {
    Json r = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
  };
  // The rows with two conditions show which one wins: not configured beats an error, and paused
  // beats an error. Preparing beats the syncing flag. A state of "syncing" matters only before the
  // first sync; with a last_sync it reads "Up to date", unless the syncing flag is set. A
  // last_sync of 0 or an empty text means never synced, while "soon" counts as synced with an
  // unreadable age. A member count that is not a number reads 0.
  const struct {
    Json roster;
    bool syncing;
    std::string line;
  } cases[] = {
      {with({{"configured", false}, {"error", "rate_limited"}}), false,
       "Contact service is not configured. Open Network settings to connect it."},
      {with({{"enabled", false}}), false, "Contact sync is off. Review this network\u2019s credentials and sync settings."},
      {with({{"state", "paused"}, {"error", "x"}}), false,
       "Contact-book sync is paused while messaging is paused. Your saved network contacts are kept."},
      {with({{"error", "some_new_code"}}), false, "Sync unavailable. Your saved network contacts are kept."},
      {with({{"error", "directory_capacity"}, {"managed", true}}), false,
       "This network or gateway is at capacity. Ask the owner to review its capacity in Your networks. Your saved "
       "contacts are kept."},
      {with({{"state", "provisioning"}}), true, "Preparing your network\u2026"},
      {with({{"state", "syncing"}}), false, "Syncing registered members\u2026"},
      {with({{"state", "syncing"}, {"last_sync", 1'700'000'000 - 120}, {"member_count", 1}}), false,
       "Up to date \u00b7 1 member \u00b7 updated 2 min ago"},
      {with({{"last_sync", 1'700'000'000 - 120}, {"member_count", 3}}), true, "Syncing registered members\u2026"},
      {with({{"last_sync", 1'700'000'000}, {"member_count", 0}}), false,
       "Up to date \u00b7 0 members \u00b7 updated just now"},
      {with({{"last_sync", "soon"}, {"member_count", "many"}}), false,
       "Up to date \u00b7 0 members \u00b7 saved on this device"},
      {with({{"last_sync", 0}}), false, "Connecting automatically. Offline members stay in your contact book."},
      {with({{"last_sync", ""}}), false, "Connecting automatically. Offline members stay in your contact book."},
  };
  for (const auto& c : cases) {
    const RosterCardView v = view(c.roster, keyedOrg("aa", "Ridge", true), c.syncing);
    // "(none)" stands in for a missing line, so that case fails as a plain text difference.
    EXPECT_EQ(v.statusLine.value_or("(none)"), c.line) << c.roster.dump();
  }

  // A removal pending without a network: its own title and line only.
  RosterCardView pending = view({{"pending_leaves", 2}}, std::nullopt);
  EXPECT_EQ(pending.mode, RosterCardView::Mode::card);
  EXPECT_EQ(pending.title, "Network removal pending");
  EXPECT_FALSE(pending.statusLine);
  EXPECT_EQ(pending.pendingLine.value_or(""),
            "2 remote roster removals are pending. Waiting for reconnection and service confirmation.");
  // The empty display name makes the title fall back to "Network contacts". The one pending
  // removal is also unresolved, which switches the line from waiting to saying that cleanup cannot
  // finish by itself.
  RosterCardView unresolved = view(with({{"pending_leaves", 1}, {"unresolved_pending_leaves", 1}}), keyedOrg("aa", "", false));
  EXPECT_EQ(unresolved.title, "Network contacts");
  EXPECT_EQ(unresolved.pendingLine.value_or(""),
            "Remote roster removal is pending. Automatic cleanup cannot finish without the original device identity "
            "and roster service. Remote deletion is not confirmed.");

  // Invite: absent without a keyset, disabled while a managed network is not share-ready.
  EXPECT_FALSE(view(base, keyedOrg("aa", "Ridge", false)).inviteShown);
  // A keyset alone makes the button visible. For a managed network share_ready then decides
  // whether it can be pressed.
  RosterCardView notReady = view(with({{"managed", true}, {"share_ready", false}}), keyedOrg("aa", "Ridge", true));
  EXPECT_TRUE(notReady.inviteShown);
  EXPECT_FALSE(notReady.inviteEnabled);
  EXPECT_TRUE(view(with({{"managed", true}, {"share_ready", true}}), keyedOrg("aa", "Ridge", true)).inviteEnabled);
  // "Sync now" follows the sync rules.
  EXPECT_TRUE(view(base, keyedOrg("aa", "Ridge", true)).syncEnabled);
  // Two separate reasons to block a sync: the roster is paused, or a sync is already running.
  EXPECT_FALSE(view(with({{"state", "paused"}}), keyedOrg("aa", "Ridge", true)).syncEnabled);
  EXPECT_FALSE(view(base, keyedOrg("aa", "Ridge", true), true).syncEnabled);
}

} // namespace
} // namespace quarn
