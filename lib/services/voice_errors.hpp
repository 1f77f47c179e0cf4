#pragma once
// The errors of the voice codecs. Bad input is a format error with a fixed
// sentence; a missing facility (no encoder, no codec state) is a state error;
// a library or function that cannot be found is a load error.
#include <stdexcept>
#include <string>

namespace quarn {

class VoiceFormatError : public std::runtime_error {
public:
  explicit VoiceFormatError(const std::string& message) : std::runtime_error(message) {}
};

// A recording longer than a voice note may be. Caught wherever format errors
// are; the composer gives it a sentence of its own.
class VoiceRecordingTooLongException : public VoiceFormatError {
public:
  VoiceRecordingTooLongException() : VoiceFormatError("Voice messages must be 10 minutes or shorter.") {}
};

class VoiceStateError : public std::runtime_error {
public:
  explicit VoiceStateError(const std::string& message) : std::runtime_error(message) {}
};

// A codec library that could not be opened, or a function missing from it.
class VoiceLibraryError : public std::runtime_error {
public:
  explicit VoiceLibraryError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace quarn
