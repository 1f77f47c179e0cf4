// The slow-stamp question's text and its dialog's answer-once rule.
#include <gtest/gtest.h>

#include "lib/widgets/logic/slow_stamp.hpp"

namespace quarn::test {
namespace {

// The message id is the same for every prompt built here, so two calls with equal arguments
// describe the same question.
SlowStampPrompt prompt(std::optional<std::string> name, std::optional<std::string> hash, bool relay,
                       std::int64_t secs) {
  SlowStampPrompt p;
  p.messageId = "m1";
  p.peerName = std::move(name);
  p.peerHash = std::move(hash);
  p.viaRelay = relay;
  p.waitingSecs = secs;
  return p;
}

TEST(SlowStamp, DurationRoundsMinutesFromNinetySeconds) {
  struct Case {
    std::int64_t secs;
    // Below 90 seconds the text stays at one minute. From there minutes round to the nearest,
    // halves up: 149 / 60 is 2.48 and gives 2, 150 / 60 is 2.5 and gives 3.
    const char* text;
  } cases[] = {{0, "about a minute"},   {89, "about a minute"},    {90, "about 2 minutes"},
               {149, "about 2 minutes"}, {150, "about 3 minutes"}, {14, "about a minute"}};
  for (const Case& c : cases) EXPECT_EQ(slowStampDuration(c.secs), c.text) << c.secs;
}

TEST(SlowStamp, TextNamesTheRecipientAndAddsTheRelaySentence) {
  // A known name is used alone, although a hash is given too.
  EXPECT_EQ(slowStampText(prompt("Dara Nolan", "2d634b", false, 14)),
            "Dara Nolan asks senders they have not trusted yet to have their device do some extra work before a "
            "message is accepted. This computer has been working on it for about a minute. It may take several "
            "more minutes and keeps this computer busy while it runs.");
  const std::string relayed = slowStampText(prompt(std::nullopt, "60f1a1d313d444a51d702aabd5804736", true, 150));
  // Without a name the first six characters of the hash stand in. Searching backwards from
  // position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(relayed.rfind("Quarn user \u00B7 60f1a1 asks", 0), 0u) << relayed;
  EXPECT_NE(relayed.find("for about 3 minutes. This copy is going through the relay, which asks for its own work "
                         "as well. It may take"),
            std::string::npos)
      << relayed;
  // "abc" is too short for that, so a general phrase is used.
  EXPECT_EQ(slowStampText(prompt(std::nullopt, "abc", false, 0)).rfind("This contact asks", 0), 0u);
}

TEST(SlowStamp, ADialogAnswersOnceOrClosesItselfOnce) {
  SlowStampDialogCore d(prompt("A", "h", false, 0));
  const std::vector<SlowStampPrompt> pending = {prompt("A", "h", false, 0)};
  // The question is still pending, so the dialog stays open.
  EXPECT_FALSE(d.closesItself(pending));
  EXPECT_EQ(d.answer(true), true);
  // The first answer settles the dialog; a second press yields nothing to send.
  EXPECT_EQ(d.answer(true), std::nullopt);
  EXPECT_FALSE(d.closesItself({})) << "answered: nothing more";

  SlowStampDialogCore gone(prompt("A", "h", false, 0));
  // An empty pending list means the question has gone. Closing also settles the dialog, so the
  // late answer below is dropped.
  EXPECT_TRUE(gone.closesItself({}));
  EXPECT_FALSE(gone.closesItself({}));
  EXPECT_EQ(gone.answer(false), std::nullopt);
}

} // namespace
} // namespace quarn::test
