/*
 * Builds small shared widgets and ties callbacks to the life of a widget or to the main loop. The
 * widgets are managed, so the container that takes them owns them.
 */
#include "lib/screens/people/people_widgets.hpp"

#include <atomic>

#include "lib/utils/log.hpp"
#include "lib/widgets/kit_headers.hpp"

namespace quarn {

void keepWhileAlive(Gtk::Widget& widget, Subscription subscription) {
  static std::atomic<unsigned> next{0};
  // The counter gives each subscription its own key; with a repeated key GObject would destroy the
  // earlier one.
  const std::string key = "quarn-people-subscription-" + std::to_string(next++);
  g_object_set_data_full(G_OBJECT(widget.gobj()), key.c_str(), new Subscription(std::move(subscription)),
                         [](gpointer data) { delete static_cast<Subscription*>(data); });
}

void IdleCoalescer::request() {
  // A live connection means a refresh is already queued. Returning false below ends it, so a later
  // request queues a new one.
  if (pending_.connected()) return;
  pending_ = Glib::signal_idle().connect([this] {
    guarded("people refresh", refresh_);
    return false;
  });
}

KitLabel* ellipsized(const std::string& text, TextStyle style, Paint color) {
  auto* label = Gtk::make_managed<KitLabel>(text, style, color);
  label->set_xalign(0);
  ellipsizeLine(*label);
  label->set_single_line_mode(true);
  return label;
}

Gtk::Widget* underBackHeader(const std::string& title, Gtk::Widget* body, std::function<void()> onBack) {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  page->pack_start(*Gtk::make_managed<BzBackHeader>(title, std::move(onBack)), Gtk::PACK_SHRINK);
  page->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  return page;
}

Gtk::Widget* sheetGrab() {
  auto* grab = Gtk::make_managed<SheetGrabHandle>();
  grab->set_halign(Gtk::ALIGN_CENTER);
  grab->set_margin_top(10);
  return grab;
}

// `slot` is kept by reference and must stay valid as long as the screen can be mapped. Each map
// drops the previous connection first, so a screen shown twice does not handle a key twice.
void listenToWindowKeys(Gtk::Widget& screen, sigc::connection& slot, std::function<bool(GdkEventKey*)> handler) {
  screen.signal_map().connect([&screen, &slot, handler] {
    if (auto* window = dynamic_cast<Gtk::Window*>(screen.get_toplevel())) {
      slot.disconnect();
      slot = window->signal_key_press_event().connect(handler, false);
    }
  });
}

Gtk::Box* paddedColumn(int spacing, int horizontal, int vertical) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  box->set_margin_start(horizontal);
  box->set_margin_end(horizontal);
  box->set_margin_top(vertical);
  box->set_margin_bottom(vertical);
  return box;
}

} // namespace quarn
