#pragma once
// The UI journal "ui_debug.log" in the application-support folder: a small
// diagnostics file of life-cycle, link and restore-key lines.
#include <string_view>

namespace quarn {

// Appends "HH:MM:SS.mmm text" and a line feed. Never throws. The first call
// starts a lookup of the folder; lines written while it runs are dropped.
void uiLog(std::string_view text);

// Forgets the journal's path so the next line looks the folder up again.
void uiLogResetForTests();

} // namespace quarn
