/*
 * Builds messages and their reactions from JSON, derives updated copies and answers questions
 * about status and content. Message::fromJson hands each list element to
 * MessageReaction::fromJson, and an exception from either drops the whole message, including
 * reactions already read. The predicates compare the stored words exactly, so the words must stay
 * as the back end spells them.
 */
#include "lib/models/message.hpp"

#include "lib/models/model_support.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using namespace model_support;

MessageReaction MessageReaction::fromJson(const Json& map) {
  requireObject(map, "reaction");
  MessageReaction r;
  r.emoji = json::text(map, "emoji");
  // Truncated, not rounded: 2.9 counts as 2, and a missing count as 0.
  r.count = optTruncatedInt(map, "count").value_or(0);
  r.mine = json::isTrue(map, "mine");
  return r;
}

Message Message::fromJson(const Json& map, DateTime now) {
  requireObject(map, "message");
  Message m;
  m.id = json::text(map, "message_id");
  m.peerHash = json::text(map, "peer_hash");
  m.direction = json::text(map, "direction", "received");
  m.content = json::text(map, "content");
  m.timestamp = parseWireTimestamp(valueOrNull(map, "timestamp"), now);
  // No fallback to now here: an invented time would look like a real send time.
  m.sentAt = parseOptionalWireTimestamp(valueOrNull(map, "sent_at"));
  m.status = json::text(map, "status", "pending");
  m.rtt = json::optNumber(map, "rtt");
  m.deliveryMode = json::text(map, "delivery_mode", "standard");
  m.retryCount = json::integer(map, "retry_count", 0);
  m.viaInterface = json::optText(map, "via_interface");
  m.viaInterfaceType = json::optText(map, "via_interface_type");
  m.attachmentType = json::optText(map, "attachment_type");
  m.attachmentName = json::optText(map, "attachment_name");
  // Unlike retry_count, a real number is accepted and cut: 1024.7 gives 1024.
  m.attachmentSize = optTruncatedInt(map, "attachment_size");
  m.attachmentDuration = json::optNumber(map, "attachment_duration");
  m.groupId = json::optText(map, "group_id");
  if (const Json* list = json::optArray(map, "reactions")) {
    m.reactions.reserve(list->size());
    for (const Json& e : *list) {
      // Tested here although MessageReaction::fromJson tests again, so that the error names the
      // key "reactions".
      if (!e.is_object()) throw JsonTypeError("reactions", "object", e.type_name());
      m.reactions.push_back(MessageReaction::fromJson(e));
    }
  }
  m.lxmfHash = json::optText(map, "lxmf_hash");
  return m;
}

// An empty entry in changes means keep, so this cannot clear an rtt or an interface that is
// already set.
Message Message::copyWith(std::string newStatus, const Changes& changes) const {
  Message m = *this;
  m.status = std::move(newStatus);
  if (changes.deliveryMode) m.deliveryMode = *changes.deliveryMode;
  if (changes.retryCount) m.retryCount = *changes.retryCount;
  if (changes.rtt) m.rtt = *changes.rtt;
  if (changes.viaInterface) m.viaInterface = *changes.viaInterface;
  if (changes.viaInterfaceType) m.viaInterfaceType = *changes.viaInterfaceType;
  return m;
}

Message Message::copyWith(std::string newStatus) const { return copyWith(std::move(newStatus), Changes{}); }

bool Message::isFailed() const {
  return status == "failed" || status == "timeout" || status == "path_timeout" || status == "too_large";
}

bool Message::isEmptyReceivedMessage() const {
  // Asked of every message of a thread on each refresh: the cheap tests
  // first, and the content read only up to its first visible character.
  return isReceived() && !attachmentType && !attachmentName && reactions.empty() && isBlank(content);
}

} // namespace quarn
