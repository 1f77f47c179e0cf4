#include "lib/widgets/single_child_box.hpp"

namespace quarn {

SingleChildBox::SingleChildBox() {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

SingleChildBox::~SingleChildBox() = default;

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
