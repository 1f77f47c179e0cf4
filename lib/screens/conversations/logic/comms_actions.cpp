// What the open direct thread does to one message: paging the history,
// cancelling, resending and reacting. Every wait is followed by a check that
// the screen still exists.
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

void CommsScreenState::_loadOlderHistory(const std::string& peer) {
  std::optional<OlderPageKey> key = olderPageRequest(peer, _prov.getMessages(peer), _prov.historyComplete(peer),
                                                     _prov.isLoadingHistory(peer), _olderPageKey);
  if (!key) return;
  _olderPageKey = key;
  WeakLife life = _life.weak();
  _runAfterFrame([this, life, peer]() {
    if (!life.alive() || _selectedPeer != peer) return;
    spawn(_prov.fetchOlderMessages(peer), "older messages");
  });
}

Task<void> CommsScreenState::_cancelMessage(std::string messageId) {
  WeakLife life = _life.weak();
  auto cancelling = _prov.cancelMessage(std::move(messageId));
  const bool ok = co_await std::move(cancelling);
  if (!life.alive() || ok) co_return;
  _notice({kCancelRefused, 4000});
}

namespace {

// The outcome of one resend: success, or the reason shown (empty: the
// general one).
struct ResendOutcome {
  bool ok = false;
  std::string reason;
};

Task<ResendOutcome> resendOnce(QuarnProvider& store, MessagePtr m) {
  // The store answers whether the back end queued the group message; a
  // growing count could be someone else's message arriving meanwhile.
  if (m->groupId) {
    auto sending = store.sendGroupMessage(*m->groupId, m->content, m->deliveryMode);
    const bool ok = co_await std::move(sending);
  co_return ResendOutcome{ok, {}};
  }
  if (!m->attachmentType) {
    auto sending = store.sendMessage(m->peerHash, m->content, m->deliveryMode);
    const bool ok = co_await std::move(sending);
  co_return ResendOutcome{ok, {}};
  }
  auto fetching = store.fetchMedia(m->id);
  MediaBytesPtr bytes = co_await std::move(fetching);
  if (!bytes) co_return ResendOutcome{false, kResendMediaGone};
  if (m->isVoiceMessage()) {
    const VoiceResendName voice = voiceResendName(m->attachmentName, bytes->data(), bytes->size());
    auto sending = store.sendVoiceMessage(m->peerHash, *bytes, m->deliveryMode, voice.extension,
                                          m->attachmentDuration.value_or(0.0));
    const bool ok = co_await std::move(sending);
  co_return ResendOutcome{ok, {}};
  }
  auto sending = store.sendMessage(m->peerHash, m->content, m->deliveryMode, *bytes,
                                   m->attachmentName.value_or("file"), m->attachmentType);
  const bool ok = co_await std::move(sending);
  co_return ResendOutcome{ok, {}};
}

} // namespace

Task<void> CommsScreenState::_resend(MessagePtr message) {
  if (!message || _resendingIds.count(message->id)) co_return;
  const std::string id = message->id;
  _resendingIds.insert(id);
  _changed.notifyListeners();
  WeakLife life = _life.weak();
  ResendOutcome outcome;
  try {
    auto resending = resendOnce(_prov, message);
    outcome = co_await std::move(resending);
  } catch (const std::exception& e) {
    consoleLog(std::string("Resend failed: ") + e.what());
    outcome = {};
  }
  if (!life.alive()) co_return;
  _resendingIds.erase(id);
  _changed.notifyListeners();
  if (!outcome.ok) _notice({outcome.reason.empty() ? std::string(kResendFailed) : outcome.reason, 4000});
}

void CommsScreenState::_react(const Message& message, const std::string& emoji) {
  // Group messages carry no reactions: a chip there would react to the
  // sender directly.
  if (message.groupId) return;
  spawn(_prov.sendReaction(message.peerHash, message.id, emoji), "send reaction");
}

void CommsScreenState::setDragging(bool dragging) {
  if (dragging == _dragging) return;
  _dragging = dragging;
  _changed.notifyListeners();
}

void CommsScreenState::_dropImage(std::vector<std::string> paths) {
  setDragging(false);
  if (_hooks.dropImage) {
    _hooks.dropImage(std::move(paths));
  } else {
    _composer->_dropImage(std::move(paths));
  }
}

void CommsScreenState::_copied() { _notice({"Message copied", 2000}); }

} // namespace quarn
