/*
 * Serves each quality level's id, picker texts and codec from one constant table, with the level's
 * enum value as the row index.
 */
#include "lib/services/voice_quality.hpp"

namespace quarn {

namespace {
struct Row {
  std::string_view id;
  std::string_view label;
  std::string_view detail;
  int codec2Mode; // -1: Opus
};

// Rows must keep the enum's order: medium is 1, so its lookups read kRows[1].
constexpr std::array<Row, 3> kRows{{
    {"low", "Low quality", "Codec2 1200 \u00b7 about 9 KB a minute", 5},
    {"medium", "Medium quality", "Codec2 3200 \u00b7 about 24 KB a minute", 0},
    {"high", "High quality", "Opus \u00b7 about 90 KB a minute", -1},
}};
} // namespace

std::string_view VoiceQuality::id() const noexcept { return kRows[index()].id; }
std::string_view VoiceQuality::label() const noexcept { return kRows[index()].label; }
std::string_view VoiceQuality::detail() const noexcept { return kRows[index()].detail; }

std::optional<int> VoiceQuality::codec2Mode() const noexcept {
  const int mode = kRows[index()].codec2Mode;
  // Mode 0 is a real codec2 mode, used by medium, so only a negative value means Opus.
  if (mode < 0) return std::nullopt;
  return mode;
}

VoiceQuality VoiceQuality::fromId(std::optional<std::string_view> id) noexcept {
  if (id) {
    for (VoiceQuality q : values()) {
      if (q.id() == *id) return q;
    }
  }
  // Reached for a missing id too; matching is case-sensitive, so "Low" also ends here.
  return high;
}

} // namespace quarn
