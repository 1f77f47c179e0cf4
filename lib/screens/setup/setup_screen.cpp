/*
 * Shows first-run setup as an overlay whose content takes one of four forms: a waiting page for a
 * restore, the tour, the desktop layout or the mobile page. The flow holds the state; changes in
 * the store or the width ask for a rebuild, which runs once from the idle loop. refreshNow then
 * picks the form, buildMode makes it if needed, and refreshParts fills the body, notice and footer
 * through slot pointers that are null in forms without them. The screen is also the flow's host
 * and passes its requests on to the store, the navigator and dialogs.
 */
#include "lib/screens/setup/setup_screen.hpp"

#include "lib/screens/setup/onboarding_tour.hpp"
#include "lib/screens/setup/setup_chrome.hpp"

#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/setup/setup_steps.hpp"
#include "lib/screens/settings/import_backup.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/whats_new_service.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/onboarding.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

constexpr int kClockSeconds = 30;

void clear(Gtk::Box& box) {
  replaceContent(box);
}

} // namespace

// Preferences come from the deps first, then from the args, then from the shared ones. The flow
// must exist before the first refreshNow, which asks it for the mode and the step.
SetupScreen::SetupScreen(QuarnProvider& store, SetupScreenArgs args, SetupScreenDeps deps)
    : store_(store), args_(std::move(args)), tourShell_(std::move(deps.tourShell)), prefs_(deps.preferences     ? *deps.preferences
             : args_.preferences ? *args_.preferences
                                 : sharedPreferences()) {
  setKey(*this, args_.key.empty() ? "setup" : args_.key);
  get_style_context()->add_class("quarn-page");
  // Callbacks that capture this also hold this weak token and check it first, as they may still be
  // called once the screen is going away.
  const WeakLife life = life_.weak();

  // The life cycle: a return to the foreground re-checks the permissions.
  engine::AppLifecycle* lifecycle = deps.lifecycle ? deps.lifecycle : platform::lifecycle();
  if (lifecycle) {
    lifecycleSub_ = lifecycle->onWindowEvent([this, life](engine::WindowEvent e) {
      if (!life.alive()) return;
      // One window event can stand for several states, taken in order. An unset state counts as
      // resumed, so a first "resumed" with nothing before it does not trigger a re-check; another
      // state followed by "resumed" triggers one.
      for (AppLifecycleState s : lifecycleStatesFor(lifecycle_.value_or(AppLifecycleState::resumed), e)) {
        const bool wasResumed = lifecycle_.value_or(AppLifecycleState::resumed) == AppLifecycleState::resumed;
        lifecycle_ = s;
        if (s == AppLifecycleState::resumed && !wasResumed) flow_->onResumed();
      }
    });
  }
  setup::SetupFlowHost& host = *this;
  flow_ = std::make_unique<setup::SetupFlow>(
      args_.phase == SetupPhase::preview, args_.initialStep, args_.onGateReached, host, prefs_,
      deps.permissions ? *deps.permissions : PermissionFacility::desktop(), store_.displayName(), store_.avatarColor());
  // The flow hears of the change before the rebuild is queued, so the refresh draws the state that
  // results from it.
  storeSub_ = store_.addListener([this, life] {
    if (!life.alive()) return;
    flow_->onRestoreConnection();
    flow_->onLinkChanged();
    rebuild();
  });

  // The halo is the overlay's main child, so the content added later with add_overlay lies above
  // it. It stays for the life of the screen and is hidden outside the desktop layout.
  halo_ = Gtk::make_managed<KitCanvas>(1, 1, paintSetupHalo);
  halo_->set_hexpand(true);
  halo_->set_vexpand(true);
  setKey(*halo_, "setup_halo");
  add(*halo_);

  // Runs once from the main loop, after the constructor has returned, and not while the screen is
  // still being put together.
  firstFrame_ = Glib::signal_idle().connect([this, life] {
    if (life.alive()) flow_->resumeRequestedRestore();
    return false;
  });
  // The tick moves the clock alone: a whole refresh every second made the
  // step's buttons and fields anew under the person's pointer.
  clock_ = Glib::signal_timeout().connect_seconds(
      [this, life] {
        if (life.alive() && clockLabel_) fillStatus();
        return true;
      },
      kClockSeconds);
  // The first content follows the initial value of desktop_; the first size allocation asks for
  // the other layout if the width calls for it.
  refreshNow();
}

// The life token goes first, so a callback still on its way finds the screen dead. The flow goes
// last but before the members are destroyed, since it holds a reference to this screen as its
// host.
SetupScreen::~SetupScreen() {
  life_.kill();
  idle_.disconnect();
  clock_.disconnect();
  firstFrame_.disconnect();
  lifecycleSub_.disconnect();
  windowKeys_.disconnect();
  flow_.reset();
}

// ---------------------------------------------------------------- layout

void SetupScreen::on_map() {
  Gtk::Overlay::on_map();
  // Keys reach this screen from its focused control (on_key_press_event).
  // When no control has the focus the window hears them: before its own
  // handling, which would take Enter for a default nobody set.
  windowKeys_.disconnect();
  // The handler captures this window, so it is connected anew at each mapping and dropped on
  // unmapping; the screen may be in another window the next time.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    windowKeys_ = window->signal_key_press_event().connect(
        [this, window](GdkEventKey* event) { return holdsNoControl(window->get_focus()) && keyPressed(event); },
        false);
  }
  takeFocus();
}

void SetupScreen::on_unmap() {
  windowKeys_.disconnect();
  Gtk::Overlay::on_unmap();
}

// A layout change is queued and not made here, because children must not be replaced in the middle
// of an allocation. Resizing without crossing kSetupDesktopWidth changes nothing; a width equal to
// it counts as desktop.
void SetupScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Overlay::on_size_allocate(allocation);
  const bool desktop = allocation.get_width() >= kSetupDesktopWidth;
  if (desktop != desktop_) {
    desktop_ = desktop;
    rebuild();
  }
}

// The focused control gets the key first. Enter on a focused button therefore presses that button
// and does not also move the flow on.
bool SetupScreen::on_key_press_event(GdkEventKey* event) {
  return Gtk::Overlay::on_key_press_event(event) || keyPressed(event);
}

// Enter goes on (or says why not), Escape and Alt+Left go back on the
// onboarding page: what no control of the step took for itself.
bool SetupScreen::keyPressed(GdkEventKey* event) {
  if (!get_mapped()) return false;
  // While another page lies over this one, keys are left to that page.
  if (Navigator* nav = Navigator::maybeOf(*this); nav && !nav->isCurrent(*this)) return false;
  // Back keys work on the mobile page alone, and just on steps that have a way back; otherwise the
  // key goes on to other handlers.
  if (isBackKey(*event) && mode_ == Mode::mobile && flow_->canBack()) {
    flow_->backFromFooter();
    return true;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    if (mode_ != Mode::desktop && mode_ != Mode::mobile) return false;
    // The network step has no primary button in its footer, as its choices are in the body, so
    // Enter has no single way on there.
    if (flow_->stepKey() == "network") return false;
    if (flow_->canAdvance()) {
      flow_->next();
    } else {
      flow_->showBlockedReason();
    }
    return true;
  }
  return false;
}

// The program's view, which this screen stands in, takes the focus itself
// when the window opens: that is no control of a dialog or of another page,
// and the keys said to it are this screen's.
bool SetupScreen::holdsNoControl(Gtk::Widget* focus) const {
  // The last test asks whether the focus is a container around this screen, not a control inside
  // it. No focus at all counts too, so callers may use the pointer without a null check once this
  // returns false.
  return !focus || focus == this || is_ancestor(*focus);
}

// The order matters: a requested restore hides everything else, then the tour takes the whole
// screen, and the width decides just between the two remaining layouts.
SetupScreen::Mode SetupScreen::wantedMode() const {
  if (flow_->restoreRequested()) return Mode::waiting;
  if (flow_->stepKey() == "tour") return Mode::tour;
  return desktop_ ? Mode::desktop : Mode::mobile;
}

// Joins requests: ten store changes before the loop is idle give one refresh, since idle_ stays
// connected until it has run.
void SetupScreen::rebuild() {
  if (idle_.connected()) return;
  const WeakLife life = life_.weak();
  idle_ = Glib::signal_idle().connect([this, life] {
    if (life.alive()) refreshNow();
    return false;
  });
}

void SetupScreen::refreshNow() {
  // Drops a refresh still waiting when this one was called directly. Disconnecting before the work
  // also lets a rebuild() made during the refresh queue a new one, where the check in rebuild()
  // would otherwise swallow it.
  idle_.disconnect();
  const Mode mode = wantedMode();
  // The onboarding page takes its stage and back action when it is made.
  if (mode != mode_ || (mode == Mode::mobile && bodyKey_ != flow_->stepKey())) {
    // On mobile a new step remakes the whole page. On the desktop the frame stays and swapBody
    // changes the body alone, so that the old and new steps can crossfade.
    buildMode(mode);
  } else {
    refreshParts();
  }
}

// Replaces the content whole. Deleting content_ takes its managed children along, so the pointers
// into it are cleared before anything can use them, and the new builder sets those its layout has.
void SetupScreen::buildMode(Mode mode) {
  if (content_) {
    delete content_;
    content_ = nullptr;
  }
  mode_ = mode;
  railSlot_ = footerSlot_ = statusSlot_ = bodySlot_ = noticeSlot_ = nullptr;
  progress_ = nullptr;
  // The new slots are empty, so the remembered footer and rail texts must go too; an equal text
  // would make the fill methods return early and leave the slots blank.
  footerShown_.clear();
  railShown_.clear();
  clockLabel_ = nullptr;
  bodyStack_ = nullptr;
  page_ = nullptr;
  // The old body's refresh goes with its widgets, and the cleared bodyKey_ makes refreshParts
  // treat the step as new and build a body for it.
  refreshBody_ = nullptr;
  bodyKey_.clear();
  halo_->set_visible(mode == Mode::desktop);
  switch (mode) {
  case Mode::waiting: content_ = buildWaiting(); break;
  case Mode::tour: content_ = buildTour(); break;
  case Mode::desktop: content_ = buildDesktop(); break;
  case Mode::mobile: content_ = buildMobile(); break;
  case Mode::none: return;
  }
  add_overlay(*content_);
  content_->show_all();
  refreshParts();
  // refreshParts returns at once in these two modes, so the focus is asked for here.
  if (mode == Mode::waiting || mode == Mode::tour) takeFocus();
}

// Brings the step on screen up to date. A step already shown is refreshed in place and its widgets
// are kept; a new one gets a new body. It needs a finished buildMode, as the desktop branch uses
// progress_ without a check.
void SetupScreen::refreshParts() {
  if (mode_ != Mode::desktop && mode_ != Mode::mobile) return;
  const bool newStep = bodyKey_ != flow_->stepKey();
  if (newStep) {
    swapBody();
  } else if (refreshBody_) {
    refreshBody_();
  }
  fillNotice();
  fillFooter();
  if (page_) page_->setBusy(flow_->busy());
  if (mode_ == Mode::desktop) {
    fillStatus();
    fillRail();
    progress_->setStage(flow_->previewStage());
  }
  // Just a new step moves the focus; a store change on the same step must not pull it away from
  // where the person is typing.
  if (newStep) takeFocus();
}

void SetupScreen::swapBody() {
  bodyKey_ = flow_->stepKey();
  SetupStepBody body = buildSetupStepBody(*this, bodyKey_);
  // A step may come without a refresh function; refreshParts tests for that before it calls it.
  refreshBody_ = body.refresh;
  if (bodyStack_) {
    // The outgoing body stays until the next change, so the crossfade has both.
    Gtk::Widget* visible = bodyStack_->get_visible_child();
    // Keeps the step on show and deletes older ones, so the stack holds two bodies at most once
    // the new one is added. get_children returns a separate list, which makes deleting inside the
    // loop possible.
    for (Gtk::Widget* child : bodyStack_->get_children()) {
      if (child != visible) delete child;
    }
    // A serial number and not the step's key: on going back, the outgoing body may still be in the
    // stack, and child names must differ.
    const std::string name = "body" + std::to_string(++bodySerial_);
    bodyStack_->add(*body.widget, name);
    // Shown before it is chosen, because a GtkStack does not switch to a child that is hidden.
    body.widget->show_all();
    bodyStack_->set_visible_child(name);
  } else if (bodySlot_) {
    clear(*bodySlot_);
    bodySlot_->pack_start(*body.widget, Gtk::PACK_SHRINK);
    body.widget->show_all();
  }
  // A new step starts at its top, wherever the one before was scrolled to.
  if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(body.widget->get_ancestor(GTK_TYPE_SCROLLED_WINDOW))) {
    scroller->get_vadjustment()->set_value(0);
  }
}

// Puts the keyboard on the control the step is about. Outside a window it does nothing; on_map
// calls it again once there is one. It gives up when the focus is in a control outside this
// screen.
void SetupScreen::takeFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // Never from a dialog or another page over this one.
  Gtk::Widget* focus = window->get_focus();
  if (!holdsNoControl(focus) && !focus->is_ancestor(*this)) return;
  if (Navigator* nav = Navigator::maybeOf(*this); nav && !nav->isCurrent(*this)) return;
  // The tour keeps the keyboard to itself, with no control focused.
  if (!content_ || mode_ == Mode::tour) return;
  // A step opens on its field, else on its first choice, else on its way
  // on, so that Enter goes on and Tab reads from there.
  std::vector<const char*> keys;
  if (mode_ == Mode::desktop || mode_ == Mode::mobile) {
    // Keys are tried in order. On the identity step that is the name field, then the primary
    // button, then skip; on the network step the footer makes no primary button, so that lookup
    // finds nothing and skip is next.
    if (bodyKey_ == "identity") keys = {"setup_name_field"};
    if (bodyKey_ == "network") keys = {"setup_network_join", "setup_network_create", "setup_network_personal"};
    keys.push_back("setup_primary");
    keys.push_back("setup_skip");
  }
  for (const char* key : keys) {
    Gtk::Widget* control = findKeyed(*content_, key);
    // A control that is missing, insensitive or cannot take the focus is passed over for the next
    // key.
    if (control && control->get_can_focus() && control->is_sensitive()) {
      control->grab_focus();
      return;
    }
  }
  // The tour and the restore's waiting page: their first control.
  content_->child_focus(Gtk::DIR_TAB_FORWARD);
}


// Remakes the footer just when something it shows has changed, so a store update does not replace
// a button the person is about to press. The string must hold all that buildFooter reads from the
// flow.
void SetupScreen::fillFooter() {
  if (!footerSlot_) return;
  setup::SetupFlow* flow = flow_.get();
  const std::string key = flow->stepKey();
  const bool busy = flow->busy();
  // The hint appears after a blocked attempt and goes as soon as the step can advance, even if
  // blockedShown() is still set.
  const bool blocked = flow->blockedShown() && !flow->canAdvance();
  // Empty parts keep their line break, so the same text in two different places gives two
  // different strings.
  std::string shown = key + '\n' + (busy ? "busy" : "") + '\n' + (blocked ? flow->validationHint() : "") + '\n' +
                      flow->primaryCtaLabel() + '\n' + (flow->canAdvance() ? "go" : "") + '\n' +
                      (flow->canSkip() ? flow->skipLabel() : "") + '\n' + (flow->isPreview() ? "preview" : "");
  if (shown == footerShown_) return;
  footerShown_ = std::move(shown);
  rebuildKeepingFocus(*footerSlot_, [&] { buildFooter(busy, blocked); });
}

// Adds from top to bottom the hint, the primary button, skip and the preview's restore, leaving
// out those that do not apply. The callbacks hold the flow and not the widgets, which the next
// rebuild replaces.
void SetupScreen::buildFooter(bool busy, bool blocked) {
  setup::SetupFlow* flow = flow_.get();
  const std::string key = flow->stepKey();
  clear(*footerSlot_);
  if (blocked) {
    auto* hint = Gtk::make_managed<KitLabel>(flow->validationHint(), monoStyle(11, 600), &QuarnTokens::danger);
    setKey(*hint, "setup_validation_hint");
    footerSlot_->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  if (key != "network") {
    // When the step cannot advance the button gets no press action but keeps onBlocked, so
    // pressing it can still tell the person what is missing.
    auto* next = Gtk::make_managed<OnboardingButton>(OnboardingButtonParams{
        .label = flow->primaryCtaLabel(),
        .onPressed = flow->canAdvance() ? std::function<void()>([flow] { flow->next(); }) : std::function<void()>(),
        .onBlocked = [flow] { flow->showBlockedReason(); },
        .busy = busy,
        .showArrow = key == "support" || flow->isPreview() || key == "identity"});
    setKey(*next, "setup_primary");
    footerSlot_->pack_start(*next, Gtk::PACK_SHRINK);
  }
  const std::string skipLabel = flow->skipLabel();
  if (!skipLabel.empty() && flow->canSkip()) {
    // While the flow is busy, skip stays in its place but has no action.
    auto* skip = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = skipLabel,
        .onPressed = busy ? std::function<void()>() : std::function<void()>([flow] { flow->skipStep(); }),
        .variant = QuarnButtonVariant::ghost,
        .expand = true});
    setKey(*skip, "setup_skip");
    footerSlot_->pack_start(*skip, Gtk::PACK_SHRINK);
  }
  if (flow->isPreview()) {
    // The restore is a coroutine and a press callback cannot await it, so spawn starts it on its
    // own.
    auto* restore = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Restore from a previous device",
        .onPressed = [flow] { spawn(flow->restoreFromWelcome(), "restore from the preview"); },
        .variant = QuarnButtonVariant::ghost,
        .expand = true});
    setKey(*restore, "setup_restore_previous");
    footerSlot_->pack_start(*restore, Gtk::PACK_SHRINK);
  }
  footerSlot_->show_all();
}

// The network activation's notice, under the step on the two steps that
// speak of the network: out of the scrolling part, so that it shows
// wherever the step is scrolled and however tall the step, and a notice
// that comes or goes moves none of the step's rows.
void SetupScreen::fillNotice() {
  if (!noticeSlot_) return;
  const std::string key = flow_->stepKey();
  const bool wanted = key == "network" || key == "support";
  const bool there = !noticeSlot_->get_children().empty();
  // Going from the network step straight to the support step keeps the same banner, as it is
  // wanted on both.
  if (wanted == there) return;
  clear(*noticeSlot_);
  noticeSlot_->hide();
  if (!wanted) return;
  // The banner shows only while there is something to say; the slot with
  // it, so that an empty one takes no room, not even its column's spacing.
  auto* banner = Gtk::make_managed<NetworkActivationBanner>(store_);
  // The callbacks need the slot this banner is in, while the member is cleared or set anew at the
  // next build. track_obj drops them when that slot is destroyed.
  Gtk::Box* slot = noticeSlot_;
  banner->signal_show().connect(sigc::track_obj([slot] { slot->show(); }, *slot));
  banner->signal_hide().connect(sigc::track_obj([slot] { slot->hide(); }, *slot));
  noticeSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  // The banner may have settled its visibility while being made, before the signals were
  // connected, so the slot copies it once by hand.
  noticeSlot_->set_visible(banner->get_visible());
}

// Hands the page two empty slots and an empty body box; swapBody, fillNotice and fillFooter fill
// them right after, in refreshParts. There is no stack here, so a step changes without a
// crossfade.
Gtk::Widget* SetupScreen::buildMobile() {
  bodySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  footerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  noticeSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  noticeSlot_->set_no_show_all(true);
  setup::SetupFlow* flow = flow_.get();
  page_ = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
      .heading = bodySlot_,
      .children = {noticeSlot_, footerSlot_},
      .stage = flow->previewStage(),
      .onBack = flow->canBack() ? std::function<void()>([flow] { flow->backFromFooter(); }) : std::function<void()>(),
      .busy = flow->busy()});
  setKey(*page_, "setup_mobile");
  return page_;
}

Gtk::Widget* SetupScreen::buildWaiting() {
  auto* body = Gtk::make_managed<OnboardingHeading>(
      "Restore your identity", "Opening your backup flow…",
      "Waiting for Quarn’s local service to start. Your backup has not been read or restored.");
  setup::SetupFlow* flow = flow_.get();
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Set up as a new user",
      .onPressed = flow->restoreOpening() ? std::function<void()>()
                                          : std::function<void()>([flow] { flow->cancelWelcomeRestore(); }),
      .variant = QuarnButtonVariant::ghost,
      .expand = true});
  setKey(*cancel, "setup_restore_cancel");
  auto* page = Gtk::make_managed<OnboardingPage>(
      OnboardingPageParams{.heading = body, .children = {cancel}, .stage = 0});
  setKey(*page, "setup_restore_waiting");
  return page;
}

Gtk::Widget* SetupScreen::buildTour() { return Gtk::make_managed<OnboardingTour>(store_, *flow_, tourShell_); }

// ---------------------------------------------------------------- host

void SetupScreen::snack(std::string text, int ms) {
  SnackBarData data{.text = std::move(text)};
  // Zero or a negative time keeps the snack bar's own default.
  if (ms > 0) data.durationMs = ms;
  showSnackBar(*this, std::move(data));
}

void SetupScreen::markWhatsNewSeen() { WhatsNewService::markSeen(&prefs_); }

Task<bool> SetupScreen::setStrictMode(bool enabled) { return store_.setStrictMode(enabled); }

Task<bool> SetupScreen::completeSetup(std::string avatarColor, std::string displayName, std::string role) {
  return store_.completeSetup(std::move(avatarColor), std::move(displayName), std::move(role));
}

std::optional<std::string> SetupScreen::setupError() { return store_.setupError(); }

void SetupScreen::handOver(std::optional<std::string> notice) {
  Navigator* nav = Navigator::maybeOf(*this);
  // Without a navigator or a router factory nothing happens, and the notice is dropped as well.
  if (!nav || !args_.makeRunningRouter) return;
  Gtk::Widget* router = args_.makeRunningRouter();
  nav->replaceAll(router); // this screen goes with it
  // This screen may already be gone here, so the line uses the new router and the notice passed by
  // value, and no members.
  if (notice) showSnackBar(*router, SnackBarData{.text = *notice, .durationMs = 10'000});
}

bool SetupScreen::connected() { return store_.connectionState() == WsConnectionState::connected; }

bool SetupScreen::hasIdentity() { return store_.identityHash().has_value(); }

Task<std::optional<setup::RestoredBackup>> SetupScreen::openImportPage(setup::RestoreSendFn send,
                                                                       bool deviceHasIdentity) {
  // The coroutine waits here until the import page is done. After that it reads just the local
  // result and not the screen; a page left without a result gives nullopt.
  auto opening = showImportBackupDialog(*this, ImportBackupOptions{.recoveryMode = false,
                                                                   .deviceHasIdentity = deviceHasIdentity,
                                                                   .onboarding = true,
                                                                   .send = std::move(send)});
  const std::optional<ImportBackupResult> result = co_await std::move(opening);
  if (!result) co_return std::nullopt;
  co_return setup::RestoredBackup{result->masterKeyB64, result->transactionId};
}

Task<Json> SetupScreen::sendRequest(std::string name, Json payload) {
  return store_.ws().sendRequest(std::move(name), std::move(payload));
}

void SetupScreen::markRestoreStatusUnknown() { store_.markRestoreStatusUnknown(); }

namespace {
// Turns the flow's type back into the dialog's, the reverse of openImportPage. As a free function
// it needs no screen.
Task<std::optional<std::string>> applyKey(setup::RestoredBackup restored) {
  return applyRestoredDatabaseKey(ImportBackupResult{restored.masterKeyB64, restored.transactionId});
}
} // namespace

// Gives the flow three callables that finish a restore. None of them captures this screen, so they
// still work after handOver has replaced it.
setup::SetupFlowHost::RestoreSettlement SetupScreen::restoreSettlement() {
  QuarnProvider* store = &store_; // the application's, outlives this screen
  return {&applyKey, [store] { return store->retryRestoreKey(); }, [store] { return store->fetchNetworkStatus(); }};
}

// Completes when the notice is closed, so the caller can wait until it has been read. A click
// beside the dialog does not close it.
Task<void> SetupScreen::showKeyNotice(std::string sentence) {
  auto* ok = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "OK"});
  Gtk::Widget* dialog = alertDialog(AlertDialogParts{.title = "Restore", .body = sentence, .actions = {ok}});
  // Set after the button is made, because the action needs the button itself to find the popup to
  // close.
  ok->setOnPressed([ok] { closePopup(*ok); });
  auto showing = showQuarnDialog(*this, dialog, DialogOptions{.barrierDismissible = false, .key = "setup_key_notice"});
  co_await std::move(showing);
}


} // namespace quarn
