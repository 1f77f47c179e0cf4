/*
 * Fills an empty box with an icon, a title and a line of text once it sits below a StoreScope.
 * Each hierarchy change calls place(), which builds the content the first time a store is found.
 */
#include "lib/pages/page_reach_note.hpp"

#include "lib/screens/store_scope.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

PageReach pageReach() { return PageReach{}; }

PageReachNote::PageReachNote() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  setKey(*this, "page_reach_note");
  // Keeps a parent's show_all() from showing the box while it is still empty.
  set_no_show_all(true);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { place(); });
}

void PageReachNote::place() {
  // The signal comes again whenever the box moves, so built_ prevents a second set of children.
  if (built_ || !StoreScope::maybeOf(*this)) return;
  built_ = true;
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(4);
  set_margin_bottom(8);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->pack_start(*Gtk::make_managed<KitIcon>("cloud_done", 18, &QuarnTokens::ok), Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>("Up while Quarn runs on this computer", sansStyle(13.5, 600),
                                            &QuarnTokens::ink);
  title->set_xalign(0);
  row->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*row, Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<KitLabel>("Your pages are reachable whenever the app is running.", sansStyle(12.5),
                                           &QuarnTokens::inkMuted);
  body->set_xalign(0);
  body->set_line_wrap(true);
  pack_start(*body, Gtk::PACK_SHRINK);
  // Has to come before show_all(), which skips a widget that still has this flag.
  set_no_show_all(false);
  show_all();
}

} // namespace quarn
