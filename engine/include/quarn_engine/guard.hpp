#pragma once
// Containment for calls from GLib into plug-in and application code: an
// exception is logged, never allowed to unwind into the main loop.
#include <functional>
#include <string_view>

namespace quarn::engine {

// One line on standard error, prefixed like the application's own console.
void logLine(std::string_view line);

// Runs fn; an escaping exception is logged with `what` and swallowed.
void guardedCall(std::string_view what, const std::function<void()>& fn) noexcept;

// Runs fn (guarded) on the main loop after the current callback, in the order
// of posting. Used to deliver completions that must never run inline.
void postToMain(std::function<void()> fn);

} // namespace quarn::engine
