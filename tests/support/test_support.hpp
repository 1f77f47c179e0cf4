#pragma once
// Helpers for tests that run on the real GLib main loop.
#include <chrono>
#include <functional>
#include <string>

namespace quarn::test {

// Iterates the default main context until pred() holds or timeoutMs passes.
// Returns pred()'s final value.
bool runUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Iterates the main loop for ms (for "nothing else happens" checks).
void runFor(int ms);

// A fresh private folder, removed with its contents when destroyed.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// Collects console lines while alive.
class ConsoleCapture {
public:
  ConsoleCapture();
  ~ConsoleCapture();
  const std::string& text() const;
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
};

} // namespace quarn::test
