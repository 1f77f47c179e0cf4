/*
 * Builds the default asset and library paths from the executable's folder; paths are stored as
 * given, without checking that they exist.
 */
#include "quarn_engine/project.hpp"

#include <glib.h>

namespace quarn::engine {

Project::Project(std::string assetsPath, std::string appLibraryPath)
    : assetsPath_(std::move(assetsPath)), appLibraryPath_(std::move(appLibraryPath)) {}

std::shared_ptr<Project> Project::create() {
  const std::string dir = executableDir();
  // An executable /opt/app/run gives /opt/app/assets and /opt/app/lib/libapp.so.
  return create(dir + "/assets", dir + "/lib/libapp.so");
}

std::shared_ptr<Project> Project::create(std::string assetsPath, std::string appLibraryPath) {
  return std::make_shared<Project>(std::move(assetsPath), std::move(appLibraryPath));
}

std::string Project::executableDir() {
  std::string result;
  if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* dir = g_path_get_dirname(exe);
    result = dir;
    g_free(dir);
    g_free(exe);
  } else {
    // When the link cannot be read, the current folder stands in, so the default paths then depend
    // on it.
    gchar* cwd = g_get_current_dir();
    result = cwd;
    g_free(cwd);
  }
  return result;
}

} // namespace quarn::engine
