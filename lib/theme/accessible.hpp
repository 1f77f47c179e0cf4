#pragma once
// Accessible objects that a widget makes for itself, where the toolkit's own
// would tell assistive technology the wrong thing: an icon glyph read out as
// text, a drawn control presented as an empty panel.
#include <atk/atk.h>
#include <gtk/gtk.h>

namespace quarn {

// The accessible object of `type` (a GtkAccessible type) made for `widget`
// on the first call and given back on later ones. It lets go of the widget
// when the widget is disposed. For a widget's get_accessible_vfunc.
AtkObject* ownedAccessible(GtkWidget* widget, GType type);

} // namespace quarn
