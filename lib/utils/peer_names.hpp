#pragma once
// Turning hashes and announced names into labels. Names come from other
// people's devices, so they are cleaned before they are shown or compared:
// control characters and bidirectional overrides (which can make a name
// display as something else) become spaces.
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/json.hpp"

namespace quarn {

// The most code points of a name that anything keeps or shows: past it a
// name tells a person nothing more, and laying out a megabyte of one stalls
// the window (or breaks it, beyond the 32,767-pixel limit of a window).
inline constexpr std::size_t kMaxNameChars = 128;

// A name as the models keep it from the back end, however it was sent:
// announced peer names, group, member, network and node names, page
// titles. The bidirectional embedding, override and isolate controls become
// spaces, as normalizeDisplayName makes them (an override shows "evil.exe"
// as "exe.live", in the name and in whatever follows it), and a name longer
// than kMaxNameChars code points is cut there, with "…".
std::string boundRemoteName(std::string_view name);

// Remote text without its bidirectional embedding, override and isolate
// controls, for previews: an override would run on into what is drawn after it.
std::string withoutBidiControls(std::string_view text);

// Control characters (U+0000..U+001F, U+007F..U+009F) and the bidirectional
// embedding, override and isolate controls (U+202A..U+202E, U+2066..U+2069)
// become spaces; white space is trimmed and each run of it becomes one space.
// The result is bounded as boundRemoteName bounds a name: at most
// kMaxNameChars code points, a longer name cut with "…" (so a name pasted
// for the user's own is cut too before anything lays it out).
std::string normalizeDisplayName(std::string_view name);

// The normalised name when it says something about the peer: not empty, not
// a placeholder ("Unknown", "Brelm User"), not the hash itself and not a
// 6..32-digit hexadecimal prefix of the hash. Nothing otherwise.
std::optional<std::string> usablePeerName(std::string_view name, std::string_view hash);
inline std::optional<std::string> usablePeerName(const std::string& name, std::string_view hash) {
  return usablePeerName(std::string_view(name), hash);
}
inline std::optional<std::string> usablePeerName(const char* name, std::string_view hash) {
  return usablePeerName(std::string_view(name), hash);
}
std::optional<std::string> usablePeerName(const std::optional<std::string>& name, std::string_view hash);
// A name of any JSON type: anything but a string is not usable.
std::optional<std::string> usablePeerName(const Json& name, std::string_view hash);

// "Quarn user · " and the first six characters of the lower-cased hash.
std::string fallbackPeerName(std::string_view hash);

// Why a name the user wants to announce cannot be used (checked after
// normalising), or nothing when it is acceptable. The limit is 48 UTF-8
// bytes, not characters.
std::optional<std::string> displayNameError(std::string_view name);

inline constexpr std::size_t kMaxDisplayNameBytes = 48;
// Where a display-name field stops typing: no acceptable name has more
// characters than bytes, and a longer one is refused anyway.
inline constexpr int kDisplayNameFieldChars = static_cast<int>(kMaxDisplayNameBytes);

} // namespace quarn
