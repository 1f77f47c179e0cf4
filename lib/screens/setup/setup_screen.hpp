#pragma once
// SetupScreen: the first-run setup. The flow (lib/screens/setup/logic/
// setup_flow.hpp) decides; this view draws the desktop chrome from 900 px
// (status strip, title bar, rail, centre card over the background halo:
// setup_chrome.hpp) or the onboarding page below, the waiting page of a
// restore asked for in the preview, and the step bodies (setup_steps.hpp).
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_router.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/setup/logic/setup_flow.hpp"
#include "lib/services/permission_facility.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

class OnboardingPage;
class SetupProgressBar;

// The width from which the desktop chrome is drawn.
inline constexpr int kSetupDesktopWidth = 900;

struct SetupScreenDeps {
  Preferences* preferences = nullptr;      // unset: the store's
  PermissionFacility* permissions = nullptr; // unset: the desktop's
  engine::AppLifecycle* lifecycle = nullptr; // unset: the platform's
  AppShellEnv tourShell{};                   // the shell the guided tour walks
};

class SetupScreen : public Gtk::Overlay, private setup::SetupFlowHost {
public:
  SetupScreen(QuarnProvider& store, SetupScreenArgs args, SetupScreenDeps deps = {});
  ~SetupScreen() override;

  setup::SetupFlow& flow() { return *flow_; }
  QuarnProvider& store() { return store_; }
  bool desktopLayout() const { return desktop_; }
  // Redraws what the flow shows now (the idle rebuild, at once).
  void refreshNow();

protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;
  void on_unmap() override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  // SetupFlowHost
  void rebuild() override;
  void snack(std::string text, int ms) override;
  void markWhatsNewSeen() override;
  Task<bool> setStrictMode(bool enabled) override;
  Task<bool> completeSetup(std::string avatarColor, std::string displayName, std::string role) override;
  std::optional<std::string> setupError() override;
  void handOver(std::optional<std::string> notice) override;
  bool connected() override;
  bool hasIdentity() override;
  Task<std::optional<setup::RestoredBackup>> openImportPage(setup::RestoreSendFn send, bool deviceHasIdentity) override;
  Task<Json> sendRequest(std::string name, Json payload) override;
  void markRestoreStatusUnknown() override;
  RestoreSettlement restoreSettlement() override;
  Task<void> showKeyNotice(std::string sentence) override;

  enum class Mode { none, waiting, tour, desktop, mobile };
  Mode wantedMode() const;
  void buildMode(Mode mode);
  void refreshParts();
  void swapBody();
  Gtk::Widget* buildDesktop();
  Gtk::Widget* buildMobile();
  Gtk::Widget* buildWaiting();
  Gtk::Widget* buildTour();
  void fillRail();
  void buildRail(const std::vector<setup::StepDef>& steps, int current);
  void fillFooter();
  void buildFooter(bool busy, bool blocked);
  void fillStatus();
  void fillNotice();
  void takeFocus();
  bool keyPressed(GdkEventKey* event);
  bool holdsNoControl(Gtk::Widget* focus) const;

  QuarnProvider& store_;
  SetupScreenArgs args_;
  AppShellEnv tourShell_;
  Preferences& prefs_;
  std::unique_ptr<setup::SetupFlow> flow_;
  bool desktop_ = true;
  Mode mode_ = Mode::none;
  std::string bodyKey_;
  Gtk::Widget* content_ = nullptr;
  KitCanvas* halo_ = nullptr;
  Gtk::Box* railSlot_ = nullptr;
  Gtk::Box* footerSlot_ = nullptr;
  Gtk::Box* noticeSlot_ = nullptr; // the network activation's notice, always in view
  Gtk::Box* statusSlot_ = nullptr;
  SetupProgressBar* progress_ = nullptr;
  Gtk::Stack* bodyStack_ = nullptr;
  Gtk::Box* bodySlot_ = nullptr; // the mobile page's
  OnboardingPage* page_ = nullptr;
  std::function<void()> refreshBody_;
  Subscription storeSub_;
  engine::Connection lifecycleSub_;
  std::optional<AppLifecycleState> lifecycle_;
  sigc::connection idle_, clock_, firstFrame_, windowKeys_;
  int bodySerial_ = 0;
  // What the footer, the rail and the progress bar show now: they are made
  // again only when that changes, so a press or the focus on them survives
  // the clock's tick and the store's notifications.
  std::string footerShown_;
  std::string railShown_;
  Gtk::Label* clockLabel_ = nullptr;
  LifeToken life_;
};

} // namespace quarn
