#pragma once
// Snack bars: short notices floating along the bottom of the window, one at
// a time, for their duration. Screens call showSnackBar; composer notices
// pass SnackMode::replace so they take the place of the one showing.
#include <gtkmm.h>

#include "lib/widgets/logic/snack_queue.hpp"

namespace quarn {

// Shows a snack bar in the navigator holding `context`. Returns its id.
std::uint64_t showSnackBar(const Gtk::Widget& context, SnackBarData data, SnackMode mode = SnackMode::queue);
// Removes the snack bar showing in the navigator holding `context`.
void removeCurrentSnackBar(const Gtk::Widget& context);

// The floating bar the navigator lays over its pages; it follows the queue.
class SnackBarView : public Gtk::Box {
public:
  explicit SnackBarView(SnackBarQueue& queue);
  void setBottomInset(int px);

private:
  void rebuild();

  SnackBarQueue& queue_;
  Subscription changed_;
  Gtk::Box bar_;
  Gtk::Label text_;
  Gtk::Button action_;
  Glib::RefPtr<Gtk::CssProvider> fill_ = Gtk::CssProvider::create();
  int bottomInset_ = 0;
};

} // namespace quarn
