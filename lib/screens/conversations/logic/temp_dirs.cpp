/*
 * Deletes leftover folders by name prefix. The two public tasks differ only in their prefixes and
 * log label; both go through one helper that works out the root and hands the blocking walk to a
 * worker. An override set beforehand replaces the system folder as that root.
 */
#include "lib/screens/conversations/logic/temp_dirs.hpp"

#include <filesystem>
#include <system_error>

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn {
namespace {
std::string& rootOverride() {
  static std::string root;
  return root;
}

// The dash is part of the match and something must follow it: "quarn_rec-a1" matches, "quarn_rec-"
// and "quarn_recorder-1" do not.
bool matches(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    const std::string head = p + "-";
    if (name.size() > head.size() && name.compare(0, head.size(), head) == 0) return true;
  }
  return false;
}

// The root is worked out before the worker starts and copied into its lambda, so the walk does not
// read the override string.
Task<void> purgeOnWorker(std::vector<std::string> prefixes, std::string label) {
  const std::string root = tempRoot();
  if (root.empty()) co_return;
  auto work = runOnWorker([root, prefixes, label]() { purgeTempDirsIn(root, prefixes, label); });
  co_await std::move(work);
}
} // namespace

void setTempRootOverride(std::string root) { rootOverride() = std::move(root); }

std::string tempRoot() {
  if (!rootOverride().empty()) return rootOverride();
  // GLib owns this string, so it is copied and not freed.
  const gchar* tmp = g_get_tmp_dir();
  return tmp ? tmp : "";
}

void purgeTempDirsIn(const std::string& root, const std::vector<std::string>& prefixes, const std::string& label) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    consoleLog(label + ": could not list the temp root: " + ec.message());
    return;
  }
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!matches(name, prefixes)) continue;
    // A separate error code per entry: one failed removal is logged and the loop goes on.
    std::error_code rm;
    // remove_all removes a link itself and never descends through one.
    fs::remove_all(entry.path(), rm);
    if (rm) consoleLog(label + ": could not clear " + name + ": " + rm.message());
  }
}

Task<void> purgeMediaTempDirs() {
  auto purge = purgeOnWorker({kMediaTempPrefix, kVoiceTempPrefix}, "purgeMediaTempDirs");
  co_await std::move(purge);
}

Task<void> purgeOutboundVoiceTempDirs() {
  auto purge = purgeOnWorker({kRecordingTempPrefix}, "purgeOutboundVoiceTempDirs");
  co_await std::move(purge);
}

} // namespace quarn
