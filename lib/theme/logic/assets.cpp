/*
 * Locates the assets folder and the icon font's files at run time. dir() returns the override when
 * one is set; otherwise it tests candidate folders in order, and file() appends a relative path to
 * the result. Both overrides share one mutex, which dir() releases before it touches the file
 * system.
 */
#include "lib/theme/logic/assets.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <glib.h>

namespace quarn::assets {
namespace {

std::mutex mutex;
std::string dirOverride;
std::optional<MaterialIconsFiles> iconsOverride;

bool isDir(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

std::string parentOf(const std::string& path) {
  gchar* d = g_path_get_dirname(path.c_str());
  std::string out(d);
  g_free(d);
  return out;
}

std::string thisBinary() {
  Dl_info info{};
  // dladdr on this function's own address names the library or program it was linked into.
  // realpath then resolves symbolic links, and its buffer must be freed here.
  if (dladdr(reinterpret_cast<void*>(&thisBinary), &info) != 0 && info.dli_fname && *info.dli_fname) {
    if (char* real = realpath(info.dli_fname, nullptr)) {
      std::string out(real);
      free(real);
      return out;
    }
  }
  return {};
}

std::string executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating NUL, so the length has to come from its return value.
  return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

std::optional<std::string> dir() {
  {
    std::lock_guard lock(mutex);
    if (!dirOverride.empty()) return dirOverride;
  }
  std::vector<std::string> candidates;
  if (auto bin = thisBinary(); !bin.empty()) {
    const std::string here = parentOf(bin);
    candidates.push_back(here + "/assets");
    candidates.push_back(parentOf(here) + "/assets"); // the app library lives in stage/lib
  }
  if (auto exe = executable(); !exe.empty()) candidates.push_back(parentOf(exe) + "/assets");
  for (const auto& c : candidates) {
    if (isDir(c)) return c;
  }
  return std::nullopt;
}

void setDirOverride(const std::string& d) {
  std::lock_guard lock(mutex);
  dirOverride = d;
}

std::optional<std::string> file(const std::string& relative) {
  auto d = dir();
  if (!d) return std::nullopt;
  // Only the folder was tested; the file itself may not exist.
  return *d + "/" + relative;
}

MaterialIconsFiles materialIconsFiles() {
  std::lock_guard lock(mutex);
  if (iconsOverride) return *iconsOverride;
  return {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
          "/usr/share/fonts-material-design-icons-iconfont/css/material-design-icons.css"};
}

void setMaterialIconsFilesOverride(const MaterialIconsFiles& files) {
  std::lock_guard lock(mutex);
  // The override is dropped only when both paths are empty. With one path given, the pair is used
  // as it stands, empty member included.
  if (files.font.empty() && files.names.empty()) {
    iconsOverride.reset();
  } else {
    iconsOverride = files;
  }
}

} // namespace quarn::assets
