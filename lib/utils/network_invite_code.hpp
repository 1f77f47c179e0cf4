#pragma once
// The two forms an invitation to a private network travels in between
// people: the ".quarnnet" file (the bytes unchanged) and the one-line code
// "quarn-invite:" + base64 that survives a chat. The bytes belong to the back
// end; the client only bounds their size and, for a code, checks that they
// look like a JSON object.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr std::size_t kInvitationMaxBytes = 8192;
inline constexpr std::string_view kInvitationCodePrefix = "quarn-invite:";
inline constexpr const char* kInvitationMediaType = "application/vnd.quarn.network";
inline constexpr const char* kInvitationExtension = ".quarnnet";

std::string encodeInvitationCode(std::string_view bytes);

// The bytes of the first "quarn-invite:" code in a pasted text, tolerant of
// what chat programs do to it (line breaks and spaces inside, words after
// it); nothing when the text holds no usable code. Any text is safe to
// hand in: the work is one pass over it.
std::optional<std::string> decodeInvitationCode(std::string_view text);

// The file name for a network's invitation: a 1..40-character ASCII base
// name (letters, digits, space, "_", "-") + ".quarnnet".
std::string invitationFileName(std::string_view displayName);

} // namespace quarn
