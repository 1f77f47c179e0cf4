/*
 * Creates owner-only folders inside the real temp root and later deletes them by recognising their
 * names. The plain functions do blocking file system work, and the coroutines copy their arguments
 * into a lambda that runs those functions on a worker. isGeneratedTempName links the two halves:
 * folder creation yields names it accepts, and both the purge and the recording clean-up consult
 * it before removing a folder. The temp root comes from the override when one is set and from GLib
 * otherwise.
 */
#include "lib/services/temp_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn {
namespace {
namespace fs = std::filesystem;

// The random part mkdtemp fills in: six letters or digits.
constexpr std::size_t kSuffixLength = 6;

std::string& rootOverride() {
  static std::string root;
  return root;
}

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& afterResolveHook() {
  static std::function<void()> hook;
  return hook;
}

std::string errnoText(int err) { return std::strerror(err); }

// The real path of `path`, or empty when it cannot be resolved.
std::string realPathOf(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free.
  // It resolves links in each component and fails if the path does not exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool matchesAny(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    if (isGeneratedTempName(name, p)) return true;
  }
  return false;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  // File system errors go into ec and are dropped, so a failed clean-up cannot replace the
  // TempDirError the caller is about to throw.
  fs::remove_all(path, ec);
}

} // namespace

namespace detail {
void setHandoffAfterResolveHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  afterResolveHook() = std::move(hook);
}
} // namespace detail

void setTempRootOverride(std::string root) { rootOverride() = std::move(root); }

std::string tempRoot() {
  if (!rootOverride().empty()) return rootOverride();
  const gchar* tmp = g_get_tmp_dir();
  return tmp ? tmp : "";
}

bool isGeneratedTempName(const std::string& name, const std::string& prefix) {
  // Checking the exact length first keeps name[prefix.size()] in range below. For "quarn_rec" the
  // name must have 9 + 1 + 6 = 16 characters.
  if (prefix.empty() || name.size() != prefix.size() + 1 + kSuffixLength) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] != '-') return false;
  for (std::size_t i = prefix.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string makeHandoffTempDir(const std::string& parent, const std::string& prefix) {
  // A slash in the prefix would name a folder below some other directory instead of directly
  // inside the parent.
  if (prefix.empty() || prefix.find('/') != std::string::npos) throw TempDirError("Invalid temp folder prefix");
  const std::string resolved = realPathOf(parent);
  if (resolved.empty()) throw TempDirError("Could not resolve the temp directory: " + errnoText(errno));
  {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex());
      // The hook is copied under the lock and called after it is released, so a hook that sets a
      // new hook does not deadlock.
      hook = afterResolveHook();
    }
    if (hook) hook();
  }

  // mkdtemp creates the folder atomically with mode 0700 (less under a
  // strict umask), so it is never readable by others, not even briefly.
  std::string templ = (fs::path(resolved) / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, which is why it gets the string's writable
  // buffer; afterwards templ holds the folder's real name.
  if (!::mkdtemp(templ.data())) throw TempDirError("Could not create a temp folder: " + errnoText(errno));
  const std::string dir = templ;

  // Resolving again catches a parent that was replaced by a link after the first resolution: the
  // new folder's real parent then differs from `resolved`.
  const std::string real = realPathOf(dir);
  if (real.empty() || fs::path(real).parent_path().lexically_normal() != fs::path(resolved).lexically_normal()) {
    removeQuietly(dir);
    throw TempDirError("Refusing to write decrypted media through a redirected temp directory");
  }

  // O_NOFOLLOW makes the open fail if the last component has become a link. The checks below go
  // through this descriptor, so they all look at the same folder even if the name is changed
  // meanwhile.
  const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first because the removal may overwrite errno.
    const int err = errno;
    removeQuietly(real);
    throw TempDirError("Could not open the temp folder: " + errnoText(err));
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // An inherited default ACL or an odd file system can widen the mode;
  // narrow it on the descriptor we hold and look again.
  if (ok && (st.st_mode & 077) != 0) {
    // The second fstat is needed because a file system may accept the chmod without applying it.
    // Mode 0750, for example, gives 050 under the 077 mask and must come back as 0.
    ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0;
  }
  ::close(fd);
  if (!ok) {
    removeQuietly(real);
    throw TempDirError("Could not make the temp folder private");
  }
  return real;
}

Task<std::string> openHandoffTempDir(std::string parent, std::string prefix) {
  auto work = runOnWorker([parent, prefix]() { return makeHandoffTempDir(parent, prefix); });
  co_return co_await std::move(work);
}

Task<std::string> outboundVoiceTempPath() {
  const std::string root = tempRoot();
  auto work = runOnWorker([root]() {
    // Each recording gets its own folder, so deleting that folder later cannot take another
    // recording with it.
    const std::string dir = makeHandoffTempDir(root, kRecordingTempPrefix);
    return dir + "/voice_" + std::to_string(g_get_real_time() / 1000) + ".wav";
  });
  co_return co_await std::move(work);
}

// The file is unlinked whatever its location, but the folder goes only if its name has the
// generated shape, its parent is the real temp root and it is a directory owned by this user. For
// "/tmp/quarn_rec-Ab12Cd/voice_1.wav" the folder name passes and "/tmp" is compared with the
// resolved root.
void deleteOutboundRecordingNow(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  const fs::path folder = fs::path(path).parent_path();
  if (!isGeneratedTempName(folder.filename().string(), kRecordingTempPrefix)) return;
  const std::string root = realPathOf(tempRoot());
  if (root.empty() || folder.parent_path().lexically_normal() != fs::path(root).lexically_normal()) return;
  struct stat st {};
  // lstat does not follow links, so a link bearing a generated name fails the directory test and
  // its target is left alone.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  removeQuietly(folder.string());
}

Task<void> deleteOutboundRecording(std::string path) {
  auto work = runOnWorker([path]() { deleteOutboundRecordingNow(path); });
  co_await std::move(work);
}

void purgeTempDirsIn(const std::string& root, const std::vector<std::string>& prefixes, const std::string& label) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    consoleLog(label + ": could not list the temp root: " + ec.message());
    return;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!matchesAny(name, prefixes)) continue;
    struct stat st {};
    // Another user's entry in a shared /tmp is none of our business.
    if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::error_code rm;
    if (S_ISLNK(st.st_mode)) {
      fs::remove(entry.path(), rm);
    } else {
      // remove_all removes links inside the folder themselves, never what
      // they point to.
      fs::remove_all(entry.path(), rm);
    }
    if (rm) consoleLog(label + ": could not clear " + name + ": " + rm.message());
  }
}

Task<void> purgeTempDirs(std::vector<std::string> prefixes, std::string label) {
  const std::string root = tempRoot();
  if (root.empty()) co_return;
  auto work = runOnWorker([root, prefixes, label]() { purgeTempDirsIn(root, prefixes, label); });
  // Advancing the directory iterator reports errors by throwing, so what the worker throws is
  // logged here instead of reaching the caller.
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    consoleLog(label + ": " + e.what());
  }
}

Task<void> purgeMediaTempDirs() {
  auto purge = purgeTempDirs({kMediaTempPrefix, kVoiceTempPrefix}, "purgeMediaTempDirs");
  co_await std::move(purge);
}

Task<void> purgeOutboundVoiceTempDirs() {
  auto purge = purgeTempDirs({kRecordingTempPrefix}, "purgeOutboundVoiceTempDirs");
  co_await std::move(purge);
}

} // namespace quarn
