#include "lib/widgets/focus_keeper.hpp"

#include <memory>
#include <string>
#include <vector>

#include "lib/utils/log.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/logic/focus_heir.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// A widget held without keeping it alive.
class WeakWidget {
public:
  explicit WeakWidget(GtkWidget* w) { g_weak_ref_init(&ref_, w); }
  ~WeakWidget() { g_weak_ref_clear(&ref_); }
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;
  // A strong reference (unref it) or nullptr.
  GtkWidget* get() { return static_cast<GtkWidget*>(g_weak_ref_get(&ref_)); }

private:
  GWeakRef ref_;
};

// What the control that lost the focus was and where it stood.
struct Lost {
  std::unique_ptr<WeakWidget> control;
  std::string key;
  double x = 0, y = 0;
  bool placed = false;
  std::vector<std::unique_ptr<WeakWidget>> ancestors; // nearest first
};

struct Keeper {
  GtkWindow* window = nullptr;
  std::unique_ptr<Lost> lost;
  guint idle = 0;
  GtkGesture* pointer = nullptr; // hears every press first, to hide the rings
};

bool takesFocus(GtkWidget* w) {
  return gtk_widget_get_mapped(w) && gtk_widget_get_visible(w) && gtk_widget_get_can_focus(w) &&
         gtk_widget_is_sensitive(w);
}

void collectFocusable(GtkWidget* w, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_get_mapped(w)) return;
  if (takesFocus(w)) out.push_back(w);
  if (!GTK_IS_CONTAINER(w)) return;
  gtk_container_forall(
      GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) { collectFocusable(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
      &out);
}

bool keyOf(GtkWidget* w, std::string& key) {
  key = widgetKey(w);
  return !key.empty();
}

// The control of `key` below `scope` that can take the focus.
GtkWidget* keyedControl(GtkWidget* scope, const std::string& key) {
  if (key.empty()) return nullptr;
  std::vector<GtkWidget*> controls;
  collectFocusable(scope, controls);
  for (GtkWidget* c : controls) {
    std::string k;
    if (keyOf(c, k) && k == key) return c;
  }
  return nullptr;
}

void takeFocus(GtkWidget* control, int cursor) {
  if (GTK_IS_ENTRY(control)) {
    // Coming back to a field must not select what was typed in it.
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(control));
    if (cursor >= 0) gtk_editable_set_position(GTK_EDITABLE(control), cursor);
  } else {
    gtk_widget_grab_focus(control);
  }
}

// Gives the focus to a control below `scope`: the one with the lost key,
// else the first at or after the lost place, else the last before it, else
// the scope itself.
bool refocusWithin(GtkWidget* scope, GtkWidget* toplevel, const Lost& lost) {
  if (GtkWidget* same = keyedControl(scope, lost.key)) {
    gtk_widget_grab_focus(same);
    return true;
  }
  std::vector<GtkWidget*> controls;
  collectFocusable(scope, controls);
  GtkWidget* before = nullptr;
  for (GtkWidget* c : controls) {
    if (c == scope) continue;
    int x = 0, y = 0;
    if (!lost.placed || !gtk_widget_translate_coordinates(c, toplevel, 0, 0, &x, &y)) {
      gtk_widget_grab_focus(c);
      return true;
    }
    if (y > lost.y + 0.5 || (y > lost.y - 0.5 && x >= lost.x - 0.5)) {
      gtk_widget_grab_focus(c);
      return true;
    }
    before = c;
  }
  if (before) {
    gtk_widget_grab_focus(before);
    return true;
  }
  if (takesFocus(scope)) {
    gtk_widget_grab_focus(scope);
    return true;
  }
  return false;
}

gboolean restore(gpointer data) {
  auto& keeper = *static_cast<Keeper*>(data);
  keeper.idle = 0;
  std::unique_ptr<Lost> lost = std::move(keeper.lost);
  if (!lost || gtk_window_get_focus(keeper.window)) return G_SOURCE_REMOVE;
  GtkWidget* toplevel = GTK_WIDGET(keeper.window);
  if (!gtk_widget_get_mapped(toplevel)) return G_SOURCE_REMOVE;
  // A control still there and shown was let go of on purpose (a screen
  // that clears the focus): only a control that went hands it on.
  if (GtkWidget* control = lost->control->get()) {
    const bool stays = gtk_widget_get_mapped(control) && gtk_widget_get_visible(control) &&
                       gtk_widget_get_toplevel(control) == toplevel;
    g_object_unref(control);
    if (stays) return G_SOURCE_REMOVE;
  }
  // A keyed list hands it on itself, by its order of items.
  for (auto& weak : lost->ancestors) {
    GtkWidget* a = weak->get();
    if (!a) continue;
    auto* rows = dynamic_cast<LazyRows*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(a)));
    const bool listHandsOn = rows && rows->handingFocusOn();
    g_object_unref(a);
    if (listHandsOn) return G_SOURCE_REMOVE;
  }
  guarded("keeping the focus", [&] {
    for (auto& weak : lost->ancestors) {
      GtkWidget* a = weak->get();
      if (!a) continue;
      const bool usable = gtk_widget_get_mapped(a) && gtk_widget_get_toplevel(a) == toplevel;
      const bool done = usable && refocusWithin(a, toplevel, *lost);
      g_object_unref(a);
      if (done) return;
    }
    gtk_widget_child_focus(toplevel, GTK_DIR_TAB_FORWARD);
  });
  return G_SOURCE_REMOVE;
}

// Runs before the window's own handler, so the control losing the focus is
// still the window's focus, still in its place.
void onSetFocus(GtkWindow* window, GtkWidget* next, gpointer data) {
  auto& keeper = *static_cast<Keeper*>(data);
  if (next) {
    keeper.lost.reset();
    return;
  }
  GtkWidget* old = gtk_window_get_focus(window);
  if (!old) return;
  auto lost = std::make_unique<Lost>();
  lost->control = std::make_unique<WeakWidget>(old);
  keyOf(old, lost->key);
  int x = 0, y = 0;
  if (gtk_widget_get_mapped(old) && gtk_widget_translate_coordinates(old, GTK_WIDGET(window), 0, 0, &x, &y)) {
    lost->x = x;
    lost->y = y;
    lost->placed = true;
  }
  for (GtkWidget* p = gtk_widget_get_parent(old); p && p != GTK_WIDGET(window); p = gtk_widget_get_parent(p)) {
    lost->ancestors.push_back(std::make_unique<WeakWidget>(p));
  }
  keeper.lost = std::move(lost);
  // After the turn's rebuilding (idle work) and drawing: a replacement made
  // then is found by its key.
  if (!keeper.idle) keeper.idle = g_idle_add_full(G_PRIORITY_LOW, &restore, &keeper, nullptr);
}

void dropKeeper(gpointer data) {
  auto* keeper = static_cast<Keeper*>(data);
  if (keeper->idle) g_source_remove(keeper->idle);
  if (keeper->pointer) g_object_unref(keeper->pointer);
  delete keeper;
}

// A focus ring is for the keyboard: a press of the pointer hides it (the
// focus itself stays or moves as the press decides) until the next key,
// with which the toolkit shows it again.
void onPointerPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer) {
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  if (GTK_IS_WINDOW(window)) gtk_window_set_focus_visible(GTK_WINDOW(window), FALSE);
}

} // namespace

void keepFocusInWindow(Gtk::Window& window) {
  static const char* const kKeeper = "quarn-focus-keeper";
  GObject* object = G_OBJECT(window.gobj());
  if (g_object_get_data(object, kKeeper)) return;
  auto* keeper = new Keeper;
  keeper->window = window.gobj();
  g_object_set_data_full(object, kKeeper, keeper, &dropKeeper);
  g_signal_connect(object, "set-focus", G_CALLBACK(&onSetFocus), keeper);
  // In the capture phase, before the control under the pointer takes the
  // press; never claimed, so the press goes on to it unchanged.
  keeper->pointer = gtk_gesture_multi_press_new(GTK_WIDGET(window.gobj()));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(keeper->pointer), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(keeper->pointer), GTK_PHASE_CAPTURE);
  g_signal_connect(keeper->pointer, "pressed", G_CALLBACK(&onPointerPress), nullptr);
}

bool focusFirstControl(Gtk::Widget& scope) {
  if (!scope.get_mapped()) return false;
  if (auto* window = dynamic_cast<Gtk::Window*>(scope.get_toplevel())) {
    Gtk::Widget* focus = window->get_focus();
    if (focus && (focus == &scope || focus->is_ancestor(scope))) return true;
  }
  return scope.child_focus(Gtk::DIR_TAB_FORWARD);
}

std::optional<FocusSpot> focusSpotIn(const Gtk::Widget& scope) {
  const auto* window = dynamic_cast<const Gtk::Window*>(scope.get_toplevel());
  const Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus || (focus != &scope && !focus->is_ancestor(const_cast<Gtk::Widget&>(scope)))) return std::nullopt;
  FocusSpot spot{.key = widgetKey(*focus), .item = {}};
  if (spot.key.empty()) return std::nullopt;
  if (const auto* entry = dynamic_cast<const Gtk::Entry*>(focus)) spot.cursor = entry->get_position();
  return spot;
}

bool returnFocus(Gtk::Widget& scope, const FocusSpot& spot, const FocusOrder* order) {
  if (!scope.get_mapped()) return false;
  if (GtkWidget* same = keyedControl(scope.gobj(), spot.key)) {
    takeFocus(same, spot.cursor);
    return true;
  }
  if (!order || spot.item.empty()) return false;
  const std::optional<std::string> heir = focusHeir(order->before, order->now, spot.item);
  if (!heir) return false;
  Gtk::Widget* within = order->itemWidget ? order->itemWidget(*heir) : &scope;
  if (!within || !within->get_mapped()) return false;
  if (GtkWidget* counterpart = keyedControl(within->gobj(), heirControlKey(spot.key, spot.item, *heir))) {
    takeFocus(counterpart, -1);
    return true;
  }
  // The control has no counterpart there: the item itself, or its first.
  if (!order->itemWidget) return false;
  std::vector<GtkWidget*> controls;
  collectFocusable(within->gobj(), controls);
  if (controls.empty()) return false;
  gtk_widget_grab_focus(controls.front());
  return true;
}

struct FocusOrigin::Data {
  std::unique_ptr<WeakWidget> control;
  std::string key;
  std::vector<std::unique_ptr<WeakWidget>> ancestors; // nearest first
};

FocusOrigin::FocusOrigin() = default;
FocusOrigin::FocusOrigin(FocusOrigin&&) noexcept = default;
FocusOrigin& FocusOrigin::operator=(FocusOrigin&&) noexcept = default;
FocusOrigin::~FocusOrigin() = default;

FocusOrigin::FocusOrigin(Gtk::Widget* focused) {
  if (!focused) return;
  d_ = std::make_unique<Data>();
  d_->control = std::make_unique<WeakWidget>(focused->gobj());
  keyOf(focused->gobj(), d_->key);
  for (GtkWidget* p = gtk_widget_get_parent(focused->gobj()); p && !GTK_IS_WINDOW(p); p = gtk_widget_get_parent(p)) {
    d_->ancestors.push_back(std::make_unique<WeakWidget>(p));
  }
}

bool FocusOrigin::giveBack() {
  if (!d_) return false;
  auto usable = [](GtkWidget* w) { return gtk_widget_get_mapped(w) && gtk_widget_get_visible(w); };
  if (GtkWidget* control = d_->control->get()) {
    const bool back = usable(control) && gtk_widget_get_can_focus(control);
    if (back) gtk_widget_grab_focus(control);
    g_object_unref(control);
    if (back) return true;
  }
  bool done = false;
  guarded("giving the focus back", [&] {
    // The control rebuilt or moved: the one of its key, looked for from
    // the nearest container out, so a moved row is found in its new list.
    for (auto& weak : d_->ancestors) {
      GtkWidget* a = weak->get();
      if (!a) continue;
      GtkWidget* same = usable(a) ? keyedControl(a, d_->key) : nullptr;
      if (same) gtk_widget_grab_focus(same);
      g_object_unref(a);
      done = same != nullptr;
      if (done) return;
    }
    // Else the screen it stood on as it shows now: the nearest stack's
    // shown child (another tab may be current by now).
    for (auto& weak : d_->ancestors) {
      GtkWidget* a = weak->get();
      if (!a) continue;
      if (GTK_IS_STACK(a) && usable(a)) {
        if (GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(a))) {
          done = gtk_widget_get_mapped(shown) && gtk_widget_child_focus(shown, GTK_DIR_TAB_FORWARD);
        }
      }
      g_object_unref(a);
      if (done) return;
    }
  });
  return done;
}

FocusReturn::~FocusReturn() { forget(); }

void FocusReturn::forget() {
  watching_.disconnect();
  key_.clear();
  moves_ = 0;
}

void FocusReturn::before(Gtk::Widget& content) {
  auto* window = dynamic_cast<Gtk::Window*>(content.get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (!focus || (focus != &content && !focus->is_ancestor(content))) return;
  std::string key;
  if (!keyOf(focus->gobj(), key)) return;
  forget();
  key_ = std::move(key);
  // The first move is the keeper's, when the control goes; any other is
  // the person's.
  watching_ = window->signal_set_focus().connect([this](Gtk::Widget* next) {
    if (next && ++moves_ > 1) forget();
  });
}

void FocusReturn::after(Gtk::Widget& scope) {
  if (key_.empty() || !keyedControl(scope.gobj(), key_)) return;
  // The watch goes before the focus moves, or it would count that move.
  const FocusSpot spot{.key = key_, .item = {}};
  forget();
  returnFocus(scope, spot);
}

void focusWhenShown(Gtk::Widget& field) {
  if (field.get_mapped()) {
    field.grab_focus();
    return;
  }
  auto once = std::make_shared<sigc::connection>();
  *once = field.signal_map().connect([&field, once] {
    once->disconnect();
    field.grab_focus();
  });
}

} // namespace quarn
