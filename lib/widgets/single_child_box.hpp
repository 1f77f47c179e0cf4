#pragma once
// The container side of a box that holds at most one child it owns: adding,
// removing and walking the child. Subclasses decide only sizes and layout.
#include <gtkmm.h>

namespace quarn {

class SingleChildBox : public Gtk::Container {
public:
  ~SingleChildBox() override;

  // The box owns its child: setting another deletes the one before.
  void setChild(Gtk::Widget* child);
  Gtk::Widget* child() const { return child_; }

protected:
  SingleChildBox();

  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;

  // Called after the child left the box.
  virtual void onChildRemoved() {}

  Gtk::Widget* child_ = nullptr;
};

} // namespace quarn
