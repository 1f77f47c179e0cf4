#pragma once
// CommsScreenState: the conversations screen without a display. It holds
// which conversation is open, the thread panel, the list's filter and
// search, the read tracking of the open direct conversation and the home
// menu's busy flag; it makes the store calls of opening, closing and
// deleting a conversation, announcing and restarting, and purges the
// private temporary folders through the application's life cycle. The GTK
// view (lib/screens/conversations/comms_screen.hpp) draws it and forwards
// input; every state change notifies `changed()` once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/logic/composer_state.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/screens/conversations/logic/mesh_status.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"
#include "quarn_engine/lifecycle.hpp"

namespace quarn {

// A snack bar the view shows for the state.
struct CommsNotice {
  std::string text;
  std::int64_t durationMs = 4000;
  ColorSlot background = nullptr; // the toolkit's own colour when absent
  // Composer notices take the place of the one showing instead of queueing.
  bool replace = false;
  friend bool operator==(const CommsNotice&, const CommsNotice&) = default;
};

// The last older-history request of the open direct conversation.
struct OlderPageKey {
  std::string peer;
  std::size_t count = 0;
  std::string oldestId;
  friend bool operator==(const OlderPageKey&, const OlderPageKey&) = default;
};

struct CommsStateHooks {
  // Runs fn once after the current frame; unset: on the microtask queue.
  std::function<void(std::function<void()>)> afterFrame;
  // Unset: the real purges, on a worker.
  std::function<void()> purgeMedia;
  std::function<void()> purgeRecordings;
  // The window's life cycle; unset: no life-cycle purges.
  engine::AppLifecycle* lifecycle = nullptr;
  // Snack bars; unset: dropped.
  std::function<void(const CommsNotice&)> notice;
  // Files dropped on the direct thread; unset: the composer stages them.
  std::function<void(std::vector<std::string>)> dropImage;
  // The composer's timers and recording times; unset: Clock::system().
  Clock* clock = nullptr;
};

class CommsScreenState {
public:
  CommsScreenState(QuarnProvider& store, std::function<void(bool)> onThreadOpenChanged, CommsStateHooks hooks = {});
  ~CommsScreenState();
  CommsScreenState(const CommsScreenState&) = delete;
  CommsScreenState& operator=(const CommsScreenState&) = delete;

  // Listeners, life cycle, the purges, and the blocked list after the first
  // frame.
  void start();

  // ---- the frame
  void selectPeer(const std::string& peerHash);
  void selectGroup(const std::string& groupId);
  // Nothing happens (no change, no report) when nothing is open.
  void closeThread();
  // closeThread's change without the test.
  void _backToList();
  bool threadOpen() const { return _selectedPeer.has_value() || _selectedGroup.has_value(); }

  // A message row asked for its details: at 1100 px or more the panel
  // shows it (false); narrower, the caller opens the sheet (true).
  bool requestMessageDetail(const std::string& messageId, int width);
  // The panel's close button; the message id stays.
  void closeThreadPanel();
  // The message of the open conversation with that id, or null.
  MessagePtr _findMsg(const std::optional<std::string>& messageId) const;

  // ---- the list
  void setHomeFilter(HomeFilter filter);
  void setSearchQuery(const std::string& text);
  std::string peerName(const std::string& hash) const { return _prov.getPeerName(hash); }
  bool _isTrusted(const std::string& hash) const { return isTrusted(_prov.trustedPeers(), hash); }

  // ---- menus and actions
  std::vector<HomeMenuEntry> homeMenuEntries() const;
  // A manual announce, or the cooldown notice.
  Task<void> _announce();
  // After the confirmation: the store's restart and its text for 7 s.
  Task<void> restartConfirmed();
  // After the confirmation: the store's delete; the open conversation
  // closes when it was this one.
  Task<void> deleteConfirmed(std::string peerHash, std::string name);

  // ---- the open direct thread (comms_actions.cpp)
  // Asks for the older page after the frame when the oldest row was built
  // and the paging rules allow it (once per key).
  void _loadOlderHistory(const std::string& peer);
  // Cancels a waiting message; a refusal shows a notice.
  Task<void> _cancelMessage(std::string messageId);
  // Sends an undelivered message again, once at a time per message.
  Task<void> _resend(MessagePtr message);
  bool resending(const std::string& messageId) const { return _resendingIds.count(messageId) != 0; }
  const std::set<std::string>& resendingIds() const { return _resendingIds; }
  // A reaction on a direct message (chip or palette); not awaited.
  void _react(const Message& message, const std::string& emoji);
  // After "Copy text".
  void _copied();
  // Files dragged over the direct thread, and dropped on it.
  void setDragging(bool dragging);
  bool dragging() const { return _dragging; }
  void _dropImage(std::vector<std::string> paths);

  // ---- the composer's hooks; both run inside the change that opens or
  // closes a conversation.
  void _abandonRecording();
  void _clearStaged();

  // ---- read access for the view
  QuarnProvider& store() const { return _prov; }
  const std::optional<std::string>& selectedPeer() const { return _selectedPeer; }
  const std::optional<std::string>& selectedGroup() const { return _selectedGroup; }
  bool threadPanelOpen() const { return _threadPanelOpen; }
  const std::optional<std::string>& threadMessageId() const { return _threadMessageId; }
  int deliveryModeIndex() const { return _deliveryModeIndex; }
  // The attach sheet's "How it sends".
  void setDeliveryModeIndex(int index);
  ComposerState& composer() { return *_composer; }
  void showNotice(const CommsNotice& notice) { _notice(notice); }
  HomeFilter homeFilter() const { return _homeFilter; }
  const std::string& searchQuery() const { return _searchQuery; }
  bool announcing() const { return _announcing; }
  std::uint64_t stagingGeneration() const { return _composer->stagingGeneration(); }
  const std::optional<OlderPageKey>& olderPageKey() const { return _olderPageKey; }
  void setOlderPageKey(std::optional<OlderPageKey> key) { _olderPageKey = std::move(key); }
  Notifier& changed() { return _changed; }
  WeakLife life() const { return _life.weak(); }

private:
  void _onChanged();
  void _onWindowEvent(engine::WindowEvent event);
  // Reports the open flag (after the frame) and notifies the view.
  void _commit();
  void _reportThreadOpen(bool open);
  void _notice(CommsNotice notice);
  void _runAfterFrame(std::function<void()> fn);

  QuarnProvider& _prov;
  std::function<void(bool)> _onThreadOpenChanged;
  CommsStateHooks _hooks;

  std::optional<std::string> _selectedPeer;
  std::optional<std::string> _selectedGroup;
  bool _threadPanelOpen = false;
  std::optional<std::string> _threadMessageId;
  int _deliveryModeIndex = 1;
  std::size_t _lastMessageCount = 0;
  std::optional<std::string> _lastMessageId;
  std::optional<OlderPageKey> _olderPageKey;
  bool _wasConnected = false;
  HomeFilter _homeFilter = HomeFilter::all;
  std::string _searchQuery;
  bool _announcing = false;
  bool _threadOpenReported = false;
  std::set<std::string> _resendingIds;
  bool _dragging = false;
  AppLifecycleState _lifecycle = AppLifecycleState::resumed;
  bool _started = false;

  Notifier _changed;
  std::unique_ptr<ComposerState> _composer;
  Subscription _storeSub;
  engine::Connection _lifecycleSub;
  LifeToken _life;
};

} // namespace quarn
