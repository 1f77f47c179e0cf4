/*
 * Holds the conversations screen's selection, filter and read tracking, and turns user actions
 * into store calls. Opening a conversation first drops the old recording and staged attachment,
 * then sets the fields, commits, and lastly starts the store's fetches. The commit queues a report
 * of the open flag and notifies the view. Store changes come back through a listener that start()
 * registers, which marks newly received messages read. Work that outlives its call carries a weak
 * life token and tests it before touching members.
 */
#include "lib/screens/conversations/logic/comms_state.hpp"

#include "lib/services/temp_dirs.hpp"

namespace quarn {

CommsScreenState::CommsScreenState(QuarnProvider& store, std::function<void(bool)> onThreadOpenChanged,
                                   CommsStateHooks hooks)
    : _prov(store), _onThreadOpenChanged(std::move(onThreadOpenChanged)), _hooks(std::move(hooks)),
      _composer(std::make_unique<ComposerState>(*this, _hooks.clock ? *_hooks.clock : Clock::system())) {}

// The life token dies first, so callbacks and coroutines still pending find it dead. The composer
// holds a reference to this object and goes next, while the members it can reach still exist.
CommsScreenState::~CommsScreenState() {
  _life.kill();
  _composer.reset();
  _lifecycleSub.disconnect();
  _storeSub.cancel();
  _changed.dispose();
}

void CommsScreenState::start() {
  // A second call returns here, so the listener is not registered twice and the purges do not run
  // again.
  if (_started) return;
  _started = true;
  // Seeded before the listener is added; otherwise the first store change on a live connection
  // would look like a reconnect to _onChanged.
  _wasConnected = _prov.connectionState() == WsConnectionState::connected;
  _storeSub = _prov.addListener([this]() { _onChanged(); });
  if (engine::AppLifecycle* lc = _hooks.lifecycle) {
    if (lc->lastEvent()) _lifecycle = _prov.lifecycleState();
    WeakLife life = _life.weak();
    _lifecycleSub = lc->onWindowEvent([this, life](engine::WindowEvent e) {
      if (life.alive()) _onWindowEvent(e);
    });
  }
  if (_hooks.purgeMedia) {
    _hooks.purgeMedia();
  } else {
    spawn(purgeMediaTempDirs(), "purge media folders");
  }
  if (_hooks.purgeRecordings) {
    _hooks.purgeRecordings();
  } else {
    spawn(purgeOutboundVoiceTempDirs(), "purge recording folders");
  }
  WeakLife life = _life.weak();
  _runAfterFrame([this, life]() {
    if (life.alive()) spawn(_prov.loadBlocked(), "load blocked");
  });
}

void CommsScreenState::_runAfterFrame(std::function<void()> fn) {
  if (_hooks.afterFrame) {
    _hooks.afterFrame(std::move(fn));
  } else {
    postMicrotask(std::move(fn));
  }
}

void CommsScreenState::_onWindowEvent(engine::WindowEvent event) {
  // One event can yield several states. Each is recorded in turn, and each that is paused, hidden
  // or resumed starts its own purge.
  for (AppLifecycleState state : lifecycleStatesFor(_lifecycle, event)) {
    _lifecycle = state;
    if (state == AppLifecycleState::paused || state == AppLifecycleState::hidden ||
        state == AppLifecycleState::resumed) {
      if (_hooks.purgeMedia) {
        _hooks.purgeMedia();
      } else {
        spawn(purgeMediaTempDirs(), "purge media folders");
      }
    }
  }
}

void CommsScreenState::_onChanged() {
  const bool connected = _prov.connectionState() == WsConnectionState::connected;
  // Only the step from disconnected to connected drops the paging key, so an older page asked for
  // before the connection was lost can be requested again under the same key.
  if (connected && !_wasConnected) _olderPageKey.reset();
  _wasConnected = connected;
  if (!_selectedPeer) return;
  const std::vector<MessagePtr>& messages = _prov.getMessages(*_selectedPeer);
  // An empty list leaves the tracking untouched, so the first list with messages still counts as
  // the first since opening.
  if (messages.empty() || !messages.back()) return;
  const MessagePtr& newest = messages.back();
  // Store changes that alter neither the count nor the newest id end here, so they do not mark the
  // conversation read again.
  if (messages.size() == _lastMessageCount && _lastMessageId == newest->id) return;
  // The opening marked the conversation read after asking for its messages:
  // the first list seen since holds nothing that mark did not cover.
  const bool firstSinceOpening = !_lastMessageId;
  _lastMessageCount = messages.size();
  _lastMessageId = newest->id;
  if (!firstSinceOpening && newest->direction == "received") spawn(_prov.markRead(*_selectedPeer), "mark read");
}

void CommsScreenState::_commit() {
  _reportThreadOpen(threadOpen());
  _changed.notifyListeners();
}

void CommsScreenState::_reportThreadOpen(bool open) {
  // Compared with the last reported value, so switching straight from one conversation to another
  // reports nothing. The flag is stored before the deferred call runs; a second commit in the same
  // frame therefore does not queue the same report twice.
  if (open == _threadOpenReported) return;
  _threadOpenReported = open;
  WeakLife life = _life.weak();
  _runAfterFrame([this, life, open]() {
    if (life.alive() && _onThreadOpenChanged) _onThreadOpenChanged(open);
  });
}

void CommsScreenState::_abandonRecording() { _composer->_abandonRecording(); }

// A compression or staging step still running for the conversation that is
// left compares the staging generation this raises and drops its result.
void CommsScreenState::_clearStaged() {
  _composer->_clearStaged();
  // The composer's own _clearStaged changes fields without notifying, so its listeners are told
  // here.
  _composer->changed().notifyListeners();
}

void CommsScreenState::setDeliveryModeIndex(int index) {
  if (index == _deliveryModeIndex) return;
  _deliveryModeIndex = index;
  _commit();
}

void CommsScreenState::selectPeer(const std::string& peerHash) {
  _abandonRecording();
  _selectedPeer = peerHash;
  _selectedGroup.reset();
  _threadPanelOpen = false;
  _deliveryModeIndex = 1;
  // With no last id, _onChanged takes the next list as the first since opening and records it
  // without another markRead; the one started below already covers it.
  _lastMessageCount = 0;
  _lastMessageId.reset();
  _olderPageKey.reset();
  _clearStaged();
  // The selection is complete before the store is called, so a store notification raised by those
  // calls finds the new peer in _onChanged.
  _commit();
  _prov.setOpenThread(peerHash, std::nullopt);
  spawn(_prov.fetchMessages(peerHash), "fetch messages");
  spawn(_prov.fetchGpsPrecision(), "fetch position precision");
  spawn(_prov.markRead(peerHash), "mark read");
  spawn(_prov.maybePromptNotificationPermission(), "notification prompt");
}

// The read tracking and the paging key of the last direct conversation are not reset here:
// _onChanged stops early without a selected peer, and selectPeer resets them before they are used
// again.
void CommsScreenState::selectGroup(const std::string& groupId) {
  _abandonRecording();
  _selectedPeer.reset();
  _selectedGroup = groupId;
  _threadPanelOpen = false;
  _threadMessageId.reset();
  _deliveryModeIndex = 1;
  _clearStaged();
  _commit();
  _prov.setOpenThread(std::nullopt, groupId);
  spawn(_prov.fetchGroupMessages(groupId), "fetch group messages");
  spawn(_prov.fetchGroupMembers(groupId), "fetch group members");
  spawn(_prov.markGroupRead(groupId), "mark group read");
}

void CommsScreenState::closeThread() {
  if (!threadOpen()) return;
  _backToList();
}

void CommsScreenState::_backToList() {
  _abandonRecording();
  _selectedPeer.reset();
  _selectedGroup.reset();
  _threadPanelOpen = false;
  _threadMessageId.reset();
  _clearStaged();
  _commit();
  _prov.setOpenThread(std::nullopt, std::nullopt);
}

bool CommsScreenState::requestMessageDetail(const std::string& messageId, int width) {
  if (width >= 1100) {
    _threadPanelOpen = true;
    _threadMessageId = messageId;
    _commit();
    return false;
  }
  return true;
}

void CommsScreenState::closeThreadPanel() {
  _threadPanelOpen = false;
  _commit();
}

// Searches the store's current list on each call instead of keeping a pointer, so the result
// follows what the store holds now. Null entries are skipped.
MessagePtr CommsScreenState::_findMsg(const std::optional<std::string>& messageId) const {
  if (!messageId) return nullptr;
  if (_selectedPeer) {
    for (const MessagePtr& m : _prov.getMessages(*_selectedPeer)) {
      if (m && m->id == *messageId) return m;
    }
  }
  if (_selectedGroup) {
    for (const MessagePtr& m : _prov.groupMessagesOf(*_selectedGroup)) {
      if (m && m->id == *messageId) return m;
    }
  }
  return nullptr;
}

void CommsScreenState::setHomeFilter(HomeFilter filter) {
  if (filter == _homeFilter) return;
  _homeFilter = filter;
  _commit();
}

void CommsScreenState::setSearchQuery(const std::string& text) {
  if (text == _searchQuery) return;
  _searchQuery = text;
  _commit();
}

std::vector<HomeMenuEntry> CommsScreenState::homeMenuEntries() const {
  return quarn::homeMenuEntries(_prov.connectionState() == WsConnectionState::connected, _announcing);
}

void CommsScreenState::_notice(CommsNotice notice) {
  if (_hooks.notice) _hooks.notice(notice);
}

Task<void> CommsScreenState::_announce() {
  if (_announcing) co_return;
  // Tested before the busy flag goes up, so a refused announce leaves the menu entries as they
  // were.
  if (auto remaining = _prov.manualAnnounceCooldownRemaining()) {
    _notice({announceCooldownText(*remaining), 2000});
    co_return;
  }
  // Set before the first suspension, so a second announce started while this one waits returns at
  // the top.
  _announcing = true;
  _commit();
  WeakLife life = _life.weak();
  QuarnProvider* store = &_prov;
  auto announcing = store->announce();
  const bool ok = co_await std::move(announcing);
  // The screen may have been destroyed during the wait; the token lives in the coroutine frame, so
  // it can be tested without touching this object.
  if (!life.alive()) co_return;
  _announcing = false;
  _commit();
  _notice({ok ? "Presence announced to the mesh" : "Couldn't announce \u2014 check your connection", 3000});
}

Task<void> CommsScreenState::restartConfirmed() {
  WeakLife life = _life.weak();
  auto restarting = _prov.restartNetworking();
  const std::string text = co_await std::move(restarting);
  if (!life.alive()) co_return;
  _notice({text, 7000});
}

// The strings are taken by value so that the coroutine frame owns them across the wait. If another
// conversation was opened while the delete ran, the hash comparison fails and that conversation
// stays open.
Task<void> CommsScreenState::deleteConfirmed(std::string peerHash, std::string name) {
  WeakLife life = _life.weak();
  auto deleting = _prov.deleteConversation(peerHash);
  const bool ok = co_await std::move(deleting);
  if (!life.alive()) co_return;
  if (!ok) {
    _notice({"Couldn't delete conversation \u2014 try again", 4000, &QuarnTokens::danger});
    co_return;
  }
  // Deleting the open conversation closes it the way the back chevron does.
  if (_selectedPeer && sameHash(*_selectedPeer, peerHash)) _backToList();
  _notice({"Conversation with " + name + " deleted", 4000});
}

} // namespace quarn
