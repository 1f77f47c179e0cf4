#pragma once
// Console logging and the guard that keeps a callback's exception from
// unwinding into GLib (which would terminate the process).
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace quarn {

// One line on standard error. Never logs request or reply bodies: callers
// pass at most names and identifiers.
void consoleLog(std::string_view line);

// Tests capture console lines; nullptr restores standard error.
void setConsoleSink(std::function<void(std::string_view)> sink);

// The text of a caught error ("unknown error" for a non-standard one).
std::string describeError(const std::exception_ptr& e);

// Runs fn; an escaping exception is logged with `what` and swallowed.
void guarded(std::string_view what, const std::function<void()>& fn) noexcept;

// Appends text to a private log file (mode 0600, never through a symbolic
// link). A file larger than rolloverBytes first becomes path + ".1" (the
// older one is replaced). Failures are silent: logging never fails a caller.
void appendToLogFile(const std::string& path, std::string_view text, std::uint64_t rolloverBytes);

} // namespace quarn
