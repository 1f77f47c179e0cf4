#include "lib/widgets/page_keys.hpp"

#include <memory>

#include "lib/widgets/navigator.hpp"

namespace quarn {

void followPageKeys(Gtk::Widget& page, std::function<bool(GdkEventKey*)> onKey) {
  auto keys = std::make_shared<sigc::connection>();
  Gtk::Widget* w = &page;
  auto filtered = [w, onKey](GdkEventKey* event) -> bool {
    if (!w->get_mapped()) return false;
    const Navigator* nav = Navigator::maybeOf(*w);
    if (nav && !nav->isCurrent(*w)) return false;
    return onKey(event);
  };
  page.signal_hierarchy_changed().connect([w, keys, filtered](Gtk::Widget*) {
    keys->disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(w->get_toplevel());
    // After the focused widget and the pop-up layers had their say; gone
    // with the page.
    if (window) *keys = window->signal_key_press_event().connect(sigc::track_obj(filtered, *w), true);
  });
}

} // namespace quarn
