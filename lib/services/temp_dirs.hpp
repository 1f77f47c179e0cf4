#pragma once
// Private temporary folders for decrypted media, decoded voice notes and
// voice recordings, and the purges that sweep them away. Every folder is
// made fresh (owner-only from the moment it exists) directly inside the real
// system temporary directory, so nothing else on the machine can read or
// swap what is written into it; the purges and the recording deletion touch
// only names this code could have made.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/async.hpp"

namespace quarn {

inline constexpr const char* kMediaTempPrefix = "quarn_media";
inline constexpr const char* kVoiceTempPrefix = "quarn_voice";
inline constexpr const char* kRecordingTempPrefix = "quarn_rec";

// A private folder could not be made (or was refused) safely.
class TempDirError : public std::runtime_error {
public:
  explicit TempDirError(const std::string& message) : std::runtime_error(message) {}
};

// The system temporary folder (tests may point it elsewhere; empty: the
// system's).
void setTempRootOverride(std::string root);
std::string tempRoot();

// True when `name` is prefix + "-" + a suffix of the shape the folder maker
// generates. The purges and the recording deletion trust only such names.
bool isGeneratedTempName(const std::string& name, const std::string& prefix);

// Makes prefix + "-" + random suffix inside the real path of `parent`, mode
// 0700, and answers its path. Blocking (call it on a worker, or use the
// asynchronous form); throws TempDirError.
std::string makeHandoffTempDir(const std::string& parent, const std::string& prefix);
Task<std::string> openHandoffTempDir(std::string parent, std::string prefix);

// The path of a new recording file ("voice_<ms>.wav") in a fresh
// kRecordingTempPrefix folder of its own. Throws TempDirError.
Task<std::string> outboundVoiceTempPath();

// Deletes the recording file and, when it sits in a recording folder made by
// outboundVoiceTempPath, that folder. Never fails.
void deleteOutboundRecordingNow(const std::string& path);
Task<void> deleteOutboundRecording(std::string path);

// Synchronous purge of `root`; failures are logged under `label` and the
// purge goes on.
void purgeTempDirsIn(const std::string& root, const std::vector<std::string>& prefixes, const std::string& label);

// On a worker; never fail.
Task<void> purgeTempDirs(std::vector<std::string> prefixes, std::string label);
Task<void> purgeMediaTempDirs();
Task<void> purgeOutboundVoiceTempDirs();

namespace detail {
// Runs between resolving the parent and creating the folder, so a test can
// swap the parent for a link the way an attacker racing us would.
void setHandoffAfterResolveHook(std::function<void()> hook);
} // namespace detail

} // namespace quarn
