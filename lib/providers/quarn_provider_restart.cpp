// Acting on the back end as a whole: restarting its networking, the graceful
// shutdown asked by the supervisor, settling a restored database key after
// every connection, and the local clean-up after a profile deletion.
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventOf;

namespace {
constexpr const char* kRestarting = "Restarting Quarn networking\u2026";
} // namespace

// A std::exception from the request becomes an outcome with answered false, not an error for the
// caller; otherwise the reply's event picks the kind, and an event not known here counts as
// failed.
Task<BackendRestartOutcome> QuarnProvider::restartBackend() {
  Json reply;
  bool answered = true;
  try {
    auto request = _send("restart_backend");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("restart_backend did not answer: ") + e.what());
    answered = false;
  }

  BackendRestartOutcome outcome;
  outcome.answered = answered;
  if (!answered) {
    // The back end may be restarting already.
    outcome.kind = BackendRestartKind::restarted;
    outcome.message = kRestarting;
    co_return outcome;
  }
  const std::string_view event = eventOf(reply);
  if (event == "restart_unavailable") {
    outcome.note = provider::textOrNone(reply, "note");
    outcome.pendingSettings = _mapList(json::find(reply, "pending_settings"));
    outcome.skipped = _mapList(json::find(reply, "skipped"));
    outcome.partial = json::isTrue(reply, "partial");
    const Json* required = json::find(reply, "restart_required");
    // Only an explicit false lifts the need for a restart: a missing key, null or the text "false"
    // leaves it true.
    outcome.restartRequired = !(required && required->is_boolean() && !required->get<bool>());
    // With restart_required false and partial true the kind is pending; with both false it is
    // applied; with restart_required missing it is pending whatever partial says.
    outcome.kind = (outcome.restartRequired || outcome.partial) ? BackendRestartKind::pending
                                                                 : BackendRestartKind::applied;
    outcome.message = anyText(reply, "error")
                          .value_or(outcome.note.value_or("Quarn applied what it could without a restart."));
  } else if (event == "backend_restarting") {
    outcome.kind = BackendRestartKind::restarted;
    outcome.message = kRestarting;
  } else {
    outcome.kind = BackendRestartKind::failed;
    outcome.message = anyText(reply, "error").value_or("Could not restart networking. Try again.");
  }
  co_return outcome;
}

Task<std::string> QuarnProvider::restartNetworking() {
  // The flag is shared with the store, and this copy outlives it: after the wait it tells whether
  // members may still be touched. The message is local, so it is returned either way.
  auto disposed = _disposed;
  auto restart = restartBackend();
  BackendRestartOutcome outcome = co_await std::move(restart);
  if (*disposed) co_return outcome.message;
  auto activation = fetchNetworkActivation(8);
  co_await std::move(activation);
  co_return outcome.message;
}

// False means not connected, in which case nothing is sent, or a reply other than shutdown_ack. An
// exception from the request is not caught here and reaches the caller.
Task<bool> QuarnProvider::requestBackendShutdown() {
  if (connectionState_ != WsConnectionState::connected) co_return false;
  auto request = _send("shutdown");
  Json reply = co_await std::move(request);
  co_return provider::eventIs(reply, "shutdown_ack");
}

Task<Json> QuarnProvider::_restoreRequest(QuarnProvider* self, std::shared_ptr<bool> disposed,
                                          std::uint64_t generation, std::int64_t attempt, std::string action,
                                          Json payload) {
  // The lambda that leads here may be called after the store has gone, so self is read only once
  // this flag has been found false.
  if (*disposed) throw RestoreStatusUnavailable();
  auto request = self->_send(std::move(action), std::move(payload));
  Json reply = co_await std::move(request);
  // The key custody must never act on an answer meant for an older
  // connection or attempt.
  if (*disposed || self->_connectionGeneration != generation || self->_restoreKeyAttempt != attempt) {
    throw RestoreStatusUnavailable();
  }
  co_return reply;
}

Task<void> QuarnProvider::retryRestoreKey() {
  auto disposed = _disposed;
  const std::uint64_t generation = _connectionGeneration;
  // The new number outdates an attempt still waiting. If attempt 4 is in flight and this call
  // makes it 5, replies to 4 throw in _restoreRequest and its result is dropped at the check
  // below.
  const std::int64_t attempt = ++_restoreKeyAttempt;
  RestoreRequestFn send = [this, disposed, generation, attempt](std::string action, Json payload) {
    return _restoreRequest(this, disposed, generation, attempt, std::move(action), std::move(payload));
  };

  // The catch blocks only note the result; the fields are written after the check for a stale
  // attempt, so success and failure pass the same test.
  enum class Result { settled, unavailable, failed } result = Result::settled;
  std::optional<Json> record;
  std::string error;
  try {
    auto reconcile = _deps.host.reconcileRestoredDatabaseKey(std::move(send));
    record = co_await std::move(reconcile);
  } catch (const RestoreStatusUnavailable&) {
    result = Result::unavailable;
  } catch (const std::exception& e) {
    result = Result::failed;
    error = e.what();
  } catch (...) {
    result = Result::failed;
    error = "unknown error";
  }
  if (*disposed || generation != _connectionGeneration || attempt != _restoreKeyAttempt) co_return;

  switch (result) {
  case Result::settled:
    restoreKeyError_.reset();
    restoreStatusError_.reset();
    restoreKeyReconciled_ = true;
    // No record still counts as settled: restoreKeyReconciled_ is true and the state is empty.
    restoreState_ = record ? anyText(*record, "state") : std::nullopt;
    break;
  case Result::unavailable:
    restoreKeyReconciled_ = false;
    // restoreKeyError_ is left alone in this case: without an answer, an earlier key failure is
    // neither confirmed nor cleared.
    restoreStatusError_ = "Restore status is unavailable. Reconnect and try again.";
    break;
  case Result::failed:
    restoreKeyReconciled_ = false;
    restoreStatusError_.reset();
    restoreKeyError_ = "The restore key could not be confirmed. Keep the saved files and try again.";
    WebSocketService::uiLog("Restore key reconciliation needs retry: " + error);
    break;
  }
  notifyListeners();
}

void QuarnProvider::markRestoreStatusUnknown() {
  // An attempt still in flight answered for the state before the restore.
  ++_restoreKeyAttempt;
  restoreKeyReconciled_ = false;
  notifyListeners();
}

// The three flags are independent and may be set together; what two of them cover, such as
// myPosition_, is simply cleared twice. Listeners are told once, after every chosen part is empty.
void QuarnProvider::applyProfileDeletion(bool contacts, bool identity, bool messages) {
  if (contacts || messages) _forgetRefusedLists();
  if (identity) {
    identityHash_.reset();
    destinationHash_.reset();
    deviceHash_.reset();
    displayName_.clear();
    team_.clear();
    role_.clear();
    avatarColor_.clear();
    myPosition_.reset();
  }
  if (messages) {
    conversations_ = {};
    ++_conversationsVersion;
    _fallbackNamesStale = true;
    ++_namesVersion;
    _messagesByPeer.clear();
    _groups.clear();
    _activeGroups.reset();
    _membersOwed.clear();
    _membersOwedSet.clear();
    _groupMembers.clear();
    _groupMembersAsked.clear();
    _groupMessages.clear();
    _groupRecipientStatus.clear();
    _groupRecipientRtt.clear();
    _unheldRecipientMaps.clear();
    // The recent list goes with the messages: a leftover entry would hold one of the limited
    // places in _useThread for a thread with nothing cached. _openThread is not changed here.
    _recentThreads.clear();
    quarantined_ = {};
    quarantineCount_ = 0;
    _mediaCache.clear();
    _mediaFetches.clear();
    _imageCache.clear();
    _peerPositions.clear();
    myPosition_.reset();
  }
  if (contacts) {
    // A peer answer already on its way must not bring the contacts back.
    _peersTaken = ++_peersGeneration;
    peers_ = {};
    _peerByHash.clear();
    _labelCounts.clear();
    ++_namesVersion;
    networkRoster_ = Json::object();
    orgs_ = {};
    orgsLoaded_ = false;
    trustedPeers_ = {};
    ++_trustVersion;
    _peerPositions.clear();
    _noteGpsConsumers();
  }
  notifyListeners();
}

} // namespace quarn
