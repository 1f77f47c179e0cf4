#include "lib/utils/paths.hpp"

#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

namespace quarn::paths {
namespace {
std::mutex overrideMutex;
std::string& overrideDir() {
  static std::string dir;
  return dir;
}
} // namespace

void setAppSupportOverride(const std::string& dir) {
  std::lock_guard lock(overrideMutex);
  overrideDir() = dir;
}

std::optional<std::string> homeDir() {
  const char* home = g_getenv("HOME");
  if (home && *home) return std::string(home);
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

bool makeDirs(const std::string& dir, int mode) {
  if (g_mkdir_with_parents(dir.c_str(), mode) != 0) return false;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> appSupportDir() {
  std::string dir;
  {
    std::lock_guard lock(overrideMutex);
    dir = overrideDir();
  }
  if (dir.empty()) {
    const char* xdg = g_getenv("XDG_DATA_HOME");
    if (xdg && *xdg && g_path_is_absolute(xdg)) {
      dir = std::string(xdg) + "/" + QUARN_APP_ID;
    } else {
      auto home = homeDir();
      if (!home) return std::nullopt;
      dir = *home + "/.local/share/" + QUARN_APP_ID;
    }
  }
  if (!makeDirs(dir, 0700)) return std::nullopt;
  struct stat st {};
  // The folder holds the back end's database, key marker and token. One that
  // somebody else owns (created there before us) could be read or swapped
  // under us: it is no folder of ours.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
  // Keep it private even when something else created it first.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string tempDir() { return g_get_tmp_dir(); }

} // namespace quarn::paths
