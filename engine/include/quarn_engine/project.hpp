#pragma once
// Where the application's compiled library and its assets are, and the
// arguments its entry point receives.
#include <memory>
#include <string>
#include <vector>

namespace quarn::engine {

class Project {
public:
  // Default locations, beside the running executable: the library
  // "lib/libapp.so" and the assets in "assets".
  static std::shared_ptr<Project> create();
  static std::shared_ptr<Project> create(std::string assetsPath, std::string appLibraryPath);

  Project(std::string assetsPath, std::string appLibraryPath);

  const std::string& assetsPath() const { return assetsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }

  void setEntrypointArguments(std::vector<std::string> args) { arguments_ = std::move(args); }
  const std::vector<std::string>& entrypointArguments() const { return arguments_; }

  // The folder of the running executable (resolved through /proc/self/exe).
  static std::string executableDir();

private:
  std::string assetsPath_;
  std::string appLibraryPath_;
  std::vector<std::string> arguments_;
};

} // namespace quarn::engine
