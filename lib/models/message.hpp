#pragma once
// One direct or group message and its reaction summaries, as the back end
// reports them. Messages are never changed in place: an update is a new
// Message (copyWith) that replaces the old one in the store's lists.
//
// Messages and reactions compare by identity, not by value: two reads of the
// same row are different messages. Hold them as MessagePtr and compare the
// pointers; the types deliberately have no operator==.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct MessageReaction {
  std::string emoji;
  std::int64_t count = 0;
  bool mine = false; // the user is among those who reacted with this emoji

  // "mine" is true only for the JSON literal true. Throws JsonTypeError on a
  // non-text "emoji" or a non-number "count".
  static MessageReaction fromJson(const Json& map);

  bool operator==(const MessageReaction&) const = delete;
};

struct Message {
  std::string id;       // "message_id"; "" when absent
  std::string peerHash; // the other party's destination hash
  std::string direction = "received"; // "sent" or "received"
  std::string content;
  DateTime timestamp; // local time
  std::optional<DateTime> sentAt;
  // Delivery status word: "pending", "sending", "queued", "retrying",
  // "path_requested", "delivered", "propagated", "denied", "awaiting_review",
  // "failed", "failed_permanent", "timeout", "path_timeout", "too_large",
  // "cancelled", "partial", "unreachable", "received" (or any other word the
  // back end sends, kept as it came).
  std::string status = "pending";
  std::optional<double> rtt; // seconds
  std::string deliveryMode = "standard"; // "standard", "priority" or "critical"
  std::int64_t retryCount = 0;
  std::optional<std::string> viaInterface;
  std::optional<std::string> viaInterfaceType;
  std::optional<std::string> attachmentType; // "image", "file" or "audio"
  std::optional<std::string> attachmentName;
  std::optional<std::int64_t> attachmentSize; // bytes
  std::optional<double> attachmentDuration;   // seconds
  std::optional<std::string> groupId;         // set on group messages
  std::vector<MessageReaction> reactions;
  std::optional<std::string> lxmfHash; // matches reaction events to the message

  // Reads one message map. Every typed key is checked strictly (a real in
  // "retry_count", a text in "rtt", a reaction that is not an object...) and
  // a wrong type throws JsonTypeError for the whole message. Unreadable time
  // stamps never fail: "timestamp" falls back to `now`, "sent_at" to nothing.
  static Message fromJson(const Json& map, DateTime now);

  // Fields copyWith can replace besides the status; empty keeps the old value.
  struct Changes {
    std::optional<std::string> deliveryMode = std::nullopt;
    std::optional<std::int64_t> retryCount = std::nullopt;
    std::optional<double> rtt = std::nullopt;
    std::optional<std::string> viaInterface = std::nullopt;
    std::optional<std::string> viaInterfaceType = std::nullopt;
  };
  Message copyWith(std::string newStatus, const Changes& changes) const;
  Message copyWith(std::string newStatus) const;

  bool isSent() const { return direction == "sent"; }
  bool isReceived() const { return direction == "received"; }
  bool isQueued() const { return status == "queued"; }
  bool isRetrying() const { return status == "retrying"; }
  // "failed_permanent" is not counted here; see isFailedPermanent.
  bool isFailed() const;
  bool isFailedPermanent() const { return status == "failed_permanent"; }
  bool isPriority() const { return deliveryMode == "priority"; }
  bool isCritical() const { return deliveryMode == "critical"; }
  bool isFileMessage() const { return attachmentType == "file"; }
  bool isImageMessage() const { return attachmentType == "image"; }
  bool isVoiceMessage() const { return attachmentType == "audio"; }
  // A received message with nothing to show: blank content, no attachment,
  // no reactions.
  bool isEmptyReceivedMessage() const;

  bool operator==(const Message&) const = delete;
};

using MessagePtr = std::shared_ptr<const Message>;

} // namespace quarn
