#pragma once
// What a screen reader says for the pieces of a message that are pressed:
// a picture, a file and a reaction chip (a voice note's button:
// lib/widgets/logic/bubble_names.hpp). A piece
// says what it is and whose it is, since a thread holds many alike.
#include <string>

#include "lib/models/message.hpp"

namespace quarn {

// "Picture from Dara Nolan, 13:04"; one's own: "Your picture, 13:04".
std::string pictureAccessName(const Message& message, const std::string& senderName);
// How far one's own message has got ("Delivered"), for the description
// of its attachment; empty for a received one.
std::string ownDeliveryWords(const Message& message);

// "report.pdf, 84 KB"; without a size the name alone.
std::string fileAccessName(const Message& message);

// "👍 2, including you", "👍, you", "👍 3".
std::string reactionAccessName(const MessageReaction& reaction);
// "React with 👍".
std::string reactWithAccessName(const std::string& emoji);

// A message row: its text, as a person finds it; without text, who sent
// what and when ("You, 13:04: picture"), not the name of the attachment
// (the row opens the message's details, the attachment itself). Never the
// sender's name alone, which every row of a block would share.
std::string messageRowAccessName(const Message& message, const std::string& senderName);

} // namespace quarn
