/*
 * Builds the spoken names for pictures, files, reactions and whole message rows from the message's
 * own fields. Sent messages are told apart first, so the sender's name is used for received ones
 * alone, and an empty sender name is read as "someone".
 */
#include "lib/screens/conversations/logic/media_names.hpp"

#include "lib/utils/file_size.hpp"
#include "lib/widgets/logic/delivery.hpp"

namespace quarn {
namespace {

std::string from(const std::string& senderName) { return senderName.empty() ? std::string("someone") : senderName; }

} // namespace

std::string pictureAccessName(const Message& message, const std::string& senderName) {
  const std::string when = formatHm(message.timestamp);
  if (message.isSent()) return "Your picture, " + when;
  return "Picture from " + from(senderName) + ", " + when;
}

std::string ownDeliveryWords(const Message& message) {
  if (!message.isSent()) return {};
  return Delivery::from(message.status).label();
}

// The size is added when the message has one, even if the name had to be replaced by "Unknown
// file".
std::string fileAccessName(const Message& message) {
  std::string name = message.attachmentName.value_or("");
  if (name.empty()) name = "Unknown file";
  if (message.attachmentSize) name += ", " + formatFileSize(*message.attachmentSize);
  return name;
}

std::string reactionAccessName(const MessageReaction& reaction) {
  // A count of one or less is left unsaid: a lone own reaction reads "👍, you", while two read "👍
  // 2, including you".
  if (reaction.count <= 1) return reaction.emoji + (reaction.mine ? ", you" : "");
  return reaction.emoji + " " + std::to_string(reaction.count) + (reaction.mine ? ", including you" : "");
}

std::string reactWithAccessName(const std::string& emoji) { return "React with " + emoji; }

std::string messageRowAccessName(const Message& message, const std::string& senderName) {
  if (!message.content.empty()) return message.content;
  std::string what = "message";
  // The tests run in order without else, so a later kind replaces an earlier one if more than one
  // holds.
  if (message.isImageMessage()) what = "picture";
  if (message.isVoiceMessage()) what = "voice message";
  if (message.isFileMessage()) what = "file " + message.attachmentName.value_or("Unknown file");
  const std::string who = message.isSent() ? std::string("You") : from(senderName);
  return who + ", " + formatHm(message.timestamp) + ": " + what;
}

} // namespace quarn
