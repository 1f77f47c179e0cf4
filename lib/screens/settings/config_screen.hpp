#pragma once
// ConfigScreen: the settings screen. Side navigation beside a panel on wide
// windows (900 px and wider), a home list with section pages on narrow
// ones. It draws ConfigScreenState and forwards input to it; the sections
// are built in the settings_*_section files and by the slots other areas
// fill.
//
// The screen is a frame (headers, side navigation, the page's scroller)
// holding pieces (lib/screens/settings/logic/settings_parts.hpp), each in a
// box of its own. Changes are coalesced into one refresh per idle, and only
// while the tab is visible (the poll tick refreshes only while this page is
// on top). A refresh lays the frame out again only when its shape changed;
// otherwise each piece draws its live texts in place and is built again
// only when its own structure changed, never under a pressed pointer
// button, and, for a change the person did not make, not while the keyboard
// focus is in it (for a short while at most, after which the focus goes
// back to the same control). Values, texts, counts and whether a control
// shows never wait. So widgets, their focus, a press in progress and
// the lists that follow the store by themselves survive store
// notifications. The text fields live as long as the screen and are moved
// into each new build; the scroll position of a page survives a new frame.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/app_shell.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/logic/settings_parts.hpp"
#include "lib/screens/settings/settings_slots.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/focus_keeper.hpp"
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
  // Made the first time a page shows them: most pages have neither.
  QuarnTextField& nameField();
  QuarnTextField& customNodeField();
  // The width the layout is chosen by: the window's.
  int windowWidth() const;
  // Layouts of the frame so far.
  int buildCount() const { return builds_; }
  // Refreshes that found the frame standing.
  int inPlaceCount() const { return inPlace_; }
  // Pieces built again inside a standing frame.
  int partBuildCount() const { return partBuilds_; }

  // ConfigScreenHost
  void rebuild() override;
  void answered() override;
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
  // One piece on screen: the box it stands in and the structure it was
  // built from (nothing until it is built).
  struct PartSlot {
    SettingsPart part;
    Gtk::Box* holder = nullptr;
    std::optional<std::string> structure;
  };
  // True once the screen is in a window, whose width chooses the layout.
  bool placed() const;
  Gtk::Widget* build();
  Gtk::Widget* topHeader();
  Gtk::Box* holder(SettingsPart part);
  void buildPart(PartSlot& slot);
  std::vector<Gtk::Widget*> partItems(SettingsPart part);
  void applyLive(PartSlot& slot, const SettingsPartInputs& inputs);
  // What a scheduled rebuild does: the frame laid out again when its shape
  // changed, else the pieces follow their inputs.
  void rebuildNow();
  void refreshParts();
  // True when a pointer button is held now.
  bool pointerDown() const;
  bool focusWithin(const Gtk::Widget& widget) const;
  // Back on the control of its key after a build (the kit's one rule),
  // unless the focus is already inside.
  void restoreFocus(Gtk::Widget& within, const std::optional<FocusSpot>& spot);
  // A piece that had to wait is looked at again once the pointer is up or
  // the focus has moved.
  void waitForPointer();
  void watchFocus(bool on);
  // A structural change that waits for the focus waits a short while at
  // most (kSettingsFocusWaitMs).
  void waitForFocus(bool waiting);
  Gtk::Widget* sideNav();
  std::vector<Gtk::Widget*> homeProfile();
  std::vector<Gtk::Widget*> homeLinks();
  Gtk::Widget* panelContent(bool wide);
  KitLabel* footerText();
  Gtk::Widget* scrollingList(const std::vector<SettingsPart>& parts, const std::string& pageKey);
  void detachFields(const Gtk::Widget* within);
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
  int partBuilds_ = 0;
  // The frame on screen: its shape, its tree and its pieces.
  std::optional<SettingsShape> builtShape_;
  Gtk::Widget* builtTree_ = nullptr;
  std::vector<PartSlot> parts_;
  // A change asked for while the person's own input was being handled.
  bool byPerson_ = false;
  Timer pointerRetry_;
  Timer focusDeadline_;
  bool focusWaitOver_ = false;
  sigc::connection focusWatch_;
  // Kept across frames: the scroll position of the page last shown.
  std::string pageKey_;
  double scrollValue_ = 0;
  LifeToken life_;
};

} // namespace quarn
