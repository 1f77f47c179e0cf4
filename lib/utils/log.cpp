#include "lib/utils/log.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace quarn {
namespace {
std::mutex sinkMutex;
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}
} // namespace

void consoleLog(std::string_view line) {
  std::lock_guard lock(sinkMutex);
  if (sink()) {
    sink()(line);
    return;
  }
  std::fprintf(stderr, "quarn: %.*s\n", static_cast<int>(line.size()), line.data());
}

void setConsoleSink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sinkMutex);
  sink() = std::move(s);
}

std::string describeError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

void guarded(std::string_view what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    try {
      consoleLog(std::string("uncaught error in ") + std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      consoleLog(std::string("uncaught error in ") + std::string(what));
    } catch (...) {
    }
  }
}

} // namespace quarn
