/*
 * Pins the three voice quality levels with their ids, texts and codec modes, and the way an id is
 * turned back into a level. High is both the default and the fallback for an id that does not
 * match exactly.
 */
#include <gtest/gtest.h>

#include "lib/services/voice_quality.hpp"

namespace quarn {
namespace {

TEST(VoiceQuality, LevelsInOrderWithTheirTexts) {
  const auto all = VoiceQuality::values();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], VoiceQuality::low);
  EXPECT_EQ(all[1], VoiceQuality::medium);
  EXPECT_EQ(all[2], VoiceQuality::high);

  EXPECT_EQ(VoiceQuality(VoiceQuality::low).id(), "low");
  EXPECT_EQ(VoiceQuality(VoiceQuality::low).label(), "Low quality");
  // The sizes follow from the bit rate: 1200 bit/s * 60 / 8 = 9000 bytes a minute, and 3200 bit/s
  // gives 24000 for medium.
  EXPECT_EQ(VoiceQuality(VoiceQuality::low).detail(), "Codec2 1200 \xC2\xB7 about 9 KB a minute");
  EXPECT_EQ(VoiceQuality(VoiceQuality::low).codec2Mode(), 5);

  EXPECT_EQ(VoiceQuality(VoiceQuality::medium).id(), "medium");
  EXPECT_EQ(VoiceQuality(VoiceQuality::medium).label(), "Medium quality");
  EXPECT_EQ(VoiceQuality(VoiceQuality::medium).detail(), "Codec2 3200 \xC2\xB7 about 24 KB a minute");
  EXPECT_EQ(VoiceQuality(VoiceQuality::medium).codec2Mode(), 0);

  EXPECT_EQ(VoiceQuality(VoiceQuality::high).id(), "high");
  EXPECT_EQ(VoiceQuality(VoiceQuality::high).label(), "High quality");
  EXPECT_EQ(VoiceQuality(VoiceQuality::high).detail(), "Opus \xC2\xB7 about 90 KB a minute");
  // Mode 0 is a real mode, the one medium uses, so a level without Codec2 has to give nullopt and
  // not zero.
  EXPECT_EQ(VoiceQuality(VoiceQuality::high).codec2Mode(), std::nullopt);

  EXPECT_EQ(VoiceQuality(), VoiceQuality::high);
}

TEST(VoiceQuality, FromIdIsExactAndFallsBackToHigh) {
  for (VoiceQuality q : VoiceQuality::values()) EXPECT_EQ(VoiceQuality::fromId(q.id()), q) << q.id();
  EXPECT_EQ(VoiceQuality::fromId("Medium"), VoiceQuality::high);
  EXPECT_EQ(VoiceQuality::fromId("medium "), VoiceQuality::high);
  EXPECT_EQ(VoiceQuality::fromId(""), VoiceQuality::high);
  EXPECT_EQ(VoiceQuality::fromId(std::nullopt), VoiceQuality::high);
}

} // namespace
} // namespace quarn
