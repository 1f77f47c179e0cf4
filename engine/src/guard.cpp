/*
 * Runs callbacks so that an exception ends as a line on stderr and never unwinds into GLib's C
 * main loop. postToMain puts the callable on the heap, and runPosted later calls it through
 * guardedCall.
 */
#include "quarn_engine/guard.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include <glib.h>

namespace quarn::engine {

void logLine(std::string_view line) {
  std::fprintf(stderr, "quarn: %.*s\n", static_cast<int>(line.size()), line.data());
}

void guardedCall(std::string_view what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    // Building the text allocates and can throw; an escape from this noexcept function would end
    // the process.
    try {
      logLine(std::string("uncaught error in ") + std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logLine(std::string("uncaught error in ") + std::string(what));
    } catch (...) {
    }
  }
}

namespace {
struct Posted {
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  guardedCall("main-loop callback", static_cast<Posted*>(data)->fn);
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }
} // namespace

void postToMain(std::function<void()> fn) {
  // GLib calls freePosted when the source is removed, so runPosted must not delete its data.
  g_idle_add_full(G_PRIORITY_DEFAULT, &runPosted, new Posted{std::move(fn)}, &freePosted);
}

} // namespace quarn::engine
