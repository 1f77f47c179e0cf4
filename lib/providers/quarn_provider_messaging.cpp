// Direct conversations: the conversation list, each peer's cached messages
// with paging into older history, sending text, attachments and voice notes
// with an optimistic entry, reactions, attachment bytes with their caches,
// cancelling, deleting, marking read, and the voice note that plays.
//
// The per-peer caches are keyed by the lower-cased hash: every lookup by
// hash ignores case.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <glib.h>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/image_decode.hpp"
#include "lib/services/link_socket.hpp"
#include "lib/services/voice_errors.hpp"
#include "lib/utils/folded_hash.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::lowerAscii;
using provider::sameHash;
using provider::textOrNone;

namespace {

constexpr int kPageSize = 50;
// Decimal thousands, as the back end counts them.
constexpr std::size_t kMaxAttachmentBytes = 950'000;
// From this size on, Base64 would hold up the main loop for a noticeable time.
constexpr std::size_t kWorkerEncodeBytes = 65'536;

std::string peerKey(std::string_view hash) { return lowerAscii(hash); }

// A refusal answers "messages" with nothing; reading it as an empty page
// would wipe what the screen shows, so it counts as a failed fetch.
void throwIfRefused(const Json& reply) {
  if (eventIs(reply, "error")) throw std::runtime_error(anyText(reply, "error").value_or("refused"));
}

std::vector<MessagePtr> readMessages(const Json& reply, DateTime now) {
  std::vector<MessagePtr> list;
  if (const Json* rows = json::optArray(reply, "messages")) {
    list.reserve(rows->size());
    for (const Json& row : *rows) list.push_back(std::make_shared<const Message>(Message::fromJson(row, now)));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const MessagePtr& a, const MessagePtr& b) { return a->timestamp.isBefore(b->timestamp); });
  return list;
}

std::string base64(const MediaBytes& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

// The ids of one answer (at most a page or two), asked about for every
// cached message: a bitmap of cheap fingerprints turns most of those
// questions away before the hash set is consulted.
class IdSet {
public:
  explicit IdSet(const std::vector<MessagePtr>& messages) {
    ids_.reserve(messages.size());
    for (const MessagePtr& m : messages) {
      ids_.insert(m->id);
      prints_.set(print(m->id));
    }
  }
  bool contains(std::string_view id) const { return prints_.test(print(id)) && ids_.contains(id); }

private:
  static std::size_t print(std::string_view id) {
    std::uint32_t h = static_cast<std::uint32_t>(id.size()) * 0x9e3779b1u;
    for (std::size_t i = id.size() > 8 ? id.size() - 8 : 0; i < id.size(); ++i) {
      h = (h ^ static_cast<unsigned char>(id[i])) * 0x01000193u;
    }
    return (h ^ (h >> 15)) & (kBits - 1);
  }
  static constexpr std::size_t kBits = 4096;
  std::bitset<kBits> prints_;
  std::unordered_set<std::string_view> ids_;
};

// A list longer than this is read and sorted on a worker: the main loop
// would otherwise stop for a large part of a second at 20,000 rows.
constexpr std::size_t kConversationsReadOnWorker = 2000;

// The rows newest first.
template <typename Rows>
std::vector<Conversation> readConversations(const Rows& rows, DateTime now) {
  std::vector<Conversation> list;
  list.reserve(rows.size());
  link::forEachRow(rows, [&](const Json& row) { list.push_back(Conversation::fromJson(row, now)); });
  std::stable_sort(list.begin(), list.end(),
                   [](const Conversation& a, const Conversation& b) { return a.timestamp.isAfter(b.timestamp); });
  return list;
}

// Whether a name lookup could fall back on a different conversation name
// after the list changed: the first name among each peer's direct
// conversations. A new message reorders the list without renaming anyone,
// so order only counts between conversations of one peer.
bool directNamesDiffer(const std::vector<Conversation>& before, const std::vector<Conversation>& after) {
  auto samePlace = [](const Conversation& a, const Conversation& b) {
    if (a.groupId.has_value() != b.groupId.has_value()) return false;
    return a.groupId || (a.peerHash == b.peerHash && a.displayName == b.displayName);
  };
  if (std::equal(before.begin(), before.end(), after.begin(), after.end(), samePlace)) return false;
  struct Seen {
    const Conversation* conversation;
    bool matched = false;
  };
  std::unordered_map<std::string_view, Seen, FoldedHash, FoldedEqual> byPeer;
  byPeer.reserve(before.size());
  for (const Conversation& c : before) {
    // Two conversations of one peer: which name comes first rests on the order.
    if (!c.groupId && !byPeer.emplace(c.peerHash, Seen{&c}).second) return true;
  }
  std::size_t matched = 0;
  for (const Conversation& c : after) {
    if (c.groupId) continue;
    auto it = byPeer.find(c.peerHash);
    if (it == byPeer.end() || it->second.matched || it->second.conversation->displayName != c.displayName) return true;
    it->second.matched = true;
    ++matched;
  }
  return matched != byPeer.size();
}

// Where a list of the same length changed, when it holds the same
// conversations as the one before (see ConversationsChange): the rows equal
// at either end are left out, and the rows between must be the same
// conversations, in any order. An empty run: nothing changed.
std::optional<std::pair<std::size_t, std::size_t>> changedRun(const std::vector<Conversation>& before,
                                                             const std::vector<Conversation>& after) {
  if (before.size() != after.size()) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = after.size();
  while (begin < end && before[begin] == after[begin]) ++begin;
  while (end > begin && before[end - 1] == after[end - 1]) --end;
  auto identities = [&](const std::vector<Conversation>& list) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const Conversation& c = list[i];
      out.emplace_back(c.groupId ? std::string_view(*c.groupId) : std::string_view(), c.peerHash);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  if (identities(before) != identities(after)) return std::nullopt;
  return std::pair{begin, end};
}

MediaBytes fromBase64(const std::string& text) {
  gsize length = 0;
  guchar* raw = g_base64_decode(text.c_str(), &length);
  MediaBytes out(raw, raw + length);
  g_free(raw);
  return out;
}

} // namespace

// ---------------------------------------------------------------- conversation list

Task<void> QuarnProvider::fetchConversations() {
  auto disposed = _disposed;
  _conversationsFetchDeferred = false;
  if (!_conversationsRefused.mayAsk(_clock->monotonicMs())) co_return;
  const std::uint64_t asked = ++_conversationsAsked;
  try {
    auto request = _sendRows("get_conversations", "conversations");
    RowsReply answered = co_await std::move(request);
    if (*disposed) co_return;
    _listTimeouts.erase(Refresh::conversations);
    auto take = _takeConversations(std::move(answered), asked, false);
    co_await std::move(take);
  } catch (const ListTimeoutError& e) {
    if (*disposed) co_return;
    _onListTimedOut(e, Refresh::conversations, asked);
  } catch (const ReplyRefusedError& e) {
    if (*disposed) co_return;
    consoleLog(std::string("fetchConversations: ") + e.what());
    _onListRefused(_conversationsRefused, _conversationsRetryTimer, "conversation list", Refresh::conversations,
                   e);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchConversations error: ") + e.what());
  }
}

Task<void> QuarnProvider::_takeConversations(RowsReply answered, std::uint64_t asked, bool late) {
  auto disposed = _disposed;
  // A late answer is taken while no answer asked for after it has been.
  auto current = [this, disposed, asked, late] { return !*disposed && (!late || asked > _conversationsTakenAsk); };
  if (!current()) co_return;
  if (_conversationsRefused.refused()) {
    _conversationsRefused.clear();
    notifyListeners();
  }
  Json& reply = answered.head;
  throwIfRefused(reply);
  const std::uint64_t answer = ++_conversationsAnswers;
  const DateTime now = _now();
  std::vector<Conversation> list;
  auto rows = reply.is_object() ? reply.find("conversations") : reply.end();
  if (answered.rows) {
    // A list left as text is parsed a row at a time on the worker.
    auto reading = runOnWorker([taken = std::move(answered.rows), now]() { return readConversations(*taken, now); });
    list = co_await std::move(reading);
    if (!current()) {
      releaseOnWorker(std::move(list));
      co_return;
    }
  } else if (rows != reply.end() && rows->is_array() && rows->size() > kConversationsReadOnWorker) {
    // The rows go to the worker and are freed there.
    auto reading = runOnWorker(
        [taken = std::make_shared<const Json>(std::move(*rows)), now]() { return readConversations(*taken, now); });
    list = co_await std::move(reading);
    if (!current()) {
      releaseOnWorker(std::move(list));
      co_return;
    }
  } else if (const Json* small = json::optArray(reply, "conversations")) {
    list = readConversations(*small, now);
  }
  if (answer < _conversationsApplied) co_return;
  _conversationsApplied = answer;
  _conversationsTakenAsk = std::max(_conversationsTakenAsk, asked);
  // Screens redraw on every notification: an unchanged list says nothing.
  // Either list is let go off the main loop: tens of thousands of rows
  // take as long to free as to read.
  const auto run = changedRun(conversations_, list);
  if (run && run->first == run->second) {
    if (list.size() > kConversationsReadOnWorker) releaseOnWorker(std::move(list));
    co_return;
  }
  const bool renamed = directNamesDiffer(conversations_, list);
  std::vector<Conversation> old = std::exchange(conversations_, std::move(list));
  ++_conversationsVersion;
  // The back end sends the whole list for any change: a list on screen
  // looks again at the rows that changed, not at all of them.
  _conversationsChange = run ? std::optional(ConversationsChange{_conversationsVersion - 1, _conversationsVersion,
                                                                 run->first, run->second})
                             : std::nullopt;
  if (old.size() > kConversationsReadOnWorker) releaseOnWorker(std::move(old));
  _fallbackNamesStale = true;
  if (renamed) ++_namesVersion;
  notifyListeners();
}

// ---------------------------------------------------------------- messages

Task<void> QuarnProvider::fetchMessages(std::string peerHash, int limit) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["peer"] = peerHash;
    payload["limit"] = limit;
    auto request = _send("get_messages", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return;
    throwIfRefused(reply);
    _mergeMessages(peerKey(peerHash), reply);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchMessages error: ") + e.what());
  }
}

void QuarnProvider::_mergeMessages(const std::string& key, const Json& reply) {
  std::vector<MessagePtr> fresh = readMessages(reply, _now());
  std::vector<MessagePtr>* cached = _messagesByPeer.find(key);
  if (cached && !fresh.empty()) {
    // Older messages the screen has paged in stay in front of the fresh
    // ones; anything at or after the boundary is the answer's to decide.
    const IdSet ids(fresh);
    const DateTime boundary = fresh.front()->timestamp;
    std::erase_if(*cached, [&](const MessagePtr& m) { return !m->timestamp.isBefore(boundary) || ids.contains(m->id); });
    cached->insert(cached->end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  } else {
    _messagesByPeer[key] = std::move(fresh);
  }
  const std::string thread = _directThread(key);
  _useThread(thread);
  _trimBackgroundThread(thread);
  notifyListeners();
}

Task<void> QuarnProvider::_refetchCoveringCache(std::string peerHash) {
  std::size_t cached = 0;
  if (const auto* list = _messagesByPeer.find(peerKey(peerHash))) cached = list->size();
  // A refresh must never shorten what the screen already shows.
  auto fetch = fetchMessages(peerHash, static_cast<int>(std::max<std::size_t>(kPageSize, cached)));
  co_await std::move(fetch);
}

Task<void> QuarnProvider::fetchOlderMessages(std::string peerHash) {
  const std::string key = peerKey(peerHash);
  const auto* cached = _messagesByPeer.find(key);
  if (!cached || cached->empty() || _historyComplete.contains(key) || _historyLoading.contains(key)) co_return;
  auto disposed = _disposed;
  const MessagePtr first = cached->front();
  _historyLoading.insert(key);
  notifyListeners();
  try {
    Json payload = Json::object();
    payload["peer"] = peerHash;
    payload["limit"] = kPageSize;
    payload["before"] = first->id;
    auto request = _send("get_messages", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return;
    throwIfRefused(reply);
    _applyOlderPage(key, first, reply);
  } catch (const std::exception& e) {
    if (*disposed) co_return;
    consoleLog(std::string("fetchOlderMessages error: ") + e.what());
  }
  _historyLoading.erase(key);
  notifyListeners();
}

void QuarnProvider::_applyOlderPage(const std::string& key, const MessagePtr& first, const Json& reply) {
  std::vector<MessagePtr> page = readMessages(reply, _now());
  if (page.size() < static_cast<std::size_t>(kPageSize)) _historyComplete.insert(key);
  std::vector<MessagePtr>* cached = _messagesByPeer.find(key);
  // A refresh that replaced the list meanwhile makes the page's place unknown.
  if (page.empty() || !cached || cached->empty() || cached->front() != first) return;
  const IdSet pageIds(page);
  std::unordered_set<std::string_view> already;
  for (const MessagePtr& m : *cached) {
    if (pageIds.contains(m->id)) already.insert(m->id);
  }
  std::vector<MessagePtr> older;
  older.reserve(page.size());
  for (MessagePtr& m : page) {
    if (!already.contains(m->id)) older.push_back(std::move(m));
  }
  cached->insert(cached->begin(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
}

bool QuarnProvider::historyComplete(const std::string& peerHash) const {
  return _historyComplete.contains(peerKey(peerHash));
}

bool QuarnProvider::isLoadingHistory(const std::string& peerHash) const {
  return _historyLoading.contains(peerKey(peerHash));
}

const std::vector<MessagePtr>& QuarnProvider::getMessages(const std::string& peerHash) const {
  static const std::vector<MessagePtr> kNone;
  const auto* list = _messagesByPeer.find(peerKey(peerHash));
  return list ? *list : kNone;
}

// ---------------------------------------------------------------- sending

Task<bool> QuarnProvider::sendMessage(std::string destination, std::string content, std::string deliveryMode,
                                      std::optional<MediaBytes> attachmentData,
                                      std::optional<std::string> attachmentName,
                                      std::optional<std::string> attachmentType) {
  const bool hasAttachment = attachmentData.has_value();
  if (!hasAttachment && trimWhiteSpace(content).empty()) co_return false;
  if (hasAttachment && attachmentData->size() > kMaxAttachmentBytes) co_return false;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["destination"] = destination;
    payload["content"] = content;
    payload["delivery_mode"] = deliveryMode;
    std::optional<std::int64_t> size;
    std::optional<std::string> type;
    if (hasAttachment) {
      size = static_cast<std::int64_t>(attachmentData->size());
      type = attachmentType.value_or("file");
      auto encode = _encodeAttachment(std::move(*attachmentData));
      std::string data = co_await std::move(encode);
      if (*disposed) co_return false;
      payload["attachment_data"] = std::move(data);
      payload["attachment_name"] = attachmentName ? Json(*attachmentName) : Json(nullptr);
      payload["attachment_type"] = *type;
    }
    auto request = _send("send_message", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    if (!eventIs(reply, "message_sent") || json::find(reply, "error")) co_return false;
    _appendSentMessage(destination, reply, content, hasAttachment ? attachmentName : std::nullopt, size, type,
                       std::nullopt);
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("sendMessage error: ") + e.what());
    co_return false;
  }
}

Task<std::string> QuarnProvider::_encodeAttachment(MediaBytes bytes) {
  if (bytes.size() < kWorkerEncodeBytes) co_return base64(bytes);
  auto shared = std::make_shared<const MediaBytes>(std::move(bytes));
  auto work = runOnWorker([shared]() { return base64(*shared); });
  co_return co_await std::move(work);
}

void QuarnProvider::_appendSentMessage(const std::string& peerHash, const Json& reply, const std::string& content,
                                       std::optional<std::string> attachmentName,
                                       std::optional<std::int64_t> attachmentSize,
                                       std::optional<std::string> attachmentType, std::optional<double> duration) {
  const auto id = anyText(reply, "message_id");
  if (!id || id->empty()) return;
  _noteAnnounced(*id);
  std::vector<MessagePtr>& list = _messagesByPeer[peerKey(peerHash)];
  // An event about the message may have brought it in first.
  for (const MessagePtr& m : list) {
    if (m->id == *id) return;
  }
  auto message = std::make_shared<Message>();
  message->id = *id;
  message->peerHash = peerHash;
  message->direction = "sent";
  message->content = content;
  message->timestamp = _now();
  message->status = textOrNone(reply, "status").value_or("sending");
  message->deliveryMode = textOrNone(reply, "delivery_mode").value_or("standard");
  message->retryCount = 0;
  message->viaInterface = textOrNone(reply, "via_interface");
  message->attachmentType = std::move(attachmentType);
  message->attachmentName = std::move(attachmentName);
  message->attachmentSize = attachmentSize;
  message->attachmentDuration = duration;
  list.push_back(std::move(message));
  _useThread(_directThread(peerHash));
  notifyListeners();
  spawn(fetchConversations(), "fetchConversations");
}

Task<bool> QuarnProvider::sendVoiceMessage(std::string destination, MediaBytes recording, std::string deliveryMode,
                                           std::string extension, double durationSecs) {
  if (recording.empty()) throw VoiceFormatError("Empty voice recording");
  auto disposed = _disposed;
  MediaBytes bytes;
  std::string ext = extension;
  if (Codec2VoiceCodec::isCodec2(recording)) {
    ext = "c2";
    bytes = std::move(recording);
  } else if (extension == "wav") {
    // Codec errors (a recording too long among them) are the caller's.
    if (const auto mode = voiceQuality_.codec2Mode()) {
      auto encode = _deps.voice.codec2(std::move(recording), *mode);
      bytes = co_await std::move(encode);
      ext = "c2";
    } else {
      auto encode = _deps.voice.opus(std::move(recording));
      bytes = co_await std::move(encode);
      ext = "opus";
    }
    if (*disposed) co_return false;
  } else {
    bytes = std::move(recording);
  }
  const std::string name = "voice_message." + ext;
  const auto size = static_cast<std::int64_t>(bytes.size());
  try {
    auto encode = _encodeAttachment(std::move(bytes));
    std::string data = co_await std::move(encode);
    if (*disposed) co_return false;
    Json payload = Json::object();
    payload["destination"] = destination;
    payload["content"] = "";
    payload["attachment_type"] = "audio";
    payload["attachment_data"] = std::move(data);
    payload["attachment_name"] = name;
    payload["attachment_duration"] = durationSecs;
    payload["delivery_mode"] = deliveryMode;
    auto request = _send("send_message", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    if (!eventIs(reply, "message_sent") || json::find(reply, "error")) co_return false;
    _appendSentMessage(destination, reply, "", name, size, std::string("audio"), durationSecs);
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("sendVoiceMessage error: ") + e.what());
    co_return false;
  }
}

Task<void> QuarnProvider::sendReaction(std::string recipient, std::string targetMessageId, std::string emoji) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["recipient"] = recipient;
    payload["target_message_id"] = targetMessageId;
    payload["emoji"] = emoji;
    auto request = _send("send_reaction", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "reaction_sent")) co_return;
    auto refetch = _refetchCoveringCache(recipient);
    co_await std::move(refetch);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("sendReaction error: ") + e.what());
  }
}

// ---------------------------------------------------------------- attachment bytes

Task<MediaBytesPtr> QuarnProvider::fetchMedia(std::string messageId) {
  // Every caller of one message shares one request and its result.
  if (auto it = _mediaFetches.find(messageId); it != _mediaFetches.end()) {
    Completer<MediaBytesPtr> shared = it->second;
    co_return co_await shared;
  }
  Completer<MediaBytesPtr> done;
  _mediaFetches.emplace(messageId, done);
  spawn(_loadMedia(messageId, done), "fetchMedia");
  co_return co_await done;
}

Task<void> QuarnProvider::_loadMedia(std::string messageId, Completer<MediaBytesPtr> done) {
  auto disposed = _disposed;
  MediaBytesPtr bytes;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    auto request = _send("get_media", std::move(payload));
    Json reply = co_await std::move(request);
    if (!*disposed) {
      const Json* data = json::find(reply, "data");
      if (data && data->is_string()) {
        bytes = std::make_shared<const MediaBytes>(fromBase64(data->get_ref<const std::string&>()));
        _mediaCache[messageId] = bytes;
      } else {
        const std::string why = anyText(reply, "error").value_or(anyText(reply, "event").value_or("no reply"));
        consoleLog("fetchMedia: no data for " + messageId + " (" + why + ")");
      }
    }
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchMedia error: ") + e.what());
  }
  // A failed fetch is forgotten, so the next call asks again.
  if (!bytes && !*disposed) {
    auto it = _mediaFetches.find(messageId);
    if (it != _mediaFetches.end() && it->second == done) _mediaFetches.erase(it);
  }
  done.complete(bytes);
}

ImageHandle QuarnProvider::decodedImageIfAny(const std::string& messageId) const {
  auto it = _imageCache.find(messageId);
  return it == _imageCache.end() ? nullptr : it->second;
}

MediaBytesPtr QuarnProvider::getCachedMedia(const std::string& messageId) const {
  auto it = _mediaCache.find(messageId);
  return it == _mediaCache.end() ? nullptr : it->second;
}

ImageHandle QuarnProvider::getCachedImageProvider(const std::string& messageId) {
  auto media = _mediaCache.find(messageId);
  if (media == _mediaCache.end() || !media->second) return nullptr;
  if (auto it = _imageCache.find(messageId); it != _imageCache.end()) return it->second;

  // Full size on the calling thread: the same signature check and pixel cap
  // as every other decode of received pictures.
  ImageHandle image = decodeImageNow(*media->second, 0, 0).image;
  if (!image) {
    consoleLog("getCachedImageProvider: the bytes of " + messageId + " are no image");
    return nullptr;
  }
  _imageCache.emplace(messageId, image);
  return image;
}

// ---------------------------------------------------------------- cancel, delete, read

Task<bool> QuarnProvider::cancelMessage(std::string messageId) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["message_id"] = messageId;
    auto request = _send("cancel_message", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    if (!eventIs(reply, "message_cancelled")) {
      consoleLog("cancelMessage rejected: " + anyText(reply, "error").value_or("refused"));
      co_return false;
    }
    std::optional<std::string> peer;
    for (const auto& [key, messages] : _messagesByPeer) {
      if (std::any_of(messages.begin(), messages.end(), [&](const MessagePtr& m) { return m->id == messageId; })) {
        peer = key;
        break;
      }
    }
    if (peer) {
      auto refetch = fetchMessages(*peer, kPageSize);
      co_await std::move(refetch);
    }
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("cancelMessage error: ") + e.what());
    co_return false;
  }
}

Task<bool> QuarnProvider::deleteConversation(std::string peerHash) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["peer"] = peerHash;
    auto request = _send("delete_conversation", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    if (eventIs(reply, "error")) {
      consoleLog("deleteConversation error: " + anyText(reply, "error").value_or("refused"));
      co_return false;
    }
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("deleteConversation error: ") + e.what());
    co_return false;
  }
  _removeConversationFromCaches(peerHash);
  _forgetRefusedLists();
  notifyListeners();
  auto refresh = fetchConversations();
  co_await std::move(refresh);
  co_return true;
}

void QuarnProvider::_removeConversationFromCaches(const std::string& peerHash) {
  const std::string key = peerKey(peerHash);
  if (const auto* list = _messagesByPeer.find(key)) {
    for (const MessagePtr& m : *list) _forgetMessageMedia(m->id);
  }
  _messagesByPeer.erase(key);
  std::vector<Conversation> kept;
  kept.reserve(conversations_.size());
  for (const Conversation& c : conversations_) {
    if (!c.groupId && sameHash(c.peerHash, peerHash)) continue;
    kept.push_back(c);
  }
  conversations_ = std::move(kept);
  ++_conversationsVersion;
  _fallbackNamesStale = true;
  // The peer's own conversation name went with it.
  ++_namesVersion;
}

Task<void> QuarnProvider::markRead(std::string peerHash) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["peer"] = peerHash;
    auto request = _send("mark_read", std::move(payload));
    co_await std::move(request);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("markRead error: ") + e.what());
    co_return;
  }
  if (*disposed) co_return;
  // The list shows the unread counts. It is asked for as events ask for it:
  // marks one after the other (a busy open conversation) each fetched it.
  _refreshConversations();
}

void QuarnProvider::setPlayingMessageId(std::optional<std::string> id) {
  if (id == playingMessageId_) return;
  playingMessageId_ = std::move(id);
  notifyListeners();
}

// ---------------------------------------------------------------- events

void QuarnProvider::_handleIncomingMessage(const Json& event) {
  const Json* message = json::find(event, "message");
  if (message && !message->is_object()) throw JsonTypeError("message", "object", message->type_name());
  if (message && Message::fromJson(*message, _now()).isEmptyReceivedMessage()) return;

  auto nonEmpty = [](std::optional<std::string> v) { return (v && !v->empty()) ? v : std::nullopt; };
  std::optional<std::string> peer;
  if (message) peer = nonEmpty(json::optText(*message, "peer_hash"));
  if (!peer && message) peer = nonEmpty(json::optText(*message, "sender"));
  if (!peer) peer = nonEmpty(json::optText(event, "sender"));
  if (!peer) return;
  if (message) {
    if (auto id = textOrNone(*message, "message_id")) _noteAnnounced(*id);
  }

  if (!_appInForeground && notifications_) {
    const std::string content = message ? textOrNone(*message, "content").value_or("") : "";
    notifications_->showMessage(content.empty() ? "New message" : content, "peer:" + *peer, getPeerName(*peer));
  }
  // A thread nobody has open or cached is fetched when it is opened: a
  // message from each of a hundred thousand senders must not cost a
  // hundred thousand requests.
  if (_keepsDirectThread(*peer)) _refresh(Refresh::messages, *peer);
  _refreshConversations();
  _refreshPeers();
}

void QuarnProvider::_onReactionUpdate(const Json& event) {
  const auto messageId = json::optText(event, "target_message_id");
  const auto lxmfHash = json::optText(event, "target_lxmf_hash");
  // Reactions to messages nobody has on screen wait for the next fetch.
  if (auto peer = _peerForMessage(messageId, lxmfHash)) _refresh(Refresh::messagesCoveringCache, *peer);
}

std::optional<std::string> QuarnProvider::_peerForMessage(const std::optional<std::string>& messageId,
                                                          const std::optional<std::string>& lxmfHash) const {
  for (const auto& [peer, messages] : _messagesByPeer) {
    for (const MessagePtr& m : messages) {
      if ((messageId && m->id == *messageId) || (lxmfHash && m->lxmfHash == *lxmfHash)) return peer;
    }
  }
  return std::nullopt;
}

} // namespace quarn
