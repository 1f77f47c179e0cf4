#pragma once
// Everything the user interface needs before its first window: the guard
// around signal handlers, the fonts, and the theme.
#include "lib/theme/logic/tokens.hpp"

namespace quarn {

// Call once after GTK is initialised. Safe to call again.
void initializeUi(Brightness mode = Brightness::light);

} // namespace quarn
