/*
 * Decides the text, icons and buttons of the activation banner and the network roster card. The
 * two `of` functions copy what is needed out of the provider, and the view functions then work
 * from those copies alone. The roster stays JSON and is read through helpers that give a default
 * for missing or mistyped fields. The current time comes in as an argument, so the same inputs
 * give the same view.
 */
#include "lib/screens/networks/logic/network_json.hpp"
#include "lib/screens/networks/logic/network_status.hpp"

#include <cmath>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/network_error_copy.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {
namespace {

using network_json::field;
using network_json::isTrue;
using network_json::textOf;

// Milliseconds since the epoch of a last-sync value, when it can be read.
std::optional<std::int64_t> syncMillis(const Json& lastSync) {
  // A number counts seconds and may have a fraction: 1700000000.5 becomes 1700000000500
  // milliseconds.
  if (lastSync.is_number()) {
    const double secs = lastSync.get<double>();
    const double ms = secs * 1000.0;
    // Outside what a date-time can hold reads as not readable.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return std::nullopt;
    // The bound above also keeps this cast within 64 bits; converting a double beyond that range
    // is undefined.
    return static_cast<std::int64_t>(std::trunc(ms));
  }
  if (lastSync.is_string()) {
    auto parsed = parseIso8601(lastSync.get<std::string>());
    if (!parsed) return std::nullopt;
    return parsed->millisSinceEpoch();
  }
  return std::nullopt;
}

} // namespace

ActivationInputs ActivationInputs::of(const QuarnProvider& store) {
  // These values are matched to the fields of ActivationInputs by position. Three bools stand in a
  // row, so swapping two would still compile.
  return {store.activatingNetwork(), store.activationRestartRequired(), store.activationCanRestart(),
          store.activationError(), store.connectionState() == WsConnectionState::connected};
}

// The first match wins: activating, then an error, then a possible restart, then the advice to
// reopen. `canRestart` alone raises no banner; it only picks the text and the retry once another
// reason has.
std::optional<ActivationBannerView> activationBannerView(const ActivationInputs& in) {
  if (!in.activating && !in.restartRequired && !in.error) return std::nullopt;
  ActivationBannerView v;
  if (in.activating) {
    v = {NetworkBannerTone::info, "sync", "Connecting your network\u2026"};
  } else if (in.error) {
    v = {NetworkBannerTone::danger, "error", *in.error};
  } else if (in.canRestart) {
    v = {NetworkBannerTone::warn, "info", "Finish applying your network selection"};
  } else {
    v = {NetworkBannerTone::info, "info",
         "Your network selection will apply when Quarn is fully closed and reopened."};
  }
  // An error offers a retry even when `canRestart` is false, but nothing does while activation is
  // running. Without a connection the button is shown and cannot be pressed.
  v.retry = !in.activating && (in.canRestart || in.error);
  v.retryEnabled = v.retry && in.connected;
  return v;
}

// A fraction is cut, so 2.9 gives 2. Negative values come back as they are, which is why callers
// compare with `<= 0` or `< 1` and not with zero alone.
std::int64_t rosterCount(const Json& roster, const char* key) {
  const Json* v = field(roster, key);
  if (!v || !v->is_number()) return 0;
  if (v->is_number_integer()) {
    // Unsigned values need their own path: one above INT64_MAX would turn negative in the cast, so
    // it reads as 0.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
  }
  const double d = v->get<double>();
  // The limit 9e18 lies just below the largest 64-bit signed value, about 9.22e18, so the cast
  // that follows stays in range.
  if (!std::isfinite(d) || std::fabs(d) > 9e18) return 0;
  return static_cast<std::int64_t>(std::trunc(d));
}

// Zero and negative numbers mean not synced. A non-empty string counts as synced even if it cannot
// be parsed; rosterSyncAge then answers "saved on this device".
bool rosterHasSynced(const Json* lastSync) {
  if (!lastSync) return false;
  if (lastSync->is_number()) return lastSync->get<double>() > 0;
  if (lastSync->is_string()) return !lastSync->get<std::string>().empty();
  return false;
}

std::string rosterSyncAge(const Json& lastSync, std::int64_t nowMs) {
  const auto then = syncMillis(lastSync);
  if (!then) return "saved on this device";
  const std::int64_t diff = nowMs - *then;
  // A sync time ahead of the local clock gives a negative difference and also ends here. Further
  // down, division rounds down: 5,400,000 ms is 90 minutes and reads "1 hr ago".
  if (diff < 60'000) return "updated just now";
  if (diff < 3'600'000) return "updated " + std::to_string(diff / 60'000) + " min ago";
  if (diff < 86'400'000) return "updated " + std::to_string(diff / 3'600'000) + " hr ago";
  return "updated " + std::to_string(diff / 86'400'000) + " days ago";
}

std::string rosterPendingLine(std::int64_t pending, std::int64_t unresolved) {
  std::string line = pending == 1 ? "Remote roster removal is" : std::to_string(pending) + " remote roster removals are";
  line += " pending. ";
  line += unresolved < 1 ? "Waiting for reconnection and service confirmation."
                         : "Automatic cleanup cannot finish without the original device identity and roster service. "
                           "Remote deletion is not confirmed.";
  return line;
}

RosterCardInputs RosterCardInputs::of(const QuarnProvider& store, bool syncing, std::int64_t nowMs) {
  RosterCardInputs in;
  // Anything but an object is replaced by an empty one, so later lookups find no fields instead of
  // meeting another JSON type.
  in.roster = store.networkRoster().is_object() ? store.networkRoster() : Json::object();
  const auto hash = textOf(in.roster, "network_hash");
  // A hash in the roster settles the choice. If the store has no network for it, `org` stays empty
  // and does not fall back to the selected network, whose name would then head another network's
  // roster.
  const Org* org = hash ? store.orgForHash(*hash) : store.primaryPublisher();
  if (org) in.org = *org;
  in.orgsLoaded = store.orgsLoaded();
  // These are the same three conditions under which activationBannerView returns a banner, so the
  // two must change together.
  in.activationShown = store.activatingNetwork() || store.activationRestartRequired() || store.activationError();
  in.connected = store.connectionState() == WsConnectionState::connected;
  in.syncing = syncing;
  in.nowMs = nowMs;
  return in;
}

RosterCardView rosterCardView(const RosterCardInputs& in) {
  RosterCardView v;
  const Json& r = in.roster;
  const auto hash = textOf(r, "network_hash");
  v.org = in.org;
  // A hash alone is enough. The title then reads "Network contacts", and no invitation is offered
  // because there is no keyset to check.
  v.hasNetwork = in.org || hash;
  v.activationShown = in.activationShown;
  const std::int64_t pending = rosterCount(r, "pending_leaves");
  const std::int64_t unresolved = rosterCount(r, "unresolved_pending_leaves");
  const std::string state = textOf(r, "state").value_or("");
  const bool configured = isTrue(r, "configured");
  const bool enabled = isTrue(r, "enabled");
  const bool managed = isTrue(r, "managed");
  const bool stateSyncing = state == "starting" || state == "syncing" || state == "provisioning";
  v.syncEnabled = configured && enabled && !in.syncing && !stateSyncing && state != "paused" && in.connected;

  // Pending removals keep the card visible even without a network. Otherwise the entry actions
  // wait for `orgsLoaded`, since before that a missing network may only mean it has not been read
  // yet.
  if (!v.hasNetwork && pending <= 0) {
    v.mode = in.orgsLoaded ? RosterCardView::Mode::entryActions : RosterCardView::Mode::hidden;
    return v;
  }
  v.mode = RosterCardView::Mode::card;
  v.icon = v.hasNetwork ? "contacts" : "sync_problem";
  if (v.hasNetwork) {
    v.title = (in.org && !in.org->displayName.empty() ? in.org->displayName : std::string("Network")) + " contacts";
  } else {
    v.title = "Network removal pending";
  }
  v.inviteShown = in.org && in.org->hasKeyset();
  // A managed network must also report `share_ready`; until then the invitation is shown but
  // disabled.
  v.inviteEnabled = v.inviteShown && (!managed || isTrue(r, "share_ready"));
  if (pending > 0) v.pendingLine = rosterPendingLine(pending, unresolved);
  if (!v.hasNetwork) return v;

  const Json* lastSync = field(r, "last_sync");
  const bool synced = rosterHasSynced(lastSync);
  // The order of this chain is the priority of the messages. A roster that is switched off and
  // also carries an error shows only that sync is off.
  if (!configured) {
    v.statusLine = "Contact service is not configured. Open Network settings to connect it.";
  } else if (!enabled) {
    v.statusLine = "Contact sync is off. Review this network\u2019s credentials and sync settings.";
  } else if (state == "paused") {
    v.statusLine = "Contact-book sync is paused while messaging is paused. Your saved network contacts are kept.";
  } else if (const Json* error = field(r, "error"); error && !error->is_null()) {
    v.statusLine = networkErrorMessage(*error, managed, "Sync unavailable. Your saved network contacts are kept.");
  } else if (state == "provisioning") {
    // The user's own sync always shows progress. A sync reported only by `state` does so just
    // until the first success; after that the line keeps the member count and age.
    v.statusLine = "Preparing your network\u2026";
  } else if ((in.syncing || stateSyncing) && (in.syncing || !synced)) {
    v.statusLine = "Syncing registered members\u2026";
  } else if (synced) {
    const std::int64_t members = rosterCount(r, "member_count");
    // `lastSync` cannot be null here, because rosterHasSynced returns false for a null pointer.
    v.statusLine = "Up to date \u00b7 " + (members == 1 ? std::string("1 member") : std::to_string(members) + " members") +
                   " \u00b7 " + rosterSyncAge(*lastSync, in.nowMs);
  } else {
    v.statusLine = "Connecting automatically. Offline members stay in your contact book.";
  }
  return v;
}

} // namespace quarn
