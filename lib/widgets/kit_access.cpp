/*
 * Answers assistive technology for the kit's drawn GTK widgets through ATK, and holds the press
 * and focus helpers such widgets share. The ATK object is made on first request and carries a
 * pointer back to its AccessibleControl; the callbacks look that pointer up when queried and fall
 * back to the stock container behaviour once it is cleared. Setters store the new value before
 * notifying, and stay silent while no object exists. The callbacks make virtual calls, so a widget
 * must call releaseAccessible before its own parts are destroyed. Names, descriptions and children
 * come from fresh walks over the widget tree that stop at nested controls.
 */
#include "lib/widgets/kit_access.hpp"

#include <gtk/gtk-a11y.h>

#include "lib/theme/accessible.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/tooltips.hpp"

// The accessible object of a drawn control: a container object (so the
// toolkit's bookkeeping of children and focus keeps working) that asks the
// control for its role, states, name and description, and offers one click
// action.
extern "C" {
typedef struct {
  GtkContainerAccessible parent;
} QuarnControlAccessible;

typedef struct {
  GtkContainerAccessibleClass parent_class;
} QuarnControlAccessibleClass;
}

namespace {
// Declared ahead because the type macro below names it, while its body needs the callbacks defined
// further down.
void controlActionInit(AtkActionIface* iface);
}

// The macro also defines quarn_control_accessible_parent_class, through which the callbacks reach
// the behaviour they override.
G_DEFINE_TYPE_WITH_CODE(QuarnControlAccessible, quarn_control_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, controlActionInit))

namespace quarn {
namespace {

GQuark controlQuark() {
  static const GQuark q = g_quark_from_static_string("quarn-accessible-control");
  return q;
}

// The control behind an accessible object; nothing once it is gone.
AccessibleControl* controlOf(AtkObject* accessible) {
  // The cast is only right because controlAccessible stores an AccessibleControl pointer. Storing
  // the widget's pointer instead would give a wrong address, as the two are different bases of one
  // object.
  return static_cast<AccessibleControl*>(g_object_get_qdata(G_OBJECT(accessible), controlQuark()));
}

// The answer of a text getter stays valid until the next call.
const gchar* keep(AtkObject* accessible, const char* slot, const std::string& text) {
  // Empty text frees the earlier copy and answers null, so no name is reported rather than a blank
  // one.
  if (text.empty()) {
    g_object_set_data(G_OBJECT(accessible), slot, nullptr);
    return nullptr;
  }
  gchar* copy = g_strdup(text.c_str());
  // Setting the slot frees the copy it held before, which ends the life of the pointer returned
  // last time. Name and description use different slots, so asking for one leaves the other valid.
  g_object_set_data_full(G_OBJECT(accessible), slot, copy, g_free);
  return copy;
}

GtkWidget* widgetOf(AtkObject* accessible) { return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)); }

// Child visibility is a second flag, which containers such as a stack clear on pages not being
// displayed. Ancestors are not checked here; the walks cover them by not entering a hidden child.
bool shown(GtkWidget* w) { return gtk_widget_get_visible(w) && gtk_widget_get_child_visible(w); }

// The controls inside a control, each reached once (not what lies inside it).
void collectControls(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_foreach(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto& list = *static_cast<std::vector<GtkWidget*>*>(data);
        if (!shown(child)) return;
        // A nested control is listed but not entered. A frame holding a box with a label and a
        // button yields just the button: the box is walked through and the label adds nothing.
        if (quarn::isInteractiveWidget(child)) {
          list.push_back(child);
        } else {
          collectControls(child, list);
        }
      },
      &out);
}

// Walked anew on each call, so a count given out earlier may be outdated by the time a child is
// asked for.
std::vector<GtkWidget*> foldedChildren(AtkObject* accessible) {
  std::vector<GtkWidget*> out;
  if (GtkWidget* w = widgetOf(accessible)) collectControls(w, out);
  return out;
}

const gchar* controlName(AtkObject* accessible) {
  // A name set directly on the ATK object wins over what the control reports.
  if (accessible->name) return accessible->name;
  AccessibleControl* c = controlOf(accessible);
  if (!c) return ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->get_name(accessible);
  return keep(accessible, "quarn-name", c->accessibleName());
}

const gchar* controlDescription(AtkObject* accessible) {
  if (accessible->description) return accessible->description;
  AccessibleControl* c = controlOf(accessible);
  if (!c) return ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->get_description(accessible);
  return keep(accessible, "quarn-description", c->accessibleDescription());
}

AtkRole controlRole(AtkObject* accessible) {
  if (AccessibleControl* c = controlOf(accessible)) return c->accessibleRole();
  return ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->get_role(accessible);
}

AtkStateSet* controlStates(AtkObject* accessible) {
  AtkStateSet* set = ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->ref_state_set(accessible);
  AccessibleControl* c = controlOf(accessible);
  if (!c || !set) return set;
  // A panel keeps both states even though it cannot be pressed, so plain content is not announced
  // as disabled. Only a control with a real role, such as an explicit button without an action,
  // loses them.
  if (c->isAccessibleControl() && !c->accessiblePressable()) {
    atk_state_set_remove_state(set, ATK_STATE_ENABLED);
    atk_state_set_remove_state(set, ATK_STATE_SENSITIVE);
  }
  // The optional carries two facts: nothing adds neither state, false adds only checkable, true
  // adds checkable and checked. Selected and expanded below work the same way.
  if (const auto checked = c->accessibleChecked()) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (*checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  }
  if (const auto selected = c->accessibleSelected()) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (*selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  if (const auto expanded = c->accessibleExpanded()) {
    atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
    if (*expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
  }
  return set;
}

gint controlChildCount(AtkObject* accessible) {
  AccessibleControl* c = controlOf(accessible);
  // A panel exposes the toolkit's ordinary child tree; a control exposes only the controls folded
  // out of it. controlChild must make the same choice, or counts and indexes would disagree.
  if (!c || !c->isAccessibleControl()) {
    return ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->get_n_children(accessible);
  }
  return static_cast<gint>(foldedChildren(accessible).size());
}

AtkObject* controlChild(AtkObject* accessible, gint index) {
  AccessibleControl* c = controlOf(accessible);
  if (!c || !c->isAccessibleControl()) {
    return ATK_OBJECT_CLASS(quarn_control_accessible_parent_class)->ref_child(accessible, index);
  }
  const auto children = foldedChildren(accessible);
  if (index < 0 || index >= static_cast<gint>(children.size())) return nullptr;
  AtkObject* child = gtk_widget_get_accessible(children[static_cast<std::size_t>(index)]);
  // Its widget's parent is folded away: it answers to this object instead.
  if (atk_object_get_parent(child) != accessible) atk_object_set_parent(child, accessible);
  // The caller receives a reference of its own, while gtk_widget_get_accessible only lends one.
  return ATK_OBJECT(g_object_ref(child));
}

gint actionCount(AtkAction* action) {
  AccessibleControl* c = controlOf(ATK_OBJECT(action));
  return c && c->isAccessibleControl() ? 1 : 0;
}

gboolean doAction(AtkAction* action, gint index) {
  AtkObject* accessible = ATK_OBJECT(action);
  AccessibleControl* c = controlOf(accessible);
  GtkWidget* w = widgetOf(accessible);
  // Conditions are tested again at the moment of the press, since a client may act on a state it
  // read earlier. The null checks come first because the later tests use both pointers.
  if (!c || !w || index != 0 || !c->accessiblePressable() || !gtk_widget_is_sensitive(w) || !gtk_widget_get_visible(w)) {
    return FALSE;
  }
  // The press may destroy the control and with it its hold on this object.
  g_object_ref(accessible);
  // Neither c nor w may be used after this call, as the press may have destroyed them.
  guarded("accessible press", [c]() { c->accessiblePress(); });
  g_object_unref(accessible);
  return TRUE;
}

const gchar* actionName(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

} // namespace
} // namespace quarn

namespace {
void controlActionInit(AtkActionIface* iface) {
  iface->do_action = quarn::doAction;
  iface->get_n_actions = quarn::actionCount;
  iface->get_name = quarn::actionName;
  iface->get_localized_name = quarn::actionName;
}
} // namespace

// These assignments change this class's own copy of the method table, so calls through the parent
// class still reach the stock versions.
static void quarn_control_accessible_class_init(QuarnControlAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = quarn::controlName;
  atk->get_description = quarn::controlDescription;
  atk->get_role = quarn::controlRole;
  atk->ref_state_set = quarn::controlStates;
  atk->get_n_children = quarn::controlChildCount;
  atk->ref_child = quarn::controlChild;
}

static void quarn_control_accessible_init(QuarnControlAccessible*) {}

namespace quarn {

namespace {
// The kit's tooltip, else the toolkit's.
std::string tooltipOf(const Gtk::Widget& widget) {
  std::string tip = quarnTooltipText(widget);
  if (tip.empty()) tip = widget.get_tooltip_text();
  return tip;
}
} // namespace

// A last resort for the link: by now the derived class is gone. After an earlier releaseAccessible
// this does nothing, because the pointer is already null.
AccessibleControl::~AccessibleControl() { releaseAccessible(); }

void AccessibleControl::releaseAccessible() {
  if (accessible_) {
    // GLib would write null into this very member when the object dies. Left registered, that
    // write would land in freed memory if the object outlived the control.
    g_object_remove_weak_pointer(G_OBJECT(accessible_), reinterpret_cast<gpointer*>(&accessible_));
    g_object_set_qdata(G_OBJECT(accessible_), controlQuark(), nullptr);
  }
  accessible_ = nullptr;
}

Glib::RefPtr<Atk::Object> AccessibleControl::controlAccessible() {
  if (!accessible_) {
    accessible_ = ownedAccessible(self_.gobj(), quarn_control_accessible_get_type());
    g_object_set_qdata(G_OBJECT(accessible_), controlQuark(), this);
    // The widget lets go of the object when it is disposed, before this
    // destructor runs; with nobody else holding it, it is gone by then.
    g_object_add_weak_pointer(G_OBJECT(accessible_), reinterpret_cast<gpointer*>(&accessible_));
  }
  // The extra reference belongs to the returned RefPtr, so dropping it does not take away the
  // widget's.
  return Glib::wrap(accessible_, true);
}

void AccessibleControl::pressableChanged() {
  if (!accessible_) return;
  g_object_notify(G_OBJECT(accessible_), "accessible-role");
  // Must match the rule in controlStates. An automatic frame losing its action turns into a panel
  // and stays enabled; one with the explicit button role becomes disabled.
  const bool enabled = accessiblePressable() || !isAccessibleControl();
  atk_object_notify_state_change(accessible_, ATK_STATE_ENABLED, enabled);
  atk_object_notify_state_change(accessible_, ATK_STATE_SENSITIVE, enabled);
}

void AccessibleControl::shownTextChanged() {
  if (!accessible_) return;
  g_object_notify(G_OBJECT(accessible_), "accessible-name");
  g_object_notify(G_OBJECT(accessible_), "accessible-description");
}

void AccessibleControl::setAccessibleRole(AccessRole role) {
  if (role == role_) return;
  role_ = role;
  if (accessible_) g_object_notify(G_OBJECT(accessible_), "accessible-role");
}

void AccessibleControl::setAccessibleChecked(std::optional<bool> checked) {
  // Nothing and false count as different, since one means not checkable and the other unchecked,
  // though both are announced as not checked.
  if (checked == checked_) return;
  checked_ = checked;
  if (accessible_) atk_object_notify_state_change(accessible_, ATK_STATE_CHECKED, checked.value_or(false));
}

void AccessibleControl::setAccessibleSelected(std::optional<bool> selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (accessible_) atk_object_notify_state_change(accessible_, ATK_STATE_SELECTED, selected.value_or(false));
}

void AccessibleControl::setAccessibleExpanded(std::optional<bool> expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (accessible_) atk_object_notify_state_change(accessible_, ATK_STATE_EXPANDED, expanded.value_or(false));
}

void AccessibleControl::setAccessibleName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  if (accessible_) g_object_notify(G_OBJECT(accessible_), "accessible-name");
}

void AccessibleControl::setAccessibleDescription(std::string description) {
  if (description == description_) return;
  description_ = std::move(description);
  if (accessible_) g_object_notify(G_OBJECT(accessible_), "accessible-description");
}

AtkRole AccessibleControl::accessibleRole() const {
  switch (role_) {
  // This role follows the pressable state without any setter being called, which is why
  // pressableChanged announces the role too.
  case AccessRole::automatic: return accessiblePressable() ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_PANEL;
  case AccessRole::button: return ATK_ROLE_PUSH_BUTTON;
  case AccessRole::toggleButton: return ATK_ROLE_TOGGLE_BUTTON;
  case AccessRole::radioButton: return ATK_ROLE_RADIO_BUTTON;
  case AccessRole::pageTab: return ATK_ROLE_PAGE_TAB;
  case AccessRole::panel: return ATK_ROLE_PANEL;
  }
  return ATK_ROLE_PANEL;
}

std::string AccessibleControl::accessibleName() const {
  if (!name_.empty()) return name_;
  // A panel's texts are reached one by one, so naming it after them would have them read twice.
  if (!isAccessibleControl()) return {};
  const auto texts = shownTexts(self_);
  if (!texts.empty()) return texts.front();
  return tooltipOf(self_);
}

std::string AccessibleControl::accessibleDescription() const {
  if (!description_.empty()) return description_;
  std::string out;
  if (isAccessibleControl()) {
    // The first shown text names the control unless it was named outright.
    const auto texts = shownTexts(self_);
    // With the texts "Save" and "Ctrl+S" and no name set, the name is "Save" and the description
    // "Ctrl+S". With a name set, the description becomes "Save, Ctrl+S".
    for (std::size_t i = name_.empty() ? 1 : 0; i < texts.size(); ++i) {
      if (!out.empty()) out += ", ";
      out += texts[i];
    }
  }
  if (out.empty()) {
    std::string tip = tooltipOf(self_);
    // A tooltip that already serves as the name is not repeated as the description.
    if (tip != accessibleName()) out = std::move(tip);
  }
  return out;
}

AccessibleControl* accessibleControlOf(GtkWidget* widget) {
  if (!widget) return nullptr;
  // Looks up an existing C++ wrapper without making one; a widget created purely in C has none and
  // yields null.
  return dynamic_cast<AccessibleControl*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
}

bool isInteractiveWidget(GtkWidget* widget) {
  // A drawn control's own answer is final: one acting as a panel is not interactive, even if it
  // could take the focus.
  if (AccessibleControl* c = accessibleControlOf(widget)) return c->isAccessibleControl();
  return gtk_widget_get_can_focus(widget) || GTK_IS_BUTTON(widget) || GTK_IS_ENTRY(widget) ||
         GTK_IS_SWITCH(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_RANGE(widget);
}

namespace {
struct TextWalk {
  std::vector<std::string> texts;
  bool visibleOnly = true;
};

void collectTexts(GtkWidget* widget, TextWalk& walk) {
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_foreach(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto& walk = *static_cast<TextWalk*>(data);
        // The test applies to children, not to the widget the walk starts from, so a control can
        // gather its own texts although it is interactive itself.
        if ((walk.visibleOnly && !shown(child)) || isInteractiveWidget(child)) return;
        std::string text;
        if (GTK_IS_LABEL(child)) {
          text = gtk_label_get_text(GTK_LABEL(child));
        } else if (auto* drawn = dynamic_cast<DrawnText*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(child)))) {
          text = drawn->drawnText();
        } else {
          collectTexts(child, walk);
          return;
        }
        if (!text.empty() && !containsPrivateUse(text)) walk.texts.push_back(std::move(text));
      },
      &walk);
}
} // namespace

std::vector<std::string> shownTexts(Gtk::Widget& widget) {
  TextWalk walk;
  collectTexts(widget.gobj(), walk);
  // A member of a local is not moved on return by itself; without the move the list would be
  // copied.
  return std::move(walk.texts);
}

bool holdsText(Gtk::Widget& widget) {
  TextWalk walk;
  walk.visibleOnly = false;
  collectTexts(widget.gobj(), walk);
  return !walk.texts.empty();
}

bool PressPoint::endsTap(Gtk::Widget& control, const GdkEventButton& release) const {
  if (release.x >= 0 && release.y >= 0 && release.x < control.get_allocated_width() &&
      release.y < control.get_allocated_height()) {
    return true;
  }
  // Both points are in screen coordinates, so a control that shifted under the pointer does not
  // count as movement. Travel below the toolkit's drag threshold is tolerated, and without a
  // recorded press the answer is no.
  return at_ && !gtk_drag_check_threshold(control.gobj(), static_cast<int>(at_->first), static_cast<int>(at_->second),
                                          static_cast<int>(release.x_root), static_cast<int>(release.y_root));
}

void focusOnPress(Gtk::Widget& control) {
  if (!control.get_can_focus() || control.has_focus()) return;
  auto* window = dynamic_cast<Gtk::Window*>(control.get_toplevel());
  if (!window) return;
  if (Gtk::Widget* focus = window->get_focus()) {
    // A text field that is no longer mapped cannot be typed in, so it does not hold the focus
    // back.
    if ((GTK_IS_ENTRY(focus->gobj()) || GTK_IS_TEXT_VIEW(focus->gobj())) && focus->get_mapped()) return;
  }
  // The toolkit scrolls a newly focused control fully into view; under the
  // pointer that would move what is being pressed, so the lists stay put.
  std::vector<std::pair<GtkAdjustment*, double>> kept;
  for (GtkWidget* w = gtk_widget_get_parent(control.gobj()); w; w = gtk_widget_get_parent(w)) {
    if (!GTK_IS_SCROLLED_WINDOW(w)) continue;
    for (GtkAdjustment* a : {gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w)),
                             gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(w))}) {
      kept.emplace_back(a, gtk_adjustment_get_value(a));
    }
  }
  control.grab_focus();
  // Restored after the grab, because it is the grab that scrolls. Lists at every level above the
  // control were recorded, on both axes.
  for (const auto& [adjustment, value] : kept) gtk_adjustment_set_value(adjustment, value);
}

// True means the focus was placed, false that it should move on past this control, and nothing
// that the toolkit decides.
std::optional<bool> focusControlThenInside(Gtk::Widget& control, Gtk::Widget& inside, Gtk::DirectionType direction) {
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return std::nullopt;
  // A control that cannot take the focus now would be skipped by a grab
  // that fails quietly, and Tab would leave the focus nowhere.
  if (!control.get_can_focus() || !control.is_sensitive()) return std::nullopt;
  // The toolkit keeps the chain of focus children only while something
  // inside holds the focus; moving among the children starts from it.
  const bool focusInside = inside.has_focus() || (GTK_IS_CONTAINER(inside.gobj()) &&
                                                   gtk_container_get_focus_child(GTK_CONTAINER(inside.gobj())));
  if (direction == Gtk::DIR_TAB_FORWARD) {
    if (!control.has_focus() && !focusInside) {
      control.grab_focus();
      return true;
    }
    // Starting on the control this enters the first stop inside; starting inside it moves to the
    // next, and gives false after the last.
    return inside.child_focus(direction);
  }
  if (control.has_focus()) return false;
  // Going backward, the stops inside come before the control itself, which takes the focus once
  // none is left.
  if (inside.child_focus(direction)) return true;
  control.grab_focus();
  return true;
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  if (AccessibleControl* c = accessibleControlOf(widget.gobj())) {
    // A drawn control is named through its own setter, so an empty name later returns to the shown
    // texts.
    c->setAccessibleName(name);
  } else if (AtkObject* accessible = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_name(accessible, name.c_str());
  }
}

} // namespace quarn
