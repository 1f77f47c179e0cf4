#pragma once
// Console logging and the guard that keeps a callback's exception from
// unwinding into GLib (which would terminate the process).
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

} // namespace quarn
