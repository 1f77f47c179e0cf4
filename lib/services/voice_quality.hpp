#pragma once
// The voice-note quality the user picks for outgoing notes: two codec2 levels
// for radio links and Opus for fast links.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {

class VoiceQuality {
public:
  enum Value : std::uint8_t { low = 0, medium = 1, high = 2 };

  constexpr VoiceQuality() noexcept : v_(high) {}
  constexpr VoiceQuality(Value v) noexcept : v_(v) {}
  constexpr operator Value() const noexcept { return v_; }

  constexpr int index() const noexcept { return static_cast<int>(v_); }
  // Stored in the "voice_quality" preference and used in the picker's keys.
  std::string_view id() const noexcept;
  std::string_view label() const noexcept;
  std::string_view detail() const noexcept;
  // The codec2 mode for the codec2 levels; nothing for Opus.
  std::optional<int> codec2Mode() const noexcept;

  // The level whose id equals `id` exactly; anything else gives high.
  static VoiceQuality fromId(std::optional<std::string_view> id) noexcept;

  static constexpr std::array<VoiceQuality, 3> values() noexcept { return {low, medium, high}; }

private:
  Value v_;
};

} // namespace quarn
