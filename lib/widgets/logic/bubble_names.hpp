#pragma once
// What a screen reader says for a voice note's button: what a press does
// now, and how long the note is.
#include <string>

namespace quarn {

enum class VoiceButtonState { loading, playing, paused };
// "Play voice message, 0:07", "Pause voice message", "Loading voice message".
std::string voiceButtonAccessName(VoiceButtonState state, const std::string& duration);

} // namespace quarn
