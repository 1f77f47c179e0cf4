#pragma once
// ConfigScreen: the settings screen. Side navigation beside a panel on wide
// windows (900 px and wider), a home list with section pages on narrow
// ones. It draws ConfigScreenState and forwards input to it; the sections
// are built in the settings_*_section files and by the slots other areas
// fill.
//
// Rebuilds are coalesced into one per idle and happen only while the tab is
// visible; the poll tick rebuilds only while this page is on top. A panel
// that keeps itself current (a live part: the interface list and page) is
// refreshed where it stands while the screen's shape holds, and the tree
// around it is not built again. The text fields live as long as the screen
// and are moved into each new build, so a rebuild never takes the focus or
// the typed text away, and the scroll position of a page is kept across
// rebuilds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/app_shell.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/settings_slots.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {

class QuarnProvider;
class KitLabel;
class RebuildGate;

struct ConfigScreenOptions {
  bool startOnNetwork = false;
  // Given when the screen is a pushed page: its headers go back through it.
  std::function<void()> onBack{};
  std::optional<SettingsSlots> slots{}; // unset: defaultSettingsSlots()
  Clock* clock = nullptr;              // unset: Clock::system()
};

class ConfigScreen : public Gtk::Box, public ConfigScreenHost, public TabBackHandler {
public:
  explicit ConfigScreen(QuarnProvider& store, ConfigScreenOptions options = {});
  ~ConfigScreen() override;

  ConfigScreenState& state() { return *state_; }
  QuarnProvider& store() { return store_; }
  const SettingsSlots& slots() const { return slots_; }
  QuarnTextField& nameField() { return *nameField_; }
  QuarnTextField& customNodeField() { return *customNodeField_; }
  // The width the layout is chosen by: the window's.
  int windowWidth() const;
  // Builds of the content so far.
  int buildCount() const { return builds_; }
  // Refreshes of a live panel where it stands, in place of a build.
  int inPlaceCount() const { return inPlace_; }

  // ConfigScreenHost
  void rebuild() override;
  void snack(SnackBarData data) override;
  Task<std::optional<bool>> confirm(std::string confirmLabel, std::string message, std::string title,
                                    bool destructive, std::string cancelLabel) override;
  void afterFrame(std::function<void()> fn) override;

  // The back keys: true when the screen undid a step of its own.
  bool handleTabBack() override;
  // A header's back button.
  void goBack();
  // Opens a page that a slot builds over the screen.
  void pushSlotPage(const SettingsSlot& slot);
  void copyText(std::string text, std::string message);
  void showInstallVendorCertDialog();

protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  Gtk::Widget* build();
  Gtk::Widget* topHeader();
  Gtk::Widget* bannerSlot();
  void fillBanner();
  bool refreshInPlace();
  // What a scheduled rebuild does: the live panel refreshed where it
  // stands, or a new build.
  void rebuildNow();
  Gtk::Widget* sideNav();
  Gtk::Widget* settingsHome();
  Gtk::Widget* panelContent(bool wide);
  KitLabel* footerText();
  Gtk::Widget* scrollingList(std::vector<Gtk::Widget*> items, const std::string& pageKey);
  std::vector<Gtk::Widget*> sectionItems();
  void detachFields();
  void restoreAfterBuild();
  void onStatusPoll();
  static Task<void> showVendorDialog(ConfigScreen* self, WeakLife life);

  QuarnProvider& store_;
  ConfigScreenOptions options_;
  SettingsSlots slots_;
  std::unique_ptr<QuarnTextField> nameField_;
  std::unique_ptr<QuarnTextField> customNodeField_;
  std::unique_ptr<ConfigScreenState> state_;
  RebuildGate* gate_ = nullptr;
  Subscription pollSub_;
  // At GDK's redraw priority, ahead of the default idle work.
  IdleOnce idle_{"settings rebuild", Glib::PRIORITY_HIGH_IDLE + 20, [this] { rebuildNow(); }};
  std::optional<bool> builtWide_;
  int builds_ = 0;
  int inPlace_ = 0;
  // The last build: its shape, its tree, and the parts refreshed in place
  // while that tree stands.
  std::optional<SettingsShape> builtShape_;
  Gtk::Widget* builtTree_ = nullptr;
  LiveSettingsPart* live_ = nullptr;
  Gtk::Box* banner_ = nullptr;
  KitLabel* footer_ = nullptr;
  // Kept across builds: the scroll position of the page last shown, and
  // the field that had the focus.
  std::string pageKey_;
  double scrollValue_ = 0;
  QuarnTextField* focusedField_ = nullptr;
  int focusedCursor_ = 0;
  LifeToken life_;
};

} // namespace quarn
