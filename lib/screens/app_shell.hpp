#pragma once
// AppShell: the main view once the back end runs and setup is complete. Five
// tabs (Chats, Map, People, Pages, Settings) whose screens are built on
// first selection and kept; a navigation rail at 900 px and wider, a bottom
// bar below; the connection and start-up announce banners; the SOS overlay
// while SOS is active; notification taps and "open chat" requests routed to
// the conversations screen; once per shell the feature introduction or the
// update notice, and the first-time share prompt.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/logic/shell_logic.hpp"
#include "lib/services/package_info.hpp"
#include "lib/services/update_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/keys.hpp"
#include "quarn_engine/lifecycle.hpp"

namespace quarn {

class Navigator;
class SosArmedOverlay;
class ShellFrame;
class NavItem;

// The guided tour's hold on the shell; the tour owns it and it outlives the
// shell it is given to.
struct AppShellTourHooks {
  ValueNotifier<int> tab{0};        // the tab the shell must show
  std::array<KeyRef, kShellTabCount> navKeys; // key i on navigation item i
  KeyRef mapKey;                    // handed to the map screen
};

// What the shell asks of the conversations screen.
class ConversationsControl {
public:
  virtual ~ConversationsControl() = default;
  virtual void selectPeer(const std::string& peerHash) = 0;
  virtual void selectGroup(const std::string& groupId) = 0;
  virtual void closeThread() = 0;
};

// A tab screen with steps of its own to undo: the back keys ask the
// selected tab first.
class TabBackHandler {
public:
  virtual ~TabBackHandler() = default;
  // True when the screen took the back action.
  virtual bool handleTabBack() = 0;
};

// The shell's hold on the conversations screen: the screen attaches itself
// when it is created; current() is nothing once that widget is gone.
class ConversationsKey {
public:
  void attach(ConversationsControl& control, Gtk::Widget& screen);
  ConversationsControl* current() const;

private:
  ConversationsControl* control_ = nullptr;
  WeakLife life_;
};

using OpenChat = std::function<void(const std::string& peerHash)>;

// The screens and offers of the shell; each builder makes a new widget. The
// defaults are plain pages for the tab screens that are not built yet, and
// nothing for the banner and offers that are not built yet (an offer that
// has no dialog is not made and not recorded).
struct ShellScreens {
  std::function<Gtk::Widget*(QuarnProvider&, ConversationsKey&, std::function<void(bool)> onThreadOpenChanged)> comms;
  std::function<Gtk::Widget*(QuarnProvider&, std::optional<KeyRef> mapKey)> map;
  std::function<Gtk::Widget*(QuarnProvider&, OpenChat openChat)> people;
  std::function<Gtk::Widget*(QuarnProvider&, OpenChat openChat)> pages;
  std::function<Gtk::Widget*(QuarnProvider&)> settings;
  std::function<Gtk::Widget*(QuarnProvider&)> announceBanner;
  // true: "Get the update"; false: "Not now"; nothing: dismissed.
  std::function<Task<std::optional<bool>>(Gtk::Widget& context, std::string runningVersion, UpdateInfo update)>
      updateDialog;
  // true: "Explore contact books"; false: "Done"; nothing: dismissed.
  std::function<Task<std::optional<bool>>(Gtk::Widget& context)> whatsNewDialog;
  std::function<Task<void>(Gtk::Widget& context, std::optional<std::string> identityHash, const Org* network,
                           QuarnProvider& store)>
      shareSheet;
};
ShellScreens defaultShellScreens();

// Unset members use the process-wide ones.
struct AppShellEnv {
  engine::AppLifecycle* lifecycle = nullptr;
  Preferences* preferences = nullptr;
  std::function<Task<std::optional<UpdateInfo>>(std::int64_t runningBuild)> checkForUpdate;
  std::function<void(std::int64_t build)> dismissUpdate;
  std::function<Completer<bool>(Gtk::Widget& context, const std::string& link)> openDownload;
  std::optional<PackageInfo> package;
  std::optional<ShellScreens> screens;
};

class AppShell : public Gtk::Overlay {
public:
  // `hooks`: the tour's, or nullptr outside the tour.
  AppShell(QuarnProvider& store, AppShellTourHooks* hooks, bool showWhatsNew, AppShellEnv env = {});
  ~AppShell() override;

  int tab() const { return tab_; }
  bool threadOpen() const { return threadOpen_; }
  bool appVisible() const { return appVisible_; }
  ValueNotifier<bool>& tabOnScreen(int index) { return *onScreen_[static_cast<std::size_t>(index)]; }
  // The screen of a tab; nullptr until the tab was first selected.
  Gtk::Widget* tabScreen(int index) const { return screens_[static_cast<std::size_t>(index)]; }
  ConversationsKey& conversationsKey() { return conversations_; }
  // The layout of the width the shell was given last.
  ShellLayout layout() const;
  // The navigation item of a tab in the rail or the bottom bar.
  Gtk::Widget* navItem(int index, bool rail) const;

  // The back action (Escape, Alt+Left): true when it closed a conversation.
  bool handleBack();
  // A navigation item was tapped.
  void goTab(int index);
  // Shows the direct conversation with a peer.
  void openChat(const std::string& peerHash);
  // A notification was tapped.
  void routeNotification(const std::string& payload);

  // The bottom bar's height for a text scale.
  static double bottomNavigationHeight(double textScale) { return quarn::bottomNavigationHeight(textScale); }

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  void selectTab(int index);
  void syncTabVisibility();
  void ensureTab(int index);
  void refresh();
  void refreshBanner();
  void refreshNav();
  void refreshSos();
  void onThreadOpenChanged(bool open);
  void onWindowEvent(engine::WindowEvent event);
  void onLayoutChanged(const ShellLayout& layout);
  void attachTourKeys();
  bool offerGate() const;
  void afterFirstFrame();
  bool onKeyPress(GdkEventKey* event);

  static Task<void> maybeShowUpdateNotice(AppShell* self, WeakLife life);
  static Task<void> maybeShowWhatsNew(AppShell* self, WeakLife life);
  static Task<void> maybeShowSharePrompt(AppShell* self, WeakLife life);

  QuarnProvider& store_;
  AppShellTourHooks* hooks_;
  const bool showWhatsNew_;
  AppShellEnv env_;
  ShellScreens screenBuilders_;
  Preferences& prefs_;

  int tab_ = 0;
  bool threadOpen_ = false;
  bool appVisible_ = true;
  std::optional<AppLifecycleState> lifecycle_;
  std::array<std::unique_ptr<ValueNotifier<bool>>, kShellTabCount> onScreen_;
  std::array<Gtk::Widget*, kShellTabCount> screens_{};
  std::array<Gtk::Box*, kShellTabCount> slots_{};
  ConversationsKey conversations_;
  NotificationService* notifications_ = nullptr;
  bool whatsNewScheduled_ = false;
  bool updateScheduled_ = false;
  bool shareScheduled_ = false;

  ShellFrame* frame_ = nullptr;
  Gtk::Stack* stack_ = nullptr;
  Gtk::Box* bannerSlot_ = nullptr;
  Gtk::Widget* announceBanner_ = nullptr;
  Gtk::Widget* connectionBanner_ = nullptr;
  std::optional<ConnectionBannerContent> connectionContent_;
  std::array<NavItem*, kShellTabCount> railItems_{};
  std::array<NavItem*, kShellTabCount> barItems_{};
  SosArmedOverlay* sos_ = nullptr;

  engine::Connection lifecycleSub_;
  Subscription storeSub_;
  Subscription tourSub_;
  Subscription routesSub_;
  Navigator* routesOf_ = nullptr;
  sigc::connection keyConnection_;
  LifeToken life_;
};

} // namespace quarn
