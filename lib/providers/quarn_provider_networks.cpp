// Private networks: the saved networks and the network settings, the
// activation of the selected network (with its settling chase and the wait
// for a restarted back end), the roster, and the inbound-trust settings.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::textOrNone;

namespace {

// A chase started with 8 re-checks waits at least 8 x 1.5 s = 12 s in all, plus the time each
// reply takes.
constexpr std::int64_t kSettlingRecheckMs = 1'500;
constexpr std::int64_t kRestartDeadlineMs = 45'000;
constexpr std::int64_t kRestartPollMs = 750;

constexpr const char* kCheckFailed = "Could not check network activation. Try again.";
constexpr const char* kRestartFailed = "Could not restart networking. Try again.";
constexpr const char* kReconnectSlow = "Networking is taking longer to reconnect. Try again.";
constexpr const char* kFinishFailed = "Could not finish connecting your network. Try again.";
constexpr const char* kUnreachable = "Could not reach Quarn. Your pending operation will resume after reconnection.";

// An activation step that failed with the sentence to show.
struct ActivationFailure {
  // The type does not derive from std::exception, so the general handler in
  // activateSelectedNetwork cannot swallow it and replace this sentence with the generic one.
  std::string sentence;
};

// The "error" text wins over "code": a reply holding only the code "busy" to list_orgs reads
// "list_orgs: busy", and one with neither reads "list_orgs: refused".
std::string refusalText(const char* request, const Json& reply) {
  auto why = anyText(reply, "error");
  if (!why) why = anyText(reply, "code");
  return std::string(request) + ": " + why.value_or("refused");
}

} // namespace

// ---------------------------------------------------------------- saved networks

Task<void> QuarnProvider::loadOrgs() {
  // Held by the coroutine itself, so it can be read after a wait even when the provider is gone.
  // Each resumption has to test it before touching a member.
  auto disposed = _disposed;
  auto listRequest = _send("list_orgs");
  auto configRequest = _send("get_reticulum_config");
  // Both requests are started before the first wait, so neither holds up the other.
  auto list = startShared(std::move(listRequest));
  auto config = startShared(std::move(configRequest));
  std::optional<std::string> failure;
  Json orgsReply;
  Json configReply;
  try {
    orgsReply = co_await list;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  try {
    configReply = co_await config;
  } catch (const std::exception& e) {
    // The second reply is awaited even when the first request threw, and the first failure is the
    // one reported.
    if (!failure) failure = e.what();
  }
  if (*disposed) co_return;

  if (!failure) {
    try {
      // Read every row before changing anything: one bad row fails the
      // whole load and leaves the list as it was.
      std::vector<std::string> refusals;
      // Empty optional means the list was refused and orgs_ stays; an engaged but empty vector
      // means there are no saved networks and orgs_ is cleared.
      std::optional<std::vector<Org>> orgs;
      if (eventIs(orgsReply, "error")) {
        refusals.push_back(refusalText("list_orgs", orgsReply));
      } else {
        orgs.emplace();
        for (const Json& row : _mapList(json::find(orgsReply, "orgs"))) orgs->push_back(Org::fromMap(row));
      }
      if (orgs) orgs_ = std::move(*orgs);
      if (eventIs(configReply, "error")) {
        refusals.push_back(refusalText("get_reticulum_config", configReply));
        // A refused configuration makes both settings unknown rather than false. The identity hash
        // and the stamp cost keep their last values.
        _strictMode.reset();
        _requireStamps.reset();
      } else {
        networkIdentityHash_ = textOrNone(configReply, "network_identity_hash");
        _strictMode = json::isTrue(configReply, "strict_mode");
        _requireStamps = json::isTrue(configReply, "require_stamps");
        inboundStampCost_ = _clampStampCost(json::find(configReply, "inbound_stamp_cost"));
      }
      if (refusals.empty()) {
        orgsError_.reset();
      } else {
        // One request may be refused while the other's data has already been stored. Two refusals
        // are joined as "list_orgs: busy; get_reticulum_config: refused".
        std::string joined;
        for (const auto& r : refusals) joined += (joined.empty() ? "" : "; ") + r;
        orgsError_ = joined;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) {
    orgsError_ = *failure;
    _strictMode.reset();
    _requireStamps.reset();
  }
  // Set after a failure too: it says that a load has ended, and orgsError_ says whether it went
  // well.
  orgsLoaded_ = true;
  notifyListeners();
}

// Turns a cost of any JSON type into one from 8 to 16. A missing or unreadable value gives 10,
// while a readable one is pulled to the nearer bound: 20 becomes 16, "3" becomes 8 and "12" stays
// 12.
std::int64_t QuarnProvider::_clampStampCost(const Json* value) {
  std::optional<std::int64_t> cost;
  if (value && value->is_number_integer()) {
    cost = value->get<std::int64_t>();
  } else if (value) {
    const std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    try {
      std::size_t used = 0;
      const long long parsed = std::stoll(text, &used);
      // The whole text must be a number. "12x" is refused, and so is the fraction 12.0, whose dump
      // "12.0" stops the parse at the point; both end as 10. A JSON null dumps as "null", makes
      // stoll throw and ends the same way.
      if (used == text.size()) cost = parsed;
    } catch (...) {
    }
  }
  if (!cost) return 10;
  return std::clamp<std::int64_t>(*cost, 8, 16);
}

// The pointer goes into orgs_ and dies when loadOrgs replaces that vector, so it must not be kept
// across a wait.
const Org* QuarnProvider::orgForHash(const std::string& hash) const {
  for (const Org& org : orgs_) {
    if (provider::sameHash(org.orgId, hash)) return &org;
  }
  return nullptr;
}

const Org* QuarnProvider::primaryPublisher() const {
  if (!networkIdentityHash_ || networkIdentityHash_->empty()) return nullptr;
  return orgForHash(*networkIdentityHash_);
}

bool QuarnProvider::primaryPublisherKeysetPresent() const {
  // The publisher was found by the network identity the back end runs
  // with; its credentials are on this device when the saved network holds
  // its identity file.
  const Org* publisher = primaryPublisher();
  // Without a known publisher there is no keyset to miss, so the answer is true.
  return !publisher || publisher->hasKeyset();
}

Task<bool> QuarnProvider::setOrgTrusted(std::string orgId, bool trusted) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["org_id"] = orgId;
    payload["trusted"] = trusted;
    auto request = _send("set_org_trusted", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return false;
  }
  // The local rows change only once the back end has confirmed. False therefore covers a failed
  // request, any other reply and a disposed provider alike.
  if (*disposed || !eventIs(reply, "org_trust_set")) co_return false;
  for (Org& org : orgs_) {
    if (org.orgId == orgId) org = org.withTrusted(trusted);
  }
  notifyListeners();
  co_return true;
}

bool QuarnProvider::hasAnyTrustedOrg() const {
  return std::any_of(orgs_.begin(), orgs_.end(), [](const Org& o) { return o.trusted; });
}

// ---------------------------------------------------------------- activation

Task<bool> QuarnProvider::fetchNetworkActivation(int settlingRechecksLeft) {
  // True means that a complete answer was stored, not that activation is finished. The argument is
  // the number of timed re-checks that may still follow while interfaces settle.
  auto disposed = _disposed;
  Json reply;
  bool failed = false;
  try {
    auto request = _send("get_network_activation");
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    failed = true;
  }
  if (*disposed) co_return false;
  const Json* required = json::find(reply, "restart_required");
  const Json* canRestart = json::find(reply, "can_restart");
  // Both flags must be real booleans before anything is stored, so a malformed reply leaves the
  // previous activation state whole. It still uses up one re-check if a chase is running.
  if (failed || !eventIs(reply, "network_activation") || !required || !required->is_boolean() || !canRestart ||
      !canRestart->is_boolean()) {
    _continueSettlingChase(settlingRechecksLeft);
    co_return false;
  }
  activationRestartRequired_ = required->get<bool>();
  activationCanRestart_ = canRestart->get<bool>();
  pendingSettings_ = _mapList(json::find(reply, "pending_settings"));
  interfacesPending_ = _mapList(json::find(reply, "interfaces_pending"));
  interfacesSettling_ = json::isTrue(reply, "interfaces_settling");
  // Overlapping fetches share this one timer; cancelling first keeps a second chase from running
  // beside the new one.
  _settlingTimer.cancel();
  // Called with 8, this schedules a fetch with 7, and so on down to 0, which schedules nothing
  // more. A good answer at 0 that still reports settling leaves the flag set.
  if (interfacesSettling_ && settlingRechecksLeft > 0) _scheduleSettlingRecheck(settlingRechecksLeft - 1);
  notifyListeners();
  co_return true;
}

// Carries the chase past a failed fetch. It acts only if the last good answer said interfaces were
// settling; otherwise a failure starts no timer.
void QuarnProvider::_continueSettlingChase(int rechecksLeft) {
  if (!interfacesSettling_ || *_disposed) return;
  _settlingTimer.cancel();
  if (rechecksLeft < 1) {
    // Failures used up the budget: stop showing interfaces as settling.
    interfacesSettling_ = false;
    notifyListeners();
    return;
  }
  _scheduleSettlingRecheck(rechecksLeft - 1);
}

void QuarnProvider::_scheduleSettlingRecheck(int rechecksLeft) {
  auto disposed = _disposed;
  _settlingTimer = Timer::oneShot(
      kSettlingRecheckMs,
      [this, disposed, rechecksLeft] {
        // The callback holds a bare this, so the shared flag has to be tested before the fetch
        // uses the provider.
        if (*disposed) return;
        spawn(fetchNetworkActivation(rechecksLeft), "settling re-check");
      },
      *_clock);
}

Task<void> QuarnProvider::activateSelectedNetwork() {
  // A second call during an activation returns at once, without waiting for the first or reporting
  // its outcome. The flag is set before the first wait, so no other call can slip in between.
  if (activatingNetwork_) co_return;
  auto disposed = _disposed;
  activatingNetwork_ = true;
  activationError_.reset();
  notifyListeners();

  std::optional<std::string> failure;
  try {
    auto load = loadOrgs();
    co_await std::move(load);
    if (*disposed) co_return;
    auto check = fetchNetworkActivation(8);
    const bool usable = co_await std::move(check);
    if (*disposed) co_return;
    if (!usable) throw ActivationFailure{kCheckFailed};

    // When no restart is needed, or the back end cannot do one, activation ends here without an
    // error; activationRestartRequired_ keeps telling the two apart.
    if (activationRestartRequired_ && activationCanRestart_) {
      // Read before the request goes out, because the back end's announcement may arrive while the
      // answer is awaited. With 3 here, still 3 afterwards and no answer, the restart counts as
      // failed; with 4 it counts as under way.
      const std::int64_t restartsBefore = backendRestartGeneration_;
      auto restart = restartBackend();
      const BackendRestartOutcome outcome = co_await std::move(restart);
      if (*disposed) co_return;

      bool awaitReturn = false;
      switch (outcome.kind) {
      case BackendRestartKind::pending:
        activationRestartRequired_ = true;
        throw ActivationFailure{outcome.message};
      case BackendRestartKind::failed:
        throw ActivationFailure{outcome.message};
      case BackendRestartKind::applied: {
        auto again = fetchNetworkActivation(8);
        const bool ok = co_await std::move(again);
        if (*disposed) co_return;
        if (!ok) throw ActivationFailure{kCheckFailed};
        // The settings were applied without a restart, so the fresh check must agree; if it still
        // asks for one, the outcome's own message is shown.
        if (activationRestartRequired_) throw ActivationFailure{outcome.message};
        break;
      }
      case BackendRestartKind::restarted:
        // Without an answer, only the back end's own announcement tells
        // that a restart is really under way.
        if (!outcome.answered && backendRestartGeneration_ == restartsBefore) {
          throw ActivationFailure{kRestartFailed};
        }
        awaitReturn = true;
        break;
      }

      if (awaitReturn) {
        // Measured on the monotonic clock, so a change of the system time neither shortens nor
        // stretches the wait.
        const std::int64_t deadline = _clock->monotonicMs() + kRestartDeadlineMs;
        while (true) {
          // Tested only at the start of a round: a poll begun just before the deadline may answer
          // after it and still succeed.
          if (_clock->monotonicMs() > deadline) throw ActivationFailure{kReconnectSlow};
          co_await delay(kRestartPollMs, *_clock);
          if (*disposed) co_return;
          // Going round again while disconnected costs no request, yet the deadline still applies.
          if (connectionState_ != WsConnectionState::connected) continue;
          auto poll = fetchNetworkActivation(8);
          const bool ok = co_await std::move(poll);
          if (*disposed) co_return;
          // An answer alone is not enough, since the old process may reply before it goes down;
          // the restart must also no longer be required.
          if (ok && !activationRestartRequired_) break;
        }
      }

      // The first load described the back end before its restart, so the networks, settings and
      // roster are read again. These two calls report failures through orgsError_ or their result,
      // so they do not turn the activation into a failure.
      auto reload = loadOrgs();
      co_await std::move(reload);
      if (*disposed) co_return;
      auto roster = fetchNetworkRosterStatus();
      co_await std::move(roster);
      if (*disposed) co_return;
    }
  } catch (const ActivationFailure& f) {
    failure = f.sentence;
  } catch (const std::exception&) {
    failure = kFinishFailed;
  }
  if (*disposed) co_return;
  if (failure) activationError_ = *failure;
  // Reached on success and failure alike, which lets the user try again.
  activatingNetwork_ = false;
  notifyListeners();
}

// ---------------------------------------------------------------- roster

Task<bool> QuarnProvider::fetchNetworkRosterStatus() {
  auto disposed = _disposed;
  Json reply;
  try {
    auto request = _send("get_network_roster_status");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchNetworkRosterStatus error: ") + e.what());
    co_return false;
  }
  if (*disposed) co_return false;
  const Json* roster = json::find(reply, "roster");
  if (roster) _applyNetworkRoster(*roster);
  // True needs a roster object in the reply, changed or not; a roster of another type is neither
  // stored nor counted.
  co_return roster && roster->is_object();
}

Task<bool> QuarnProvider::syncNetworkRoster() {
  auto disposed = _disposed;
  Json reply;
  try {
    auto request = _send("sync_network_roster");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("syncNetworkRoster error: ") + e.what());
    co_return false;
  }
  if (*disposed) co_return false;
  if (const Json* roster = json::find(reply, "roster")) _applyNetworkRoster(*roster);
  // Success is judged by the event alone. A roster sent with another event is still applied,
  // although the result is then false.
  co_return eventIs(reply, "network_roster_sync");
}

void QuarnProvider::_applyNetworkRoster(const Json& value) {
  // An unchanged roster wakes no listener, so repeated fetches do not redraw screens.
  if (!value.is_object() || _sameRoster(value, networkRoster_)) return;
  networkRoster_ = value;
  notifyListeners();
}

// Compares by content. Object keys may come in any order, while array order counts: [1,2] differs
// from [2,1]. With equal sizes, finding each key of one object in the other is enough to prove the
// key sets equal.
bool QuarnProvider::_sameRoster(const Json& a, const Json& b) {
  if (&a == &b) return true;
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !_sameRoster(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!_sameRoster(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

bool QuarnProvider::networkRosterEnabled() const { return json::isTrue(networkRoster_, "enabled"); }

bool QuarnProvider::networkRosterConfigured() const { return json::isTrue(networkRoster_, "configured"); }

// The roster's top-level fields decide for the network they name; other networks are looked up in
// "networks". Unknown and unmanaged networks count as ready. A managed entry is ready only in
// state "active" or "empty", and not when its "management" object is missing.
bool QuarnProvider::networkShareReady(const std::string& networkHash) const {
  const Json& roster = networkRoster_;
  if (textOrNone(roster, "network_hash") == networkHash) {
    return !json::isTrue(roster, "managed") || json::isTrue(roster, "share_ready");
  }
  const Json* networks = json::find(roster, "networks");
  if (!networks || !networks->is_array()) return true;
  for (const Json& entry : *networks) {
    if (!entry.is_object() || textOrNone(entry, "network_hash") != networkHash) continue;
    if (!json::isTrue(entry, "managed")) return true;
    const Json* management = json::find(entry, "management");
    if (!management || !management->is_object()) return false;
    const auto state = textOrNone(*management, "state");
    return state == "active" || state == "empty";
  }
  return true;
}

void QuarnProvider::recordNetworkCreation(const std::string& networkHash, bool shareReady) {
  // Works on a copy, so _applyNetworkRoster can compare it with the held roster and notify. Fields
  // not set below, such as "networks", carry over, while the error, last sync and member count of
  // the previous network are cleared.
  Json roster = networkRoster_.is_object() ? networkRoster_ : Json::object();
  roster["network_hash"] = networkHash;
  roster["managed"] = true;
  roster["share_ready"] = shareReady;
  roster["state"] = shareReady ? "ready" : "provisioning";
  roster["error"] = nullptr;
  roster["last_sync"] = nullptr;
  roster["member_count"] = 0;
  _applyNetworkRoster(roster);
}

// An empty result means success; otherwise it is the sentence to show.
Task<std::optional<std::string>> QuarnProvider::networkAction(std::string name, std::string networkHash, Json extra) {
  auto disposed = _disposed;
  Json payload = Json::object();
  payload["network_hash"] = networkHash;
  if (extra.is_object()) {
    // Copied after network_hash, so a key in extra replaces one already in the payload.
    for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = it.value();
  }
  Json reply;
  try {
    auto request = _send(std::move(name), std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::string(kUnreachable);
  }
  // Tested before disposal, so the caller still learns of a refusal. Any event other than "error"
  // counts as success.
  if (eventIs(reply, "error")) co_return anyText(reply, "error").value_or("Network action failed");
  if (*disposed) co_return std::nullopt;
  if (const Json* roster = json::find(reply, "roster")) _applyNetworkRoster(*roster);
  // The action has already succeeded, so a failed refresh does not change the result.
  auto refresh = fetchNetworkRosterStatus();
  co_await std::move(refresh);
  co_return std::nullopt;
}

Task<Json> QuarnProvider::discoverOwnedNetworks(std::optional<std::string> cursor, bool retired) {
  auto disposed = _disposed;
  Json payload = Json::object();
  payload["retired"] = retired;
  if (cursor) payload["after"] = *cursor;
  // No try here: a failed request throws to the caller, and an "error" reply is handed back as it
  // came.
  auto request = _send("discover_owned_networks", std::move(payload));
  Json reply = co_await std::move(request);
  if (*disposed) co_return reply;
  if (const Json* roster = json::find(reply, "roster")) _applyNetworkRoster(*roster);
  co_return reply;
}

// ---------------------------------------------------------------- inbound trust

Task<bool> QuarnProvider::setStrictMode(bool enabled) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["enabled"] = enabled;
    auto request = _send("set_strict_mode", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return false;
  }
  if (*disposed || !eventIs(reply, "strict_mode_set")) co_return false;
  // Taken from the argument, since the confirming event is all that is read from the reply.
  _strictMode = enabled;
  notifyListeners();
  co_return true;
}

Task<bool> QuarnProvider::setStampPolicy(std::optional<bool> enabled, std::optional<std::int64_t> cost) {
  if (!enabled && !cost) co_return false;
  auto disposed = _disposed;
  // Queued at once, so updates reach the back end in call order whatever
  // became of the one before.
  auto step = _stampPolicyChain.run([this, disposed, enabled, cost]() -> Task<bool> {
    // Tested when the update's turn comes, as the provider may go while it waits in the queue. The
    // lambda only returns a task and is no coroutine itself, so the started work does not depend
    // on its captures staying alive.
    if (*disposed) return _answer(false);
    return _sendStampPolicy(enabled, cost);
  });
  co_return co_await std::move(step);
}

Task<bool> QuarnProvider::_sendStampPolicy(std::optional<bool> enabled, std::optional<std::int64_t> cost) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    if (enabled) payload["enabled"] = *enabled;
    if (cost) payload["cost"] = *cost;
    auto request = _send("set_stamp_policy", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception&) {
    co_return false;
  }
  if (*disposed || !eventIs(reply, "stamp_policy_set")) co_return false;
  const Json* appliedEnabled = json::find(reply, "enabled");
  // Checked before either setting is stored, so a malformed reply changes neither.
  if (appliedEnabled && !appliedEnabled->is_boolean()) co_return false;
  if (appliedEnabled) {
    // What the back end says it applied wins over what was asked for; the request fills in only
    // when the reply leaves the field out.
    _requireStamps = appliedEnabled->get<bool>();
  } else if (enabled) {
    _requireStamps = *enabled;
  }
  if (const Json* appliedCost = json::find(reply, "cost")) {
    inboundStampCost_ = _clampStampCost(appliedCost);
  } else if (cost) {
    // Wrapped as JSON to pass through the same limits as a reply: a requested 20 is kept as 16.
    const Json given = *cost;
    inboundStampCost_ = _clampStampCost(&given);
  } else {
    inboundStampCost_ = _clampStampCost(nullptr);
  }
  notifyListeners();
  co_return true;
}

} // namespace quarn
