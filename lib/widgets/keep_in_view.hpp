#pragma once
// Keeping in view what the person needs to see: dialogs and sheets as tall
// as their content, a line that appears below the fold of one, and the
// composer under the snack bars.
#include <gtkmm.h>

namespace quarn {

// A vertical scroller that asks as much height as its content needs at the
// width it is given. (GTK's own reports the content's height at the
// content's natural width: wrapped text then measures a line or two, and a
// dialog sized by it cuts its last lines off.)
class ContentScroller : public Gtk::ScrolledWindow {
public:
  ContentScroller();

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
};

// Once laid out, scrolls the dialog, sheet or page holding `widget` so that
// all of it is in view: for an error line or a note that has just appeared
// below what the person is looking at. Nothing happens outside a scroller.
void scrollIntoView(Gtk::Widget& widget);

// Scrolls `pane` to whatever the keyboard moves the focus to inside it, once
// laid out, so Tab never lands on a control below the fold. (The toolkit
// scrolls only to where the control stood when the key came, and a step or
// sheet sliding in moves it after.) A control pressed with the pointer is
// left where it is. Every pane gets this as it is made; see
// keepScrollPanesOutOfTabOrder.
void followFocus(GtkScrolledWindow* pane);

// While `bar` (a composer along the bottom of a page) is shown, snack bars
// stand above it instead of covering what the person is typing.
void keepSnackBarsAbove(Gtk::Widget& bar);

} // namespace quarn
