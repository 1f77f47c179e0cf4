#pragma once
// The purge of the private temporary folders that decrypted media, voice
// notes and recordings are written to: every entry of the temporary folder
// named prefix + "-" and anything, removed with everything in it. A link is
// removed itself; what it points to is left alone.
#include <string>
#include <vector>

#include "lib/utils/async.hpp"

namespace quarn {

inline constexpr const char* kMediaTempPrefix = "quarn_media";
inline constexpr const char* kVoiceTempPrefix = "quarn_voice";
inline constexpr const char* kRecordingTempPrefix = "quarn_rec";

// Synchronous; failures are logged under `label` and the purge goes on.
void purgeTempDirsIn(const std::string& root, const std::vector<std::string>& prefixes, const std::string& label);

// The system temporary folder (tests may point it elsewhere; empty: the
// system's).
void setTempRootOverride(std::string root);
std::string tempRoot();

// On a worker; never fails.
Task<void> purgeMediaTempDirs();
Task<void> purgeOutboundVoiceTempDirs();

} // namespace quarn
