// The accessibility audit: every screen the shell reaches, each settings
// section and page, and the kit gallery with each pop-up it opens, in both
// themes, read the way a screen reader reads them (the ATK tree of the
// process). A control without a name, an icon glyph read out as a name, a
// keyed control that tools outside the process cannot find by its key, or a
// switch that does not say whether it is on, fails the audit.
#include <atk/atk.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/gallery/kit_gallery.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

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
        if (gtk_widget_get_name(child) == *s.name && isInteractiveWidget(child)) {
          *s.found = true;
        } else if (controlNamed(child, *s.name)) {
          *s.found = true;
        }
      },
      &search);
  return found;
}

class Audit {
public:
  explicit Audit(std::string screen) : screen_(std::move(screen)) {}

  void walk(AtkObject* o, const std::string& path) {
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
    const std::string widgetName = widget ? gtk_widget_get_name(widget) : "";
    const bool named = widget && widgetName != G_OBJECT_TYPE_NAME(widget);
    const std::string here = path + "/" + atk_role_get_name(role) + (named ? "[" + widgetName + "]" : "") +
                             (name.empty() ? "" : "\"" + name + "\"");

    const bool actionable = ATK_IS_ACTION(o) && atk_action_get_n_actions(ATK_ACTION(o)) > 0;
    // A frame, a scroll pane or a viewport takes the focus only to pass it
    // on or to scroll: a container, not a control that needs a name.
    const bool container = role == ATK_ROLE_FRAME || role == ATK_ROLE_SCROLL_PANE || role == ATK_ROLE_VIEWPORT;
    const bool interactive =
        !container && (controlRole(role) || actionable || hasState(states, ATK_STATE_FOCUSABLE));
    if (interactive && name.empty()) fail(here, "a control without a name");
    if (containsPrivateUse(name) || containsPrivateUse(description)) fail(here, "an icon glyph read as text");

    if (named && !startsWith(widgetName, "quarn_") && (interactive || givenKey(widgetName))) {
      const char* id = atk_object_get_accessible_id(o);
      // A list's row may go by its control's key, which the control carries.
      const bool carriedInside = !interactive && controlNamed(widget, widgetName);
      if ((!id || widgetName != id) && !carriedInside) fail(here, "a keyed widget without its key as accessible id");
    }

    const bool drawnSwitch = widget && (dynamic_cast<QuarnSwitch*>(Glib::wrap(widget)) ||
                                        dynamic_cast<QuarnSwitchRow*>(Glib::wrap(widget)));
    const bool isSwitch = role == ATK_ROLE_TOGGLE_BUTTON || role == ATK_ROLE_CHECK_BOX ||
                          (widget && (GTK_IS_SWITCH(widget) || GTK_IS_TOGGLE_BUTTON(widget))) || drawnSwitch;
    // The toolkit's own switch says only "checked" (while it is on), which
    // screen readers read with its role; the kit's switches say "checkable".
    if (widget && GTK_IS_SWITCH(widget)) {
      if (hasState(states, ATK_STATE_CHECKED) != gtk_switch_get_active(GTK_SWITCH(widget))) {
        fail(here, "a switch reporting the other value");
      }
    } else if (isSwitch && !hasState(states, ATK_STATE_CHECKABLE)) {
      fail(here, "a switch without a checked state");
    }
    if (auto* sw = widget ? dynamic_cast<QuarnSwitch*>(Glib::wrap(widget)) : nullptr) {
      if (hasState(states, ATK_STATE_CHECKED) != sw->value()) fail(here, "a switch reporting the other value");
    }
    g_object_unref(states);

    const int n = atk_object_get_n_accessible_children(o);
    for (int i = 0; i < n; ++i) {
      if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
        walk(child, here);
        g_object_unref(child);
      }
    }
  }

  const std::vector<std::string>& problems() const { return problems_; }
  int objects() const { return objects_; }

private:
  void fail(const std::string& where, const std::string& what) {
    if (seen_.insert(where + what).second) problems_.push_back(screen_ + ": " + what + ": " + where);
  }

  std::string screen_;
  std::vector<std::string> problems_;
  std::set<std::string> seen_;
  int objects_ = 0;
};

class AccessAudit : public ShellGuiTest {
protected:
  Gtk::Window* galleryWindow = nullptr;
  Navigator* galleryNav = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    makeStore();
    ASSERT_TRUE(waitConnected());
  }

  void settle(int ms = 150) {
    pump(ms);
    runUntil([&] { return store->ws().pendingRequestCount() == 0; }, 3000);
    pump(80);
  }

  // Audits a window as it stands and saves its picture.
  void audit(Gtk::Window& w, const std::string& screen, std::vector<std::string>& problems) {
    screenshot(w, "audit_" + screen);
    Audit a(screen);
    a.walk(gtk_widget_get_accessible(GTK_WIDGET(w.gobj())), "");
    EXPECT_GT(a.objects(), 10) << screen << ": the tree was not reached";
    problems.insert(problems.end(), a.problems().begin(), a.problems().end());
  }

  void tapNamed(Gtk::Window& w, const std::string& key) {
    Gtk::Widget* target = findByName(w, key);
    ASSERT_NE(target, nullptr) << key;
    ASSERT_TRUE(target->get_mapped()) << key;
    click(*target);
    settle();
  }

  void closeTopPopup(Navigator& n) {
    if (!n.hasPopup()) return;
    pressKey(*dynamic_cast<Gtk::Window*>(n.get_toplevel()), GDK_KEY_Escape);
    runUntil([&] { return !n.hasPopup(); }, 3000);
    pump(200);
  }
};

TEST_F(AccessAudit, EveryScreenNamesItsControlsAndSaysTheirState) {
  AppShellEnv env;
  env.lifecycle = &lifecycle;
  env.preferences = &prefs;
  env.screens = quietShellScreens();
  showShell(1280, 720, false, std::move(env));
  settle(300);

  galleryWindow = &makeWindow(1280, 720);
  galleryNav = Gtk::make_managed<Navigator>();
  galleryNav->pushPage(Gtk::make_managed<KitGalleryPage>());
  galleryWindow->add(*galleryNav);
  galleryWindow->show_all();
  pump(150);

  struct Screen {
    std::string name;
    std::function<void()> open;                      // brings it up
    std::function<void()> close = [] {};             // takes it away again
    bool inGallery = false; // in the gallery's window, not the shell's
  };
  std::vector<Screen> screens;
  for (int i = 0; i < kShellTabCount; ++i) {
    screens.push_back({"tab_" + std::string(navDestinations()[static_cast<std::size_t>(i)].label),
                       [this, i] { tapNamed(*window, "nav_rail_item_" + std::to_string(i)); }});
  }
  // The settings sections and the pages its side navigation opens.
  const int settingsTab = kShellTabCount - 1;
  screens.push_back({"settings", [this, settingsTab] {
                       tapNamed(*window, "nav_rail_item_" + std::to_string(settingsTab));
                     }});
  for (const char* section : {"appearance", "connections", "interfaces", "network", "security", "identity",
                              "support"}) {
    screens.push_back({std::string("settings_") + section,
                       [this, section] { tapNamed(*window, std::string("settings_nav_") + section); }});
  }
  for (const char* page : {"networks", "permissions"}) {
    screens.push_back({std::string("settings_page_") + page,
                       [this, page] { tapNamed(*window, std::string("settings_nav_") + page); },
                       [this] {
                         if (nav->depth() > 1) nav->requestBack(*nav->topPage());
                         settle();
                       }});
  }
  screens.push_back({"kit_gallery", [] {}, [] {}, true});
  for (const char* popup : {"dialog", "sheet", "more"}) {
    screens.push_back({std::string("kit_gallery_") + popup,
                       [this, popup] {
                         tapNamed(*galleryWindow, std::string("kit_gallery_") + popup);
                         runUntil([&] { return galleryNav->hasPopup(); }, 3000);
                         pump(300);
                       },
                       [this] { closeTopPopup(*galleryNav); }, true});
  }

  std::vector<std::string> problems;
  for (Brightness theme : {Brightness::light, Brightness::dark}) {
    ThemeHost::instance()->setMode(theme);
    settle();
    for (const Screen& s : screens) {
      // The two windows stand in the same place: the one audited is on top,
      // so that the pointer reaches it.
      (s.inGallery ? galleryWindow : window)->get_window()->raise();
      pump(20);
      s.open();
      if (HasFatalFailure()) return;
      audit(s.inGallery ? *galleryWindow : *window, s.name + "_" + themeName(theme), problems);
      s.close();
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

} // namespace
} // namespace quarn::test
