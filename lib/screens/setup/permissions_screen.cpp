/*
 * Shows the permission rows and acts as host to PermissionsState, which holds the statuses and
 * handles the taps. Statuses are read when the page is made and again when the app returns to the
 * resumed state. A change comes back through changed(), which queues one rebuild of the card, and
 * fillCard then takes the subtitles from the state. The system settings and the location request
 * are reached through the host's methods, so the state needs no widgets.
 */
#include "lib/screens/setup/permissions_screen.hpp"

#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/services/platform.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// Used when the caller supplies no way to open the settings; it answers false without doing
// anything.
Task<bool> desktopHasNoSettingsPage() { co_return false; }

Gtk::Widget* paragraph(const std::string& key, const std::string& text) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(13, std::nullopt, 1.45), Paint(&QuarnTokens::inkMuted));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  setKey(*label, key);
  return label;
}

} // namespace

PermissionsScreen::PermissionsScreen(QuarnProvider& store, PermissionsScreenDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store),
      openSettings_(deps.openSystemSettings ? std::move(deps.openSystemSettings) : desktopHasNoSettingsPage) {
  setKey(*this, "permissions_screen");
  get_style_context()->add_class(css_class::page);
  setup::PermissionsHost& host = *this;
  // Null dependencies fall back on the desktop facility and the system clock. The state has to
  // exist before fillCard, which reads its subtitles.
  state_ = std::make_unique<setup::PermissionsState>(
      deps.permissions ? *deps.permissions : PermissionFacility::desktop(), host,
      deps.clock ? *deps.clock : Clock::system());

  auto* header = Gtk::make_managed<BzBackHeader>("Permissions", [this] {
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
  });
  setKey(*header, "permissions_back");
  pack_start(*header, Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(24);
  column->pack_start(*paragraph("permissions_intro", "Permissions support connections and alerts. They do not "
                                                     "approve message senders or share your location."),
                     Gtk::PACK_SHRINK);
  // A box of its own for the card, so that a rebuild leaves the paragraphs above and below in
  // place.
  cardSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->pack_start(*cardSlot_, Gtk::PACK_SHRINK);
  column->pack_start(*paragraph("permissions_desktop_note", "Desktop permissions depend on your operating system. "
                                                            "Keep Quarn running for messages to arrive."),
                     Gtk::PACK_SHRINK);
  scroller->add(*column);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  fillCard();

  const WeakLife life = life_.weak();
  engine::AppLifecycle* lifecycle = deps.lifecycle ? deps.lifecycle : platform::lifecycle();
  if (lifecycle) {
    // Before a first window event lifecycle_ stays empty, and the code below treats empty as
    // resumed.
    if (lifecycle->lastEvent()) lifecycle_ = store_.lifecycleState();
    lifecycleSub_ = lifecycle->onWindowEvent([this, life](engine::WindowEvent e) {
      if (!life.alive()) return;
      // One window event can stand for several states. The list is worked out once from the state
      // before the event, and lifecycle_ then steps through it, so statuses are read again on a
      // change into resumed but not when resumed merely repeats.
      for (AppLifecycleState s : lifecycleStatesFor(lifecycle_.value_or(AppLifecycleState::resumed), e)) {
        const bool wasResumed = lifecycle_.value_or(AppLifecycleState::resumed) == AppLifecycleState::resumed;
        lifecycle_ = s;
        if (s == AppLifecycleState::resumed && !wasResumed) spawn(state_->refresh(), "permission statuses");
      }
    });
  }
  spawn(state_->refresh(), "permission statuses");
}

PermissionsScreen::~PermissionsScreen() {
  // Marked dead first, so a callback that still gets through finds the check false and leaves the
  // widgets alone.
  life_.kill();
  idle_.disconnect();
  lifecycleSub_.disconnect();
}

void PermissionsScreen::changed() {
  // A tap changes the state from inside the row's own handler: the rows are
  // made again once that handler has returned.
  if (idle_.connected()) return;
  const WeakLife life = life_.weak();
  // While this is pending, further changes return early, so several in a row cost one rebuild that
  // shows the latest state. Returning false removes the idle source, and the next change can queue
  // a new one.
  idle_ = Glib::signal_idle().connect([this, life] {
    if (life.alive()) fillCard();
    return false;
  });
}

void PermissionsScreen::fillCard() {
  // get_children hands back a list of its own, so deleting a child, which also takes it out of the
  // slot, does not upset the loop.
  for (Gtk::Widget* child : cardSlot_->get_children()) delete child;
  setup::PermissionsState* state = state_.get();
  auto* location = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "location_on",
      .title = "Location access",
      .subtitle = state->locationSubtitle(),
      .onTap = [state] { spawn(state->tapLocation(), "location permission"); },
      .showChevron = true,
  });
  setKey(*location, "permissions_location");
  auto* alerts = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "notifications_none",
      .title = "Message alerts",
      .subtitle = state->notificationsSubtitle(),
      .onTap = [state] { spawn(state->tapNotifications(), "notification permission"); },
      .showChevron = true,
  });
  setKey(*alerts, "permissions_alerts");
  auto* card = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{location, alerts});
  setKey(*card, "permissions_card");
  cardSlot_->pack_start(*card, Gtk::PACK_SHRINK);
  // GTK 3 widgets start out hidden; a card rebuilt after the page was shown would not appear
  // without this.
  card->show_all();
}

void PermissionsScreen::snack(std::string text, int ms) {
  showSnackBar(*this, SnackBarData{.text = std::move(text), .durationMs = ms, .key = "permissions_snack"});
}

Task<bool> PermissionsScreen::openSystemSettings() { return openSettings_(); }

// Finishes only once the request has its answer, so a caller that awaits it can read the new
// status afterwards.
Task<void> PermissionsScreen::requestLocationGrant() {
  auto asking = store_.requestLocationGrant();
  co_await std::move(asking); // its answer shows through the next read
}

} // namespace quarn
