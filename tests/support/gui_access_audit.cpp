#include "tests/support/gui_access_audit.hpp"

#include <cstdint>

#include "lib/theme/logic/material_icons.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

// Keys the screens are specified with, by prefix: a widget carrying one must
// be found by it from outside the process.
const char* const kGivenKeys[] = {
    "conv_row_",          "mesh_degraded_banner", "quarantine_banner",     "delete_conversation",
    "message_detail_sheet", "comms_message_list_", "location-sharing-banner", "delivery_mode",
    "staged_voice_play",  "image_bubble_",        "image_viewer_",         "resend_",
    "group_add_member",   "start_group_",         "voice_quality_",        "voice_cancel",
    "voice_pause",        "voice_stop",           "background-row-",       "background-option-",
    "add-contact-hash",   "network-contact-name-", "network-name",         "network-capacity",
    "peer-options-",      "roster-filter",        "roster-option-",        "network-member-trust-",
    "local_network_banner", "node-",              "setup-preview",         "setup-post-activation",
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool givenKey(const std::string& name) {
  for (const char* k : kGivenKeys) {
    if (startsWith(name, k)) return true;
  }
  return false;
}

bool hasState(AtkStateSet* set, AtkStateType state) { return atk_state_set_contains_state(set, state); }

bool controlRole(AtkRole role) {
  switch (role) {
  case ATK_ROLE_PUSH_BUTTON:
  case ATK_ROLE_TOGGLE_BUTTON:
  case ATK_ROLE_RADIO_BUTTON:
  case ATK_ROLE_CHECK_BOX:
  case ATK_ROLE_PAGE_TAB:
  case ATK_ROLE_MENU_ITEM:
  case ATK_ROLE_ENTRY:
  case ATK_ROLE_TEXT:
  case ATK_ROLE_PASSWORD_TEXT:
  case ATK_ROLE_COMBO_BOX:
  case ATK_ROLE_SLIDER:
  case ATK_ROLE_SPIN_BUTTON:
  case ATK_ROLE_LINK: return true;
  default: return false;
  }
}

bool dialogRole(AtkRole role) {
  return role == ATK_ROLE_DIALOG || role == ATK_ROLE_ALERT || role == ATK_ROLE_FILE_CHOOSER;
}

// Whether a control below `widget` carries `name`.
bool controlNamed(GtkWidget* widget, const std::string& name) {
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  struct Search {
    const std::string* name;
    bool* found;
  } search{&name, &found};
  gtk_container_foreach(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto& s = *static_cast<Search*>(data);
        if (*s.found) return;
        if (quarn::widgetKey(child) == *s.name && isInteractiveWidget(child)) {
          *s.found = true;
        } else if (controlNamed(child, *s.name)) {
          *s.found = true;
        }
      },
      &search);
  return found;
}

} // namespace

AccessTreeAudit::AccessTreeAudit(std::string screen, AlikeControls alike) : screen_(std::move(screen)), alike_(alike) {}

void AccessTreeAudit::walk(AtkObject* root) {
  visit(root, "", "");
  checkSameNames();
}

void AccessTreeAudit::walk(Gtk::Widget& root) {
  walk(gtk_widget_get_accessible(root.gobj()));
  checkTabStops(root);
}

// Tab as the toolkit does it (the window's move-focus), once round the
// window; what stops below `root` must show and be a control of its own.
void AccessTreeAudit::checkTabStops(Gtk::Widget& root) {
  GtkWidget* top = gtk_widget_get_toplevel(root.gobj());
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_mapped(top)) return;
  GtkWindow* window = GTK_WINDOW(top);
  if (!gtk_window_is_active(window)) {
    // Without a window manager nobody makes the window active, and the
    // toolkit's Tab then never leaves the control it starts on.
    GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
    in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    in->focus_change.send_event = TRUE;
    in->focus_change.in = TRUE;
    gtk_widget_send_focus_change(top, in);
    gdk_event_free(in);
  }
  GtkWidget* before = gtk_window_get_focus(window);
  if (before) g_object_ref(before);
  std::set<GtkWidget*> met;
  for (int i = 0; i < 500; ++i) {
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
    GtkWidget* stop = gtk_window_get_focus(window);
    if (!stop || !met.insert(stop).second) break;
    if (stop != root.gobj() && !gtk_widget_is_ancestor(stop, root.gobj())) continue;
    AtkObject* accessible = gtk_widget_get_accessible(stop);
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    const std::string key = quarn::widgetKey(stop);
    const std::string here = std::string("tab stop ") + G_OBJECT_TYPE_NAME(stop) + (key.empty() ? "" : "[" + key + "]") +
                             (name && *name ? "\"" + std::string(name) + "\"" : "");
    if (GTK_IS_SCROLLED_WINDOW(stop) && !(name && *name)) {
      fail(here, "a scroll pane as a Tab stop");
    } else if (!gtk_widget_is_drawable(stop) || gtk_widget_get_allocated_width(stop) <= 1 ||
               gtk_widget_get_allocated_height(stop) <= 1) {
      fail(here, "a Tab stop that does not show");
    }
  }
  if (!before) {
    gtk_window_set_focus(window, nullptr);
  } else {
    if (gtk_widget_get_toplevel(before) == top && gtk_widget_get_mapped(before)) gtk_widget_grab_focus(before);
    g_object_unref(before);
  }
}

void AccessTreeAudit::visit(AtkObject* o, const std::string& path, const std::string& layer) {
  AtkStateSet* states = atk_object_ref_state_set(o);
  GtkWidget* widget = GTK_IS_ACCESSIBLE(o) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(o)) : nullptr;
  // What is not on screen is not read (and a key is attached when it shows).
  const bool shown = hasState(states, ATK_STATE_VISIBLE) && (!widget || gtk_widget_get_mapped(widget));
  if (!shown) {
    g_object_unref(states);
    return;
  }
  ++objects_;
  const AtkRole role = atk_object_get_role(o);
  const std::string name = atk_object_get_name(o) ? atk_object_get_name(o) : "";
  const std::string description = atk_object_get_description(o) ? atk_object_get_description(o) : "";
  const std::string widgetName = quarn::widgetKey(widget);
  const bool named = !widgetName.empty();
  const std::string here = path + "/" + atk_role_get_name(role) + (named ? "[" + widgetName + "]" : "") +
                           (name.empty() ? "" : "\"" + name + "\"");
  read_.insert(std::string(atk_role_get_name(role)) + " \"" + name + "\"");

  const bool actionable = ATK_IS_ACTION(o) && atk_action_get_n_actions(ATK_ACTION(o)) > 0;
  // A frame, a scroll pane or a viewport takes the focus only to pass it
  // on or to scroll: a container, not a control that needs a name. A dialog
  // takes it while nothing inside can.
  const bool container = role == ATK_ROLE_FRAME || role == ATK_ROLE_SCROLL_PANE || role == ATK_ROLE_VIEWPORT ||
                         dialogRole(role);
  const bool interactive =
      !container && (controlRole(role) || actionable || hasState(states, ATK_STATE_FOCUSABLE));
  if (interactive && name.empty()) fail(here, "a control without a name");
  if (dialogRole(role)) {
    if (name.empty()) fail(here, "a dialog or sheet without a name");
    dialogNames_.push_back(name);
  }
  if (containsPrivateUse(name) || containsPrivateUse(description)) fail(here, "an icon glyph read as text");

  const char* id = atk_object_get_accessible_id(o);
  if (named && !startsWith(widgetName, "quarn_") && (interactive || givenKey(widgetName))) {
    // A list's row may go by its control's key, which the control carries.
    const bool carriedInside = !interactive && controlNamed(widget, widgetName);
    if ((!id || widgetName != id) && !carriedInside) fail(here, "a keyed widget without its key as accessible id");
  }
  // What the control acts on: what its key names; a link without one, where
  // it leads; else the control itself.
  if (interactive && !name.empty()) {
    std::string target = id ? id : "";
    if (target.empty() && named && !startsWith(widgetName, "quarn_")) target = widgetName;
    if (target.empty() && role == ATK_ROLE_LINK && !description.empty()) target = "link to " + description;
    if (target.empty() && alike_ == AlikeControls::every) {
      const void* self = widget ? static_cast<const void*>(widget) : static_cast<const void*>(o);
      target = "object@" + std::to_string(reinterpret_cast<std::uintptr_t>(self));
    }
    if (!target.empty()) byReading_[{layer, int(role), name}].emplace(target, here);
  }

  const bool drawnSwitch = widget && (dynamic_cast<QuarnSwitch*>(Glib::wrap(widget)) ||
                                      dynamic_cast<QuarnSwitchRow*>(Glib::wrap(widget)));
  // An expander reads as a toggle button that says expanded or collapsed.
  const bool expander = hasState(states, ATK_STATE_EXPANDABLE);
  const bool isSwitch = !expander && (role == ATK_ROLE_TOGGLE_BUTTON || role == ATK_ROLE_CHECK_BOX ||
                        (widget && (GTK_IS_SWITCH(widget) || GTK_IS_TOGGLE_BUTTON(widget))) || drawnSwitch);
  // The toolkit's own switch says only "checked" (while it is on), which
  // screen readers read with its role; the kit's switches say "checkable".
  if (widget && GTK_IS_SWITCH(widget)) {
    if (hasState(states, ATK_STATE_CHECKED) != gtk_switch_get_active(GTK_SWITCH(widget))) {
      fail(here, "a switch reporting the other value");
    }
  } else if (isSwitch && !hasState(states, ATK_STATE_CHECKABLE)) {
    fail(here, "a switch without a checked state");
  }
  if (expander && widget && GTK_IS_EXPANDER(widget) &&
      hasState(states, ATK_STATE_EXPANDED) != bool(gtk_expander_get_expanded(GTK_EXPANDER(widget)))) {
    fail(here, "an expander reporting the other state");
  }
  if (auto* sw = widget ? dynamic_cast<QuarnSwitch*>(Glib::wrap(widget)) : nullptr) {
    if (hasState(states, ATK_STATE_CHECKED) != sw->value()) fail(here, "a switch reporting the other value");
  }
  g_object_unref(states);

  const int n = atk_object_get_n_accessible_children(o);
  for (int i = 0; i < n; ++i) {
    if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
      visit(child, here, dialogRole(role) ? here : layer);
      g_object_unref(child);
    }
  }
}

void AccessTreeAudit::checkSameNames() {
  for (const auto& [reading, keys] : byReading_) {
    if (keys.size() < 2) continue;
    std::string where;
    for (const auto& [key, path] : keys) where += (where.empty() ? "" : " | ") + path;
    fail(where, "controls that read the same and act on different things");
  }
}

void AccessTreeAudit::fail(const std::string& where, const std::string& what) {
  if (seen_.insert(where + what).second) problems_.push_back(screen_ + ": " + what + ": " + where);
}

std::vector<std::string> auditAccessTree(Gtk::Widget& root, const std::string& screen, int* objects) {
  AccessTreeAudit audit(screen);
  audit.walk(root);
  if (objects) *objects = audit.objects();
  return audit.problems();
}

} // namespace quarn::test
