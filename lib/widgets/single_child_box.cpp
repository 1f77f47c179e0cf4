#include "lib/widgets/single_child_box.hpp"

#include <utility>

namespace quarn {

SingleChildBox::SingleChildBox() {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

// Deleted from C++, this class's overrides no longer run when GTK tears the
// widget down, so the child is let go here (else it outlives the box, still
// pointing at it as its parent).
SingleChildBox::~SingleChildBox() {
  if (Gtk::Widget* c = std::exchange(child_, nullptr)) c->unparent();
}

void SingleChildBox::setChild(Gtk::Widget* child) {
  if (Gtk::Widget* old = child_) delete old; // owned: removing alone would leak it
  if (child) add(*Gtk::manage(child));
}

void SingleChildBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  if (Gtk::Widget* c = child_) callback(c->gobj(), data);
}

void SingleChildBox::on_add(Gtk::Widget* widget) {
  if (child_ || !widget) return;
  child_ = widget;
  widget->set_parent(*this);
  queue_resize();
}

void SingleChildBox::on_remove(Gtk::Widget* widget) {
  if (!widget || widget != child_) return;
  const bool wasVisible = widget->get_visible();
  widget->unparent();
  child_ = nullptr;
  onChildRemoved();
  if (wasVisible) queue_resize();
}

GType SingleChildBox::child_type_vfunc() const { return child_ ? G_TYPE_NONE : Gtk::Widget::get_type(); }

} // namespace quarn
