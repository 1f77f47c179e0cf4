#pragma once
// Everything the user interface needs before its first window: the guard
// around signal handlers, the fonts, and the theme.
#include "lib/theme/logic/tokens.hpp"

namespace quarn {

// Call once after GTK is initialised. Safe to call again.
void initializeUi(Brightness mode = Brightness::light);

// A scroll pane is never a Tab stop of its own: the toolkit stops Tab on
// one whose content holds no control (a dialog's text, a step of prose),
// where a screen reader meets a nameless pane. The controls inside are the
// stops, and the scrolling keys reach the pane from them; the pane scrolls
// to whichever of them takes the focus. Part of
// initializeUi; call before the first pane is made.
void keepScrollPanesOutOfTabOrder();

} // namespace quarn
