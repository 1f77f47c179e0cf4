/*
 * Picks the spoken label from the button state; the duration is added only when paused, and only
 * if it is not empty.
 */
#include "lib/widgets/logic/bubble_names.hpp"

namespace quarn {

std::string voiceButtonAccessName(VoiceButtonState state, const std::string& duration) {
  switch (state) {
  case VoiceButtonState::loading: return "Loading voice message";
  case VoiceButtonState::playing: return "Pause voice message";
  case VoiceButtonState::paused: break;
  }
  return duration.empty() ? std::string("Play voice message") : "Play voice message, " + duration;
}

} // namespace quarn
