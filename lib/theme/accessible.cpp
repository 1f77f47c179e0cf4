#include "lib/theme/accessible.hpp"

namespace quarn {
namespace {
GQuark ownedQuark() {
  static const GQuark q = g_quark_from_static_string("quarn-owned-accessible");
  return q;
}

// After the widget's dispose, before its memory goes: an assistive
// technology may still hold the object, which must not reach the widget.
void release(gpointer data, GObject*) {
  auto* accessible = static_cast<AtkObject*>(data);
  gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible), nullptr);
  g_object_unref(accessible);
}
} // namespace

AtkObject* ownedAccessible(GtkWidget* widget, GType type) {
  if (auto* made = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), ownedQuark()))) return made;
  auto* accessible = ATK_OBJECT(g_object_new(type, "widget", widget, nullptr));
  atk_object_initialize(accessible, widget);
  g_object_set_qdata(G_OBJECT(widget), ownedQuark(), accessible);
  g_object_weak_ref(G_OBJECT(widget), release, accessible);
  return accessible;
}

} // namespace quarn
