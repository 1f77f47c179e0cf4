/*
 * Drives the default GLib main context from inside a test, and supplies throwaway folders,
 * whole-file reads and writes, and captured console lines. Waiting works by polling: the condition
 * is checked between loop iterations, which dispatch callbacks on the calling thread. Captured
 * lines share one process-wide buffer that each new capture empties, so captures must not overlap.
 */
#include "tests/support/test_support.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <glib.h>
#include <glib/gstdio.h>

#include "lib/utils/log.hpp"

namespace quarn::test {

bool runUntil(const std::function<bool()>& pred, int timeoutMs) {
  // Monotonic time is in microseconds, so 5000 ms adds 5,000,000; widening before multiplying
  // keeps timeouts above 2,147,483 ms from overflowing int.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!pred()) {
    if (g_get_monotonic_time() >= deadline) return pred();
    // Non-blocking iterations with a short sleep keep the deadline exact even
    // when nothing is scheduled.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
  return true;
}

void runFor(int ms) {
  runUntil([] { return false; }, ms);
}

namespace {
void removeTree(const std::string& path) {
  GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir) {
    while (const char* name = g_dir_read_name(dir)) {
      std::string child = path + "/" + name;
      // The directory test follows symbolic links, so without the second check a linked folder's
      // target would be emptied too.
      if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
        removeTree(child);
      } else {
        g_unlink(child.c_str());
      }
    }
    g_dir_close(dir);
  }
  g_rmdir(path.c_str());
}

std::mutex captureMutex;
std::string captured;
} // namespace

TempDir::TempDir() {
  gchar* p = g_dir_make_tmp("quarn-test-XXXXXX", nullptr);
  // A failed creation leaves the path empty, which the destructor takes as nothing to remove.
  path_ = p ? p : "";
  g_free(p);
}

TempDir::~TempDir() {
  if (!path_.empty()) removeTree(path_);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

ConsoleCapture::ConsoleCapture() {
  {
    std::lock_guard lock(captureMutex);
    captured.clear();
  }
  setConsoleSink([](std::string_view line) {
    std::lock_guard lock(captureMutex);
    captured.append(line);
    captured.push_back('\n');
  });
}

ConsoleCapture::~ConsoleCapture() { setConsoleSink(nullptr); }

const std::string& ConsoleCapture::text() const { return captured; }

} // namespace quarn::test
