// Conversations and direct messages: what the connection sequence and the
// event dispatcher need.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::textOrNone;

Task<void> QuarnProvider::fetchConversations() {
  auto disposed = _disposed;
  _conversationsFetchDeferred = false;
  try {
    auto request = _send("get_conversations");
    Json reply = co_await std::move(request);
    if (*disposed) co_return;
    std::vector<Conversation> list;
    if (const Json* rows = json::optArray(reply, "conversations")) {
      const DateTime now = _now();
      for (const Json& row : *rows) list.push_back(Conversation::fromJson(row, now));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Conversation& a, const Conversation& b) { return a.timestamp.isAfter(b.timestamp); });
    if (list == conversations_) co_return;
    conversations_ = std::move(list);
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchConversations error: ") + e.what());
  }
}

Task<void> QuarnProvider::fetchMessages(std::string peerHash, int limit) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["peer"] = peerHash;
    payload["limit"] = limit;
    auto request = _send("get_messages", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return;
    std::vector<MessagePtr> list;
    if (const Json* rows = json::optArray(reply, "messages")) {
      const DateTime now = _now();
      for (const Json& row : *rows) list.push_back(std::make_shared<const Message>(Message::fromJson(row, now)));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const MessagePtr& a, const MessagePtr& b) { return a->timestamp.isBefore(b->timestamp); });
    _messagesByPeer[peerHash] = std::move(list);
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchMessages error: ") + e.what());
  }
}

Task<void> QuarnProvider::_refetchCoveringCache(std::string peerHash) {
  std::size_t cached = 0;
  if (const auto* list = _messagesByPeer.find(peerHash)) cached = list->size();
  auto fetch = fetchMessages(peerHash, static_cast<int>(std::max<std::size_t>(50, cached)));
  co_await std::move(fetch);
}

const std::vector<MessagePtr>& QuarnProvider::getMessages(const std::string& peerHash) const {
  static const std::vector<MessagePtr> kNone;
  const auto* list = _messagesByPeer.find(peerHash);
  return list ? *list : kNone;
}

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

  if (!_appInForeground && notifications_) {
    const std::string content = message ? textOrNone(*message, "content").value_or("") : "";
    notifications_->showMessage(content.empty() ? "New message" : content, "peer:" + *peer, getPeerName(*peer));
  }
  spawn(fetchMessages(*peer), "fetchMessages");
  spawn(fetchConversations(), "fetchConversations");
  spawn(fetchPeers(), "fetchPeers");
}

void QuarnProvider::_onReactionUpdate(const Json& event) {
  const auto messageId = json::optText(event, "target_message_id");
  const auto lxmfHash = json::optText(event, "target_lxmf_hash");
  if (auto peer = _peerForMessage(messageId, lxmfHash)) spawn(_refetchCoveringCache(*peer), "refetch messages");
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
