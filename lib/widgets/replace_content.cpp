/*
 * Swaps a container's content by deleting the other children first; content that already sits in
 * the container is kept and not packed again.
 */
#include "lib/widgets/replace_content.hpp"

namespace quarn {

void replaceContent(Gtk::Container& container, Gtk::Widget* content, Gtk::PackOptions options) {
  for (Gtk::Widget* child : container.get_children()) {
    if (child != content) delete child;
  }
  if (!content || content->get_parent() == &container) return;
  if (auto* box = dynamic_cast<Gtk::Box*>(&container)) {
    box->pack_start(*content, options);
  } else {
    container.add(*content);
  }
  content->show_all();
}

} // namespace quarn
