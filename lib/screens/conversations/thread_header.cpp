/*
 * Builds a thread's header in two steps around the caller: startThreadHeader empties the slot and
 * returns a frame and a bar not yet joined, the caller fills the bar, and placeThreadHeader joins
 * them and shows the slot.
 */
#include "lib/screens/conversations/thread_header.hpp"

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

ThreadHeaderFrame startThreadHeader(CommsScreen& screen, Gtk::Box& slot, bool back, const char* name) {
  // get_children() returns a copy, so deleting a child doesn't upset the loop.
  for (Gtk::Widget* c : slot.get_children()) delete c;
  auto* header = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .bottomLineOnly = true};
      },
      Insets{back ? 6.0 : 16.0, 0, 10, 0});
  header->set_size_request(-1, 74);
  setKey(*header, name);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  if (back) {
    // The handler runs after this function returns, so it keeps a pointer; the screen must outlive
    // the chevron.
    CommsScreen* sc = &screen;
    Gtk::Widget* chevron = screen._backChevron([sc]() { sc->state()._backToList(); });
    chevron->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*chevron, Gtk::PACK_SHRINK);
  }
  return {header, bar};
}

void placeThreadHeader(Gtk::Box& slot, const ThreadHeaderFrame& header) {
  header.frame->setContent(header.bar);
  slot.pack_start(*header.frame, Gtk::PACK_SHRINK);
  // Also shows children hidden while the bar was filled, unless they are set no-show-all.
  slot.show_all();
}

Gtk::Widget* threadTitleLabel(const std::string& text) {
  auto* title = Gtk::make_managed<KitLabel>(text, sansStyle(15.5, 600), &QuarnTokens::ink);
  ellipsizeLine(*title);
  // Keeps a short title at the start when the label gets spare width.
  title->set_xalign(0);
  setKey(*title, "thread_title");
  return title;
}

} // namespace quarn
