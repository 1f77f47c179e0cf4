#pragma once
// The application-support folder (the back end's home too) and the
// temporary folder.
#include <optional>
#include <string>

namespace quarn::paths {

// $XDG_DATA_HOME (or ~/.local/share) + "/" + application id, created with
// owner-only permissions. Nothing when it cannot be created, or when what is
// there is not a folder or not the user's.
std::optional<std::string> appSupportDir();

// Tests point the folder elsewhere; an empty text restores the default.
void setAppSupportOverride(const std::string& dir);

// The user's home: $HOME, else the password database. Never "/" by accident:
// nothing when neither is known.
std::optional<std::string> homeDir();

// The system temporary folder.
std::string tempDir();

// Creates dir and its parents; the last component gets mode.
bool makeDirs(const std::string& dir, int mode);

} // namespace quarn::paths
