/*
 * Packs the given child so that it fills the box; a null child leaves the box empty.
 */
#include "lib/widgets/slow_stamp_prompt_host.hpp"

namespace quarn {

SlowStampPromptHost::SlowStampPromptHost(Gtk::Widget* child, NavigatorKey& navigatorKey)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), navigatorKey_(navigatorKey) {
  set_name("slow_stamp_prompt_host");
  if (child) pack_start(*Gtk::manage(child), Gtk::PACK_EXPAND_WIDGET);
}

} // namespace quarn
