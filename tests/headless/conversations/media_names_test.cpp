// What a screen reader says for a thread's pictures, files, voice notes and
// reaction chips: what the piece is and whose, never a bare glyph or size.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/media_names.hpp"
#include "lib/widgets/logic/bubble_names.hpp"

namespace quarn::test {
namespace {

// Checks the spoken names of message pieces by comparing whole strings, so wording, order and
// punctuation all count. Messages come from mediaMessage, which fixes the time at 13:04 so that
// expected names can hold it literally. The tests share no state. Direction decides between a
// sender's name and "Your" or "You", and a piece of text, when present, takes the place of the
// description.
Message mediaMessage(const char* type, const char* direction, std::optional<std::string> name = std::nullopt,
                     std::optional<std::int64_t> size = std::nullopt, std::string status = "pending") {
  Message m;
  m.id = "m1";
  m.direction = direction;
  m.attachmentType = type;
  m.attachmentName = std::move(name);
  m.attachmentSize = size;
  m.status = std::move(status);
  m.timestamp = *DateTime::fromCivil(2025, 3, 3, 13, 4, 0, 0, false);
  return m;
}

TEST(MediaNames, PiecesSayWhatTheyAreAndWhoseTheyAre) {
  const Message received = mediaMessage("image", "received");
  const Message own = mediaMessage("image", "sent", std::nullopt, std::nullopt, "delivered");
  EXPECT_EQ(pictureAccessName(received, "Dara Nolan"), "Picture from Dara Nolan, 13:04");
  // An empty sender reads as "someone"; for an own message the sender argument has no effect at
  // all.
  EXPECT_EQ(pictureAccessName(received, ""), "Picture from someone, 13:04");
  EXPECT_EQ(pictureAccessName(own, "ignored"), "Your picture, 13:04");
  EXPECT_EQ(ownDeliveryWords(own), "Delivered");
  EXPECT_EQ(ownDeliveryWords(received), "");

  // 84 * 1024 is 86016 bytes, read out in units of 1024 with one decimal. Without a size the comma
  // goes too, and an empty name counts as no name.
  EXPECT_EQ(fileAccessName(mediaMessage("file", "received", "report.pdf", 84 * 1024)), "report.pdf, 84.0 KB");
  EXPECT_EQ(fileAccessName(mediaMessage("file", "received", "report.pdf")), "report.pdf");
  EXPECT_EQ(fileAccessName(mediaMessage("file", "received", "")), "Unknown file");

  // The row opens the message's details: a name of its own, not the
  // attachment's, so the two are told apart.
  EXPECT_EQ(messageRowAccessName(received, "Dara Nolan"), "Dara Nolan, 13:04: picture");
  EXPECT_NE(messageRowAccessName(received, "Dara Nolan"), pictureAccessName(received, "Dara Nolan"));
  EXPECT_EQ(messageRowAccessName(mediaMessage("audio", "sent"), ""), "You, 13:04: voice message");
  Message file = mediaMessage("file", "sent", "report.pdf");
  // Content wins over the attachment: the row is then named by the text alone, without sender,
  // time or file name.
  file.content = "The map";
  EXPECT_EQ(messageRowAccessName(file, ""), "The map");
  EXPECT_EQ(messageRowAccessName(mediaMessage("file", "sent", "report.pdf"), ""), "You, 13:04: file report.pdf");
  Message text = mediaMessage("", "received");
  // mediaMessage always sets a type, so it is cleared here to get a message with no attachment
  // rather than an empty type.
  text.attachmentType.reset();
  text.content = "Morning!";
  // Its text, not the sender's name a block of rows shares.
  EXPECT_EQ(messageRowAccessName(text, "Dara Nolan"), "Morning!");
}

TEST(MediaNames, ReactionChipsCountAndSayWhetherYouAreAmongThem) {
  struct Case {
    std::int64_t count;
    bool mine;
    const char* name;
  } cases[] = {
      {2, true, "\U0001F44D 2, including you"},
      {1, true, "\U0001F44D, you"},
      {3, false, "\U0001F44D 3"},
      {1, false, "\U0001F44D"},
  };
  // A count of 1 is never spoken: alone it leaves the bare emoji, or "you" when it is one's own.
  // From 2 up the number is said, and one's own reaction is already within it.
  for (const Case& c : cases) {
    MessageReaction r;
    r.emoji = "\U0001F44D";
    r.count = c.count;
    r.mine = c.mine;
    EXPECT_EQ(reactionAccessName(r), c.name);
  }
  EXPECT_EQ(reactWithAccessName("\U0001F44D"), "React with \U0001F44D");
}

TEST(MediaNames, TheVoiceButtonSaysWhatAPressDoes) {
  EXPECT_EQ(voiceButtonAccessName(VoiceButtonState::paused, "0:07"), "Play voice message, 0:07");
  // The duration is added only while paused and only when there is one; playing and loading drop
  // the "0:07" they are given.
  EXPECT_EQ(voiceButtonAccessName(VoiceButtonState::paused, ""), "Play voice message");
  EXPECT_EQ(voiceButtonAccessName(VoiceButtonState::playing, "0:07"), "Pause voice message");
  EXPECT_EQ(voiceButtonAccessName(VoiceButtonState::loading, "0:07"), "Loading voice message");
}

} // namespace
} // namespace quarn::test
