#pragma once
// QuarnProvider: the application's one state store. It owns the link to the
// back end, turns every answer and pushed event into cached state, keeps the
// client's own preferences and timers, and offers the operations the screens
// call. Screens read it through const accessors and rebuild when it notifies.
//
// One class, one source file per concern:
//   quarn_provider_types.hpp       life-cycle states, outcomes, dependencies
//   quarn_provider.cpp             construction, connection sequence, disposal
//   quarn_provider_status.cpp      the status poll and its change test
//   quarn_provider_lifecycle.cpp   the application's life cycle
//   quarn_provider_events.cpp      the pushed-event dispatcher
//   quarn_provider_identity.cpp    identity, appearance, setup, announce
//   quarn_provider_restart.cpp     restart, shutdown, restore key, deletion
//   quarn_provider_networks.cpp    private networks, activation, roster
//   quarn_provider_peers.cpp       peers, trust, blocking, message requests
//   quarn_provider_groups.cpp      groups
//   quarn_provider_interfaces.cpp  interface toggles and configuration
//   quarn_provider_messaging.cpp   conversations, messages, media
//   quarn_provider_threads.cpp     which threads' messages stay cached
//   quarn_provider_refreshes.cpp   refreshes that events ask for, coalesced
//   quarn_provider_slow_stamps.cpp slow stamps
//   quarn_provider_location.cpp    positions, location sharing, background mesh
//   quarn_provider_sos.cpp         SOS stand-down
//
// Naming: state a screen may read is private storage `name_` behind a const
// accessor `name()`; state only the store touches is `_name`.
//
// Asynchronous operations are coroutines on the main loop. The store may be
// disposed (and destroyed) while one waits, so each copies `_disposed` (a
// shared flag) before its first co_await and checks it after every wait
// before touching any member:
//
//   Task<void> QuarnProvider::fetchX() {
//     auto disposed = _disposed;
//     auto request = _send("get_x");
//     Json reply = co_await std::move(request);
//     if (*disposed) co_return;
//     ...
//   }
//
// Build a request into a variable before awaiting it (g++ 12 destroys
// temporaries inside a co_await expression twice).
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/models/conversation.hpp"
#include "lib/models/gps_position.hpp"
#include "lib/models/gps_share_mode.hpp"
#include "lib/models/group.hpp"
#include "lib/models/message.hpp"
#include "lib/models/org.hpp"
#include "lib/models/peer.hpp"
#include "lib/models/slow_stamp_prompt.hpp"
#include "lib/models/trusted_peer.hpp"
#include "lib/providers/ordered_map.hpp"
#include "lib/providers/peer_index.hpp"
#include "lib/providers/quarn_provider_types.hpp"
#include "lib/providers/refused_list.hpp"
#include "lib/services/backend_process.hpp"
#include "lib/services/database_key.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/services/gps_service.hpp"
#include "lib/services/notification_service.hpp"
#include "lib/services/voice_quality.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/utils/preferences.hpp"
#include "quarn_engine/lifecycle.hpp"

namespace quarn {

class QuarnProviderTestAccess;

class QuarnProvider {
public:
  explicit QuarnProvider(QuarnProviderDeps deps);
  ~QuarnProvider();
  QuarnProvider(const QuarnProvider&) = delete;
  QuarnProvider& operator=(const QuarnProvider&) = delete;

  // ============================================================ core (quarn_provider.cpp, _status, _lifecycle)

  [[nodiscard]] Subscription addListener(std::function<void()> listener) { return _listeners.addListener(std::move(listener)); }
  bool hasListeners() const { return _listeners.hasListeners(); }
  // Notifies the store's listeners unless it has been disposed.
  void notifyListeners();
  // Ends the store for good.
  void dispose();
  bool isDisposed() const { return *_disposed; }

  WebSocketService& ws() { return *ws_; }
  // The key-value preferences the store was given (screens keep small lists there).
  Preferences& preferences() { return *_prefs; }
  NotificationService* notifications() const { return notifications_; }
  WsConnectionState connectionState() const { return connectionState_; }

  const std::optional<Json>& networkStatus() const { return networkStatus_; }
  // The status map was read on the current connection (not only on an
  // earlier one): what it says about start-up problems is current.
  bool networkStatusFresh() const { return networkStatusFresh_; }
  const std::optional<std::string>& meshHealthStatus() const { return meshHealthStatus_; }
  const std::vector<std::string>& meshHealthReasons() const { return meshHealthReasons_; }
  ValueNotifier<std::int64_t>& pollTick() { return pollTick_; }
  // The clock the store reads its times from (screens show ages against it).
  const Clock& clock() const { return *_clock; }
  // The status map's "versions" map, or null.
  const Json* versions() const;
  bool meshDegraded() const { return meshHealthStatus_ == "degraded"; }
  std::optional<std::string> localNetworkState() const;
  bool localNetworkBlocked() const { return localNetworkState() == "blocked"; }

  // Asks the back end for its status now; never fails.
  Task<void> fetchNetworkStatus();
  void didChangeAppLifecycleState(AppLifecycleState state);
  void onNetworkPathChange(const std::string& path);
  AppLifecycleState lifecycleState() const { return _lifecycleState; }
  // The life cycle the store follows (screens that act on a return to the
  // foreground follow the same one); none where the platform has none.
  engine::AppLifecycle* lifecycleSource() const;

  // ============================================================ identity (quarn_provider_identity.cpp)

  const std::optional<std::string>& identityHash() const { return identityHash_; }
  const std::optional<std::string>& destinationHash() const { return destinationHash_; }
  const std::optional<std::string>& deviceHash() const { return deviceHash_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& team() const { return team_; }
  const std::string& role() const { return role_; }
  const std::string& avatarColor() const { return avatarColor_; }
  // Unknown (nothing) until the back end has answered for this connection.
  std::optional<bool> isSetupComplete() const { return isSetupComplete_; }
  const std::optional<std::string>& setupError() const { return setupError_; }
  const BubbleTheme& bubbleTheme() const { return bubbleTheme_; }
  ThemeMode themeMode() const { return themeMode_; }
  VoiceQuality voiceQuality() const { return voiceQuality_; }

  Task<void> fetchIdentity();
  // Throws std::invalid_argument with the validation sentence, LinkError and
  // friends for a link failure, std::runtime_error with the refusal.
  Task<void> setDisplayName(std::string name);
  Task<void> setAvatarColor(std::string color);
  void setThemeMode(ThemeMode mode);
  void setBubbleTheme(const std::string& id);
  void setVoiceQuality(VoiceQuality quality);
  Task<void> maybePromptNotificationPermission();
  bool shouldShowSharePrompt();
  Task<bool> completeSetup(std::string avatarColor, std::string displayName, std::string role);
  Task<bool> announce();
  std::optional<std::chrono::milliseconds> manualAnnounceCooldownRemaining() const;
  bool canAnnounce() const { return !manualAnnounceCooldownRemaining().has_value(); }

  // ============================================================ restart and restore (quarn_provider_restart.cpp)

  const std::optional<std::string>& restoreKeyError() const { return restoreKeyError_; }
  const std::optional<std::string>& restoreStatusError() const { return restoreStatusError_; }
  bool restoreKeyReconciled() const { return restoreKeyReconciled_; }
  const std::optional<std::string>& restoreState() const { return restoreState_; }

  Task<BackendRestartOutcome> restartBackend();
  Task<std::string> restartNetworking();
  // Throws on a link failure.
  Task<bool> requestBackendShutdown();
  Task<void> retryRestoreKey();
  void applyProfileDeletion(bool contacts, bool identity, bool messages);
  // The restore status is no longer known (a restore is about to be sent):
  // the restore key counts as not reconciled until the next retryRestoreKey.
  void markRestoreStatusUnknown();

  // ============================================================ events (quarn_provider_events.cpp)

  std::int64_t backendRestartGeneration() const { return backendRestartGeneration_; }
  std::int64_t configReapplyGeneration() const { return configReapplyGeneration_; }
  bool configReapplyComplete() const { return configReapplyComplete_; }

  // ============================================================ networks (quarn_provider_networks.cpp)

  const Json& networkRoster() const { return networkRoster_; }
  bool activationRestartRequired() const { return activationRestartRequired_; }
  bool activatingNetwork() const { return activatingNetwork_; }
  bool activationCanRestart() const { return activationCanRestart_; }
  const std::optional<std::string>& activationError() const { return activationError_; }
  // "pending_settings" of the last usable activation answer.
  const std::vector<Json>& pendingSettings() const { return pendingSettings_; }
  const std::vector<Json>& interfacesPending() const { return interfacesPending_; }
  bool interfacesSettling() const { return interfacesSettling_; }
  const std::vector<Org>& orgs() const { return orgs_; }
  const std::optional<std::string>& orgsError() const { return orgsError_; }
  bool orgsLoaded() const { return orgsLoaded_; }
  const std::optional<std::string>& networkIdentityHash() const { return networkIdentityHash_; }
  std::int64_t inboundStampCost() const { return inboundStampCost_; }
  bool strictMode() const { return _strictMode.value_or(false); }
  bool requireStamps() const { return _requireStamps.value_or(false); }
  // The same settings with their third state: nothing until the network
  // settings were read, and again after a failed read.
  std::optional<bool> strictModeState() const { return _strictMode; }
  std::optional<bool> requireStampsState() const { return _requireStamps; }

  Task<void> loadOrgs();
  Task<bool> fetchNetworkActivation(int settlingRechecksLeft = 8);
  Task<void> activateSelectedNetwork();
  Task<bool> fetchNetworkRosterStatus();
  Task<bool> syncNetworkRoster();
  bool networkRosterEnabled() const;
  bool networkRosterConfigured() const;
  bool networkShareReady(const std::string& networkHash) const;
  const Org* orgForHash(const std::string& hash) const;
  const Org* primaryPublisher() const;
  bool primaryPublisherKeysetPresent() const;
  Task<bool> setOrgTrusted(std::string orgId, bool trusted);
  bool hasAnyTrustedOrg() const;
  void recordNetworkCreation(const std::string& networkHash, bool shareReady);
  Task<std::optional<std::string>> networkAction(std::string name, std::string networkHash, Json extra);
  // Throws on a link failure.
  Task<Json> discoverOwnedNetworks(std::optional<std::string> cursor, bool retired);
  Task<bool> setStrictMode(bool enabled);
  Task<bool> setStampPolicy(std::optional<bool> enabled, std::optional<std::int64_t> cost);

  // ============================================================ peers (quarn_provider_peers.cpp)

  const std::vector<PeerPtr>& peers() const { return peers_; }
  // The link refused the back end's contact list (larger than it accepts,
  // or, not for its size, nested too deep): the list shown is not theirs.
  bool peersTooLarge() const { return _peersRefused.refused(); }
  bool peersRefusedForSize() const { return _peersRefused.forSize(); }
  const std::vector<TrustedPeer>& trustedPeers() const { return trustedPeers_; }
  const std::vector<Json>& quarantined() const { return quarantined_; }
  std::int64_t quarantineCount() const { return quarantineCount_; }
  bool quarantineLoaded() const { return quarantineLoaded_; }
  const std::optional<std::string>& quarantineError() const { return quarantineError_; }
  const std::vector<Json>& blocked() const { return blocked_; }

  PeerPtr peerByHash(const std::string& hash) const;
  PeerPtr peerForHash(const std::string& hash) const;
  std::string getPeerName(const std::string& hash, const std::optional<std::string>& name = std::nullopt) const;
  // Moves on whenever a name getPeerName gives may have changed: a contact's
  // name or local name, the count of contacts sharing a label, a group
  // member's name, a direct conversation's own name. A list that keeps the
  // names it showed asks again only when it moved; a presence change or a
  // new message leaves it.
  std::uint64_t namesVersion() const { return _namesVersion; }
  // Moves whenever the trusted peers change; a list that keeps the trust it
  // showed takes it again only when it moved.
  std::uint64_t trustVersion() const { return _trustVersion; }
  std::set<std::string> blockedSourceHashes() const;
  std::optional<std::string> blockedIdentityForSource(const std::string& sourceHash) const;
  static bool isIdentityHash(std::string_view text);

  Task<void> fetchPeers();
  Task<bool> setPeerLocalName(std::string destinationHash, std::string localName);
  Task<std::optional<std::string>> addContact(std::string identityHash, std::string displayName, bool confirm);
  Task<bool> removeContact(std::string destinationHash);
  Task<void> loadTrustedPeers();
  Task<bool> removeTrustedPeer(std::string sourceHash);
  Task<std::optional<std::string>> blockPeer(std::string sourceHash, std::optional<std::int64_t> durationSeconds);
  Task<void> loadBlocked();
  Task<bool> unblockPeer(std::string identityHash);
  Task<void> loadQuarantine();
  Task<std::optional<std::string>> acceptQuarantined(std::string messageId, std::optional<std::string> trustTarget);
  Task<bool> denyQuarantined(std::string messageId);
  Task<std::optional<std::string>> denyAndBlock(std::string messageId, std::optional<std::int64_t> durationSeconds);

  // ============================================================ groups (quarn_provider_groups.cpp)

  // The active groups, the latest updated first. Valid until the groups change.
  const std::vector<Group>& groups() const;
  const Group* getGroup(const std::string& groupId) const;
  std::vector<GroupMember> groupMembersOf(const std::string& groupId) const;
  // The cached list itself, as getMessages: valid until the store next
  // changes; a copy is the caller's to make.
  const std::vector<MessagePtr>& groupMessagesOf(const std::string& groupId) const;
  const InsertionOrderedMap<std::string>* groupRecipientStatus(const std::string& messageId) const;
  const InsertionOrderedMap<std::optional<double>>* groupRecipientRtt(const std::string& messageId) const;
  // (members whose status is "delivered", members in the status map).
  std::pair<int, int> groupDeliverySummary(const std::string& messageId) const;

  Task<void> fetchGroups();
  Task<void> fetchGroupMembers(std::string groupId);
  Task<void> fetchGroupMessages(std::string groupId);
  Task<void> markGroupRead(std::string groupId);
  Task<std::optional<Json>> createGroup(std::string name, std::vector<std::string> members);
  Task<bool> leaveGroup(std::string groupId);
  Task<bool> removeGroupMember(std::string groupId, std::string member);
  // True when the back end queued the message (whether or not its reply
  // named it, so whether or not it was appended to the cache).
  Task<bool> sendGroupMessage(std::string groupId, std::string content, std::string deliveryMode);

  // ============================================================ interfaces (quarn_provider_interfaces.cpp)

  bool interfaceEnabled(const Json& row) const;
  std::optional<std::string> interfaceBackground(const Json& row) const;
  Task<std::optional<std::string>> setInterfaceEnabled(std::string name, bool enabled);
  Task<std::optional<std::string>> setInterfaceBackground(std::string name, std::string mode);
  Task<RemoveInterfaceOutcome> removeInterface(std::string name);
  Task<InterfaceApplyOutcome> applyInterfaceConfig(bool retryWhenBusy = true);
  // Throws on a link failure.
  Task<Json> scanAllRadios();
  Task<void> fetchIfacConfig();

  // ============================================================ messaging (quarn_provider_messaging.cpp)

  const std::vector<Conversation>& conversations() const { return conversations_; }
  // The link refused the back end's conversation list (as for the
  // contacts): the list shown is not the back end's.
  bool conversationsTooLarge() const { return _conversationsRefused.refused(); }
  bool conversationsRefusedForSize() const { return _conversationsRefused.forSize(); }
  // Moves whenever conversations() is replaced or changed: while it stays,
  // a list taking the conversations in over several turns goes on where it
  // stopped rather than looking at them all again.
  std::uint64_t conversationsVersion() const { return _conversationsVersion; }
  // How the current list differs from the one before, when it kept the same
  // conversations (see ConversationsChange); else nothing.
  std::optional<ConversationsChange> conversationsChange() const {
    if (_conversationsChange && _conversationsChange->to == _conversationsVersion) return _conversationsChange;
    return std::nullopt;
  }
  const std::optional<std::string>& playingMessageId() const { return playingMessageId_; }

  Task<void> fetchConversations();
  Task<void> fetchMessages(std::string peerHash, int limit = 50);
  Task<void> fetchOlderMessages(std::string peerHash);
  bool historyComplete(const std::string& peerHash) const;
  bool isLoadingHistory(const std::string& peerHash) const;
  const std::vector<MessagePtr>& getMessages(const std::string& peerHash) const;
  Task<bool> sendMessage(std::string destination, std::string content, std::string deliveryMode,
                         std::optional<MediaBytes> attachmentData = std::nullopt,
                         std::optional<std::string> attachmentName = std::nullopt,
                         std::optional<std::string> attachmentType = std::nullopt);
  // Throws for an empty recording and when encoding fails.
  Task<bool> sendVoiceMessage(std::string destination, MediaBytes recording, std::string deliveryMode,
                              std::string extension, double durationSecs);
  Task<void> sendReaction(std::string recipient, std::string targetMessageId, std::string emoji);
  // The attachment's bytes, or null.
  Task<MediaBytesPtr> fetchMedia(std::string messageId);
  MediaBytesPtr getCachedMedia(const std::string& messageId) const;
  ImageHandle getCachedImageProvider(const std::string& messageId);
  // The picture getCachedImageProvider made already, without decoding.
  ImageHandle decodedImageIfAny(const std::string& messageId) const;
  Task<bool> cancelMessage(std::string messageId);
  Task<bool> deleteConversation(std::string peerHash);
  Task<void> markRead(std::string peerHash);
  void setPlayingMessageId(std::optional<std::string> id);

  // ============================================================ threads (quarn_provider_threads.cpp)

  // The conversation on screen: a peer's (by destination hash) or a group's
  // (by id), or none. Its messages stay cached and every event about it
  // refreshes them; of the other conversations only the most recently used
  // few keep theirs, each its newest page.
  void setOpenThread(std::optional<std::string> peerHash, std::optional<std::string> groupId);
  static constexpr std::size_t kRecentThreads = 32;

  // ============================================================ refreshes (quarn_provider_refreshes.cpp)

  // A refresh that events ask for again while it runs starts again no sooner
  // than this after its answer, or a few times as long as it took.
  static constexpr std::int64_t kRefreshPauseMs = 300;
  static constexpr std::int64_t kLongestRefreshPauseMs = 5000;
  static std::int64_t refreshPauseMs(std::int64_t tookMs);
  // After a list request timed out, its refreshes wait this long, doubled
  // for each further time-out in a row up to the longest.
  static constexpr std::int64_t kListTimeoutPauseMs = 10'000;
  static constexpr std::int64_t kLongestListTimeoutPauseMs = 160'000;

  // ============================================================ slow stamps (quarn_provider_slow_stamps.cpp)

  std::vector<SlowStampPrompt> slowStampPrompts() const;
  Task<void> loadSlowStamps();
  Task<bool> resolveSlowStamp(std::string messageId, bool keepGoing);

  // ============================================================ location (quarn_provider_location.cpp)

  const std::optional<GpsPosition>& myPosition() const { return myPosition_; }
  GpsShareMode gpsPrecision() const { return gpsPrecision_; }
  bool backgroundMeshEnabled() const { return backgroundMeshEnabled_; }
  const std::optional<std::string>& backgroundMeshError() const { return backgroundMeshError_; }
  bool backgroundMeshRequested() const { return backgroundMeshRequested_; }

  std::map<std::string, GpsPosition> peerPositions() const { return _peerPositions; }
  Task<void> loadAllPositions();
  Task<std::optional<GpsShareMode>> fetchGpsPrecision();
  Task<bool> setGpsPrecision(GpsShareMode mode);
  GpsShareMode gpsShareModeFor(const std::string& hash) const;
  GpsShareMode effectiveGpsShareModeFor(const std::string& hash) const;
  Task<std::optional<GpsShareMode>> setPeerGpsShare(std::string hash, GpsShareMode mode);
  // consumer: any object that stands for a visible map layer (by identity).
  Completer<void> setMapVisible(const void* consumer, bool visible);
  Task<void> startGps();
  void stopGps();
  Task<bool> requestLocationGrant();
  Task<bool> hasLocationGrant();
  Task<void> restoreBackgroundMesh();
  Task<void> setBackgroundMeshEnabled(bool enabled);
  Task<void> stopAskingForBackgroundMesh();

  // ============================================================ SOS (quarn_provider_sos.cpp)

  bool sosActive() const { return sosActive_; }
  const std::optional<DateTime>& sosStartedAt() const { return sosStartedAt_; }
  std::size_t sosReachedCount() const;
  Task<void> deactivateSos();

private:
  friend class QuarnProviderTestAccess;

  // ------------------------------------------------------------ shared helpers (quarn_provider.cpp)
  Clock& _clockRef() const { return *_clock; }
  DateTime _now() const { return DateTime::now(*_clock); }
  // A request over the link (build it into a variable, then await it).
  Task<Json> _send(std::string action, Json payload = nullptr);
  // The same for a reply whose list under `member` may be long (see
  // WebSocketService::sendRequestRows).
  Task<RowsReply> _sendRows(std::string action, std::string member);
  // A finished task with this value (for hooks that answer without waiting).
  static Task<bool> _answer(bool value);
  // The maps of a JSON list, each copied (text keys only); empty otherwise.
  static std::vector<Json> _mapList(const Json* value);
  static std::vector<Json> _mapList(const Json& value) { return _mapList(&value); }

  // ------------------------------------------------------------ core (quarn_provider.cpp)
  void _onConnectionChange(WsConnectionState state);
  Task<void> _handleConnected();
  Task<void> _loadInitialData();
  void _sendPresence(const char* presence);
  void _loadThemeMode();
  void _loadBubbleTheme();
  void _loadVoiceQuality();
  void installGracefulShutdownHook();

  // ------------------------------------------------------------ status poll (quarn_provider_status.cpp)
  void _startStatusTimer();
  void _pauseTimers();
  void _resumeTimers();
  void _flushDeferredFetches();
  bool _deferWhileBackgrounded(bool conversations = false);
  // Applies one "get_network_status" answer (steps after the request).
  void _applyNetworkStatus(Json reply);
  // Whether two status maps are the same apart from their volatile keys.
  static bool _sameStableStatus(const Json& a, const Json& b);

  // ------------------------------------------------------------ life cycle (quarn_provider_lifecycle.cpp)
  void _onWindowEvent(engine::WindowEvent event);

  // ------------------------------------------------------------ events (quarn_provider_events.cpp)
  void _onEvent(const Json& event);
  void _handleStatusUpdate(const Json& event);
  // Drops the delivery maps of messages that no group cache holds any more.
  void _pruneGroupRecipientMaps();
  // The delivery maps of a group message, made when missing. A message no
  // cache holds yet (a status can come before the send's reply) gets maps
  // too, but only the newest of those are kept.
  void _ensureRecipientMaps(const std::string& messageId);
  // A message an event or a send's reply named: the conversation list was
  // asked for then, and a status update about it needs no list of its own.
  void _noteAnnounced(const std::string& messageId);
  // Whether a message of the group may hold one more recipient that it does
  // not hold yet: a member of the group, or room its size leaves.
  bool _mayAddRecipient(const std::optional<std::string>& groupId, const std::string& member, std::size_t held) const;

  // ------------------------------------------------------------ refreshes (quarn_provider_refreshes.cpp)
  // What an event can ask the back end for again. The one way an event
  // starts a request: refreshes are coalesced by kind and key (a peer's
  // hash, a group's id, or nothing for the lists), so that however many
  // events ask, one request of each is in flight and one more is owed.
  enum class Refresh {
    conversations,
    peers,
    messages,             // key: a peer; the newest page
    messagesCoveringCache, // key: a peer; as many as are cached
    groups,
    groupMembers,         // no key: one group of _membersOwed a run
    groupsThenConversations,
    quarantine,
    orgs,
    networkActivation,
    networkStatus,
    identity,
    positions,
  };
  void _refresh(Refresh kind, std::string key = {});
  Task<void> _runRefresh(Refresh kind, std::string key);
  // One in flight, and whether one more run is owed; after each run a pause
  // before the owed one starts.
  struct RefreshRun {
    bool owed = false;
    Timer pause;
  };
  Task<void> _refreshRequest(Refresh kind, std::string key);
  void _refreshConversations() { _refresh(Refresh::conversations); }
  // A member of a group joined or left: the group is owed a fetch of its
  // members, one group a run of one refresh for them all.
  void _memberChanged(const std::string& groupId);
  void _refreshPeers() { _refresh(Refresh::peers); }

  // ------------------------------------------------------------ threads (quarn_provider_threads.cpp)
  static std::string _directThread(std::string_view peerHash);
  static std::string _groupThread(std::string_view groupId);
  // Whether a peer's messages are cached or on screen (only those are
  // refreshed when a message arrives).
  bool _keepsDirectThread(const std::string& peerHash) const;
  bool _keepsGroupThread(const std::string& groupId) const;
  // A thread was fetched, sent to or opened: it becomes the most recently
  // used, and the least recently used beyond the few kept are dropped.
  void _useThread(const std::string& thread);
  // A thread that is not on screen keeps its newest page only.
  void _trimBackgroundThread(const std::string& thread);
  void _dropThread(const std::string& thread);
  void _forgetMessageMedia(const std::string& messageId);

  // ------------------------------------------------------------ restart (quarn_provider_restart.cpp)
  static Task<Json> _restoreRequest(QuarnProvider* self, std::shared_ptr<bool> disposed, std::uint64_t generation,
                                    std::int64_t attempt, std::string action, Json payload);

  // ------------------------------------------------------------ networks (quarn_provider_networks.cpp)
  void _applyNetworkRoster(const Json& value);
  static bool _sameRoster(const Json& a, const Json& b);
  static std::int64_t _clampStampCost(const Json* value);
  Task<bool> _sendStampPolicy(std::optional<bool> enabled, std::optional<std::int64_t> cost);
  // After a failed or unusable activation check while interfaces settle.
  void _continueSettlingChase(int rechecksLeft);
  void _scheduleSettlingRecheck(int rechecksLeft);

  // ------------------------------------------------------------ peers (quarn_provider_peers.cpp)
  void _reindexPeers();
  void _mutatePeer(const std::optional<std::string>& hash, const std::function<Peer(const Peer&)>& change);
  void _removePeerFromView(const std::string& hash);
  void _handlePresenceChanged(const Json& event);
  void _handlePeerDiscovered(const Json& event);
  bool _peerLinksChanged(DateTime time);
  // Applies a "get_peers" answer whose generation is current.
  void _applyPeers(const Json& reply);
  // The contacts of a reply, read, indexed and in the order shown, replace
  // the list; `change` is what they change against the list held now, when
  // already known.
  void _applyPeerList(std::vector<PeerPtr> sorted, PeerIndex index, std::optional<PeerListChange> change = std::nullopt);
  // Drops the positions of people who are no longer visible contacts.
  void _prunePeerPositions();
  // A list reply was refused as too large: logged once, shown, and asked
  // for again only once, after a pause.
  void _onListRefused(RefusedList& list, Timer& retry, const char* what, Refresh kind, const ReplyRefusedError& e);
  // Something happened that may have shortened the lists (contacts or
  // conversations removed, the back end restarted).
  void _forgetRefusedLists();
  // A list's answer, on time or late (taken while nothing newer has been).
  Task<void> _takePeers(RowsReply answer, std::uint64_t generation, bool late);
  Task<void> _takeConversations(RowsReply answer, std::uint64_t asked, bool late);
  // A list request timed out: its answer is taken when it comes, and the
  // list's refreshes pause longer with every time-out in a row.
  void _onListTimedOut(const ListTimeoutError& e, Refresh kind, std::uint64_t asked);
  Task<void> _takeLateList(Completer<std::shared_ptr<RowsReply>> late, Refresh kind, std::uint64_t asked);

  // ------------------------------------------------------------ messaging (quarn_provider_messaging.cpp)
  Task<void> _refetchCoveringCache(std::string peerHash);
  void _handleIncomingMessage(const Json& event);
  void _onReactionUpdate(const Json& event);
  std::optional<std::string> _peerForMessage(const std::optional<std::string>& messageId,
                                             const std::optional<std::string>& lxmfHash) const;
  Task<std::string> _encodeAttachment(MediaBytes bytes);
  void _appendSentMessage(const std::string& peerHash, const Json& reply, const std::string& content,
                          std::optional<std::string> attachmentName, std::optional<std::int64_t> attachmentSize,
                          std::optional<std::string> attachmentType, std::optional<double> duration);
  void _removeConversationFromCaches(const std::string& peerHash);
  // Merges a "get_messages" answer into the cache under key.
  void _mergeMessages(const std::string& key, const Json& reply);
  // Puts an older page in front of the cache under key while it still starts
  // with `first`; a page shorter than 50 ends the history.
  void _applyOlderPage(const std::string& key, const MessagePtr& first, const Json& reply);
  // The one "get_media" request of a message, completing `done`.
  Task<void> _loadMedia(std::string messageId, Completer<MediaBytesPtr> done);

  // ------------------------------------------------------------ slow stamps (quarn_provider_slow_stamps.cpp)
  void _addSlowStampPrompt(SlowStampPrompt prompt);
  void _dropSlowStampPrompt(const std::string& messageId);

  // ------------------------------------------------------------ location (quarn_provider_location.cpp)
  bool _canShowPeerPosition(const std::string& hash) const;
  void _onGpsUpdate(const LocationFix& fix);
  void _subscribeGps();
  void _setMyPosition(GpsPosition position, std::int64_t receivedMono);
  bool _positionIsShared() const;
  void _noteGpsConsumers();
  Task<void> _reconcileGps();
  Task<void> _revalidateBackgroundMesh();
  Task<void> _completeDeferredBackgroundMeshArm();
  void _persistBackgroundMesh(bool enabled);
  void _persistBackgroundMeshRequested(bool requested);

  // ------------------------------------------------------------ SOS (quarn_provider_sos.cpp)
  Task<std::set<std::string>> _sendToAllPeers(std::string text, std::string deliveryMode);

  // ============================================================ fields

  // Injected dependencies.
  QuarnProviderDeps _deps;
  Clock* _clock = nullptr;
  Preferences* _prefs = nullptr;
  Notifier _listeners;

  // Link, life cycle and connection.
  std::unique_ptr<WebSocketService> ws_;
  NotificationService* notifications_ = nullptr;
  bool _appInForeground = true;
  bool _wentToBackground = false;
  bool _timersActive = true;
  bool _peersFetchDeferred = false;
  bool _conversationsFetchDeferred = false;
  RefusedList _peersRefused;
  RefusedList _conversationsRefused;
  Timer _peersRetryTimer;
  Timer _conversationsRetryTimer;
  // Conversation lists are numbered as they arrive; a long one is read on a
  // worker, and one read after a later answer was applied is dropped.
  std::uint64_t _conversationsAnswers = 0;
  std::uint64_t _conversationsApplied = 0;
  // Conversation requests numbered as asked, and the newest one applied.
  std::uint64_t _conversationsAsked = 0;
  std::uint64_t _conversationsTakenAsk = 0;
  // The lists' time-outs in a row (Refresh::peers, Refresh::conversations).
  std::map<Refresh, int> _listTimeouts;
  std::uint64_t _connectionGeneration = 0;
  WsConnectionState connectionState_ = WsConnectionState::disconnected;
  Timer _statusTimer;
  Subscription _connectionSub;
  Subscription _eventSub;
  NetworkPathService _networkPath;
  // Shared with every operation in flight, so a late resumption can tell
  // that the store is gone without touching it.
  std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
  AppLifecycleState _lifecycleState = AppLifecycleState::resumed;
  engine::Connection _lifecycleSub;
  bool _gracefulHookInstalled = false;

  // Network status and mesh health.
  std::optional<Json> networkStatus_;
  bool networkStatusFresh_ = false;
  std::optional<std::string> meshHealthStatus_;
  std::vector<std::string> meshHealthReasons_;
  ValueNotifier<std::int64_t> pollTick_{0};

  // Restore key.
  std::optional<std::string> restoreKeyError_;
  std::optional<std::string> restoreStatusError_;
  std::int64_t _restoreKeyAttempt = 0;
  bool restoreKeyReconciled_ = false;
  std::optional<std::string> restoreState_;

  // Identity, setup and appearance.
  std::optional<std::string> identityHash_;
  std::optional<std::string> destinationHash_;
  std::optional<std::string> deviceHash_;
  std::string displayName_;
  std::string team_;
  std::string role_;
  std::string avatarColor_;
  std::optional<bool> isSetupComplete_;
  std::optional<std::string> setupError_;
  BubbleTheme bubbleTheme_ = BubbleThemes::fromId("cyan");
  ThemeMode themeMode_ = ThemeMode::light;
  VoiceQuality voiceQuality_ = VoiceQuality::high;
  // Monotonic milliseconds: the cooldown must not move with the wall clock.
  std::optional<std::int64_t> _lastManualAnnounce;

  // Conversations and messages.
  std::vector<Conversation> conversations_;
  std::uint64_t _conversationsVersion = 0;
  std::optional<ConversationsChange> _conversationsChange;
  InsertionOrderedMap<std::vector<MessagePtr>> _messagesByPeer;
  std::set<std::string> _historyComplete;
  std::set<std::string> _historyLoading;
  std::optional<std::string> playingMessageId_;
  std::unordered_map<std::string, MediaBytesPtr> _mediaCache;
  std::unordered_map<std::string, Completer<MediaBytesPtr>> _mediaFetches;
  std::unordered_map<std::string, ImageHandle> _imageCache;
  // Threads ("p:" and a peer's hash, "g:" and a group's id) by last use,
  // the most recent last; and the one on screen.
  std::vector<std::string> _recentThreads;
  std::optional<std::string> _openThread;

  // People, trust and message requests.
  std::vector<PeerPtr> peers_;
  std::uint64_t _peersGeneration = 0;
  std::uint64_t _peersTaken = 0; // the generation of the last answer applied
  std::unordered_map<std::string, PeerPtr> _peerByHash;
  std::unordered_map<std::string, int> _labelCounts;
  std::vector<TrustedPeer> trustedPeers_;
  std::uint64_t _trustVersion = 0;
  std::vector<Json> quarantined_;
  std::int64_t quarantineCount_ = 0;
  bool quarantineLoaded_ = false;
  std::optional<std::string> quarantineError_;
  std::vector<Json> blocked_;
  std::vector<std::pair<std::size_t, PeerLink>> _peerLinkSnapshot;

  // Groups.
  std::map<std::string, Group> _groups;
  // groups() as it last read, until _groups changes (a list on screen asks
  // for it on every notification).
  mutable std::optional<std::vector<Group>> _activeGroups;
  std::map<std::string, std::vector<GroupMember>> _groupMembers;
  // Group lists and member lists asked for so far, and for each kept member
  // list the one it answered: of a list and a member list that disagree on
  // a count, the one asked for later is the fresher.
  std::uint64_t _groupsAsked = 0;
  std::map<std::string, std::uint64_t> _groupMembersAsked;
  // Names of hashes the peer list lacks, from group members first, then
  // direct conversations; built on first use after either changed.
  mutable std::unordered_map<std::string, std::string> _fallbackNames;
  mutable bool _fallbackNamesStale = true;
  std::uint64_t _namesVersion = 0;
  std::map<std::string, std::vector<MessagePtr>> _groupMessages;
  std::map<std::string, InsertionOrderedMap<std::string>> _groupRecipientStatus;
  std::map<std::string, InsertionOrderedMap<std::optional<double>>> _groupRecipientRtt;

  // Events.
  // Refreshes in flight or pausing after their answer, by kind and key.
  std::map<std::pair<Refresh, std::string>, RefreshRun> _refreshes;
  // Groups owed a fetch of their members, the longest owed first. They are
  // fetched one a run of one refresh for them all, so member changes in
  // many groups ask a few times a second in all, not that per group.
  std::deque<std::string> _membersOwed;
  std::unordered_set<std::string> _membersOwedSet;
  // Group messages no cache holds whose delivery maps were made, oldest first.
  std::deque<std::string> _unheldRecipientMaps;
  // Messages named lately by events and replies, the newest few.
  std::deque<std::string> _announcedOrder;
  std::unordered_set<std::string> _announced;
  std::int64_t backendRestartGeneration_ = 0;
  std::int64_t configReapplyGeneration_ = 0;
  bool configReapplyComplete_ = false;

  // Networks.
  Json networkRoster_ = Json::object();
  bool activationRestartRequired_ = false;
  bool activatingNetwork_ = false;
  bool activationCanRestart_ = false;
  std::optional<std::string> activationError_;
  std::vector<Json> pendingSettings_;
  std::vector<Json> interfacesPending_;
  bool interfacesSettling_ = false;
  Timer _settlingTimer;
  std::vector<Org> orgs_;
  std::optional<std::string> orgsError_;
  bool orgsLoaded_ = false;
  std::optional<std::string> networkIdentityHash_;
  std::optional<bool> _strictMode;
  std::optional<bool> _requireStamps;
  std::int64_t inboundStampCost_ = 10;
  SerialChain _stampPolicyChain;

  // SOS.
  bool sosActive_ = false;
  std::optional<DateTime> sosStartedAt_;
  Timer _sosTicker;
  std::set<std::string> _sosReached;

  // Location and background mesh.
  std::unique_ptr<GpsService> _gps;
  std::map<std::string, GpsPosition> _peerPositions;
  std::uint64_t _positionsGeneration = 0;
  std::optional<GpsPosition> myPosition_;
  Subscription _gpsSub;
  bool backgroundMeshEnabled_ = false;
  std::optional<std::string> backgroundMeshError_;
  bool backgroundMeshRequested_ = false;
  GpsShareMode gpsPrecision_ = GpsShareMode::exact;
  std::set<const void*> _gpsConsumers;
  bool _lastPositionShared = false;
  bool _gpsReconcileScheduled = false;
  // When myPosition_ arrived, on the monotonic clock (the repeated-fix
  // window must not move with the wall clock).
  std::int64_t _myPositionReceivedMono = 0;

  // Slow stamps.
  std::vector<SlowStampPrompt> _slowStampPrompts;

  // Interface overrides (cleared on every connection).
  std::map<std::string, bool> _interfaceEnabledOverrides;
  std::map<std::string, std::string> _interfaceBackgroundOverrides;
};

} // namespace quarn
