#include "lib/widgets/keys.hpp"

#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/widget_key.hpp"

#include <string_view>

#include <atk/atk.h>

namespace quarn {

namespace {
GQuark keyQuark() {
  static const GQuark quark = g_quark_from_static_string("quarn-key");
  return quark;
}

const char* storedKey(GtkWidget* widget) {
  return static_cast<const char*>(g_object_get_qdata(G_OBJECT(widget), keyQuark()));
}

bool hasOwnName(GtkWidget* widget) {
  // Unnamed widgets answer their type's name.
  const char* name = gtk_widget_get_name(widget);
  return name && std::string_view(name) != G_OBJECT_TYPE_NAME(widget);
}

void applyAccessibleId(GtkWidget* widget) {
  const char* key = hasOwnName(widget) ? gtk_widget_get_name(widget) : storedKey(widget);
  if (!key) return;
  if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_accessible_id(acc, key);
}

void applyOnFirstMap(GtkWidget* widget, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&applyOnFirstMap), nullptr);
  applyAccessibleId(widget);
}

} // namespace

std::string widgetKey(GtkWidget* widget) {
  if (!widget) return {};
  // A name given after the key (setKey clears any before it) wins, as the
  // later of two keys does.
  if (hasOwnName(widget)) return gtk_widget_get_name(widget);
  if (const char* key = storedKey(widget)) return key;
  return {};
}

std::string widgetKey(const Gtk::Widget& widget) { return widgetKey(const_cast<GtkWidget*>(widget.gobj())); }

Gtk::Widget* findKeyed(Gtk::Widget& root, const std::string& key) {
  if (widgetKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = findKeyed(*child, key)) return found;
    }
  }
  return nullptr;
}

void setKey(Gtk::Widget& widget, const std::string& key) {
  GtkWidget* w = widget.gobj();
  const bool waiting = g_signal_handler_find(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&applyOnFirstMap), nullptr) != 0;
  // A fixed name given before (the kit's part names) gives way to the key.
  if (hasOwnName(w)) gtk_widget_set_name(w, nullptr);
  g_object_set_qdata_full(G_OBJECT(w), keyQuark(), g_strdup(key.c_str()), g_free);
  if (gtk_widget_get_mapped(w)) {
    applyAccessibleId(w);
  } else if (!waiting) {
    // The accessible object is made when the widget first shows: it costs
    // more than the widget itself, and rows built but never shown (a long
    // list, a hidden tab) need none. Until then the key is only object data.
    g_signal_connect(w, "map", G_CALLBACK(&applyOnFirstMap), nullptr);
  }
}

struct KeyRef::State {
  std::string label;
  GtkWidget* widget = nullptr;
  gulong destroyHandler = 0;

  void clear() {
    if (widget && destroyHandler) g_signal_handler_disconnect(widget, destroyHandler);
    widget = nullptr;
    destroyHandler = 0;
  }
  ~State() { clear(); }
};

KeyRef::KeyRef() : state_(std::make_shared<State>()) {}
KeyRef::KeyRef(std::string label) : KeyRef() { state_->label = std::move(label); }

void KeyRef::attach(Gtk::Widget& widget) {
  state_->clear();
  state_->widget = widget.gobj();
  // The handler holds the state weakly: a key dropped by everyone while its
  // widget lives must not be kept alive by the widget.
  auto* weak = new std::weak_ptr<State>(state_);
  state_->destroyHandler = g_signal_connect_data(
      widget.gobj(), "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        if (auto s = static_cast<std::weak_ptr<State>*>(data)->lock()) {
          s->widget = nullptr;
          s->destroyHandler = 0;
        }
      }),
      weak, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, GConnectFlags(0));
}

void KeyRef::detach() { state_->clear(); }

Gtk::Widget* KeyRef::widget() const { return state_->widget ? Glib::wrap(state_->widget) : nullptr; }

const std::string& KeyRef::label() const { return state_->label; }

std::optional<Rect> KeyRef::rectInWindow() const {
  Gtk::Widget* w = widget();
  if (!w) return std::nullopt;
  Gtk::Widget* top = w->get_toplevel();
  if (!top || !top->get_is_toplevel()) return std::nullopt;
  return widgetRectIn(*w, *top);
}

std::optional<Rect> KeyRef::rectIn(const Gtk::Widget& other) const {
  Gtk::Widget* w = widget();
  if (!w) return std::nullopt;
  return widgetRectIn(*w, other);
}

std::optional<Rect> widgetRectIn(const Gtk::Widget& widget, const Gtk::Widget& other) {
  if (!widget.get_mapped()) return std::nullopt;
  const Gtk::Allocation a = widget.get_allocation();
  if (a.get_width() <= 1 && a.get_height() <= 1) return std::nullopt;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(const_cast<GtkWidget*>(widget.gobj()), const_cast<GtkWidget*>(other.gobj()), 0, 0,
                                        &x, &y)) {
    return std::nullopt;
  }
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(a.get_width()),
              static_cast<double>(a.get_height())};
}

} // namespace quarn
