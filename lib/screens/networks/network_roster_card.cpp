/*
 * Draws a card that follows the store and skips the redraw when what it shows is unchanged. Store
 * notifications and the start or end of a sync go through schedule() to rebuild(), which computes
 * a fresh view from the store, the clock and syncing_, then swaps the single child widget. Taps
 * start coroutines for the menu, the sync and the dialogs. The menu and sync coroutines carry a
 * WeakLife and check it after waiting, since the card may be gone by then.
 */
#include "lib/screens/networks/network_roster_card.hpp"

#include <glibmm/main.h>

#include "lib/screens/networks/logic/network_status.hpp"
#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/networks/network_prompts.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/screens/settings/diagnostics_sheet.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

enum class RosterMenu { sync, networks, diagnostics };

KitLabel* line(const std::string& text, const std::string& key) {
  auto* l = Gtk::make_managed<KitLabel>(text, sansStyle(13, std::nullopt, 1.4), &QuarnTokens::inkMuted);
  l->set_xalign(0);
  l->set_line_wrap(true);
  setKey(*l, key);
  return l;
}

} // namespace

NetworkRosterCard::NetworkRosterCard(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, "network_roster_card");
  // The listener holds a bare this, which is why the destructor cancels the subscription. The
  // first rebuild() is called directly, so the card's first state does not wait for the idle
  // handler.
  sub_ = store_.addListener([this]() { schedule(); });
  rebuild();
}

NetworkRosterCard::~NetworkRosterCard() {
  sub_.cancel();
}

void NetworkRosterCard::schedule() {
  idle_.schedule();
}

void NetworkRosterCard::rebuild() {
  const RosterCardView v = rosterCardView(
      RosterCardInputs::of(store_, syncing_, Clock::system().wallMs()));
  // The entry actions and the banner follow the store themselves: only a
  // change of what this card draws rebuilds it.
  Json sig = {int(v.mode), v.activationShown, v.icon, v.title, v.inviteShown, v.inviteEnabled,
              v.statusLine.value_or(""), v.pendingLine.value_or(""), v.syncEnabled};
  // The comparison counts only when there is a child: on the first run, and after a hidden state,
  // child_ is null and the build goes ahead whatever the signature says. A store change that
  // leaves the title, lines and flags alike stops here and keeps the widgets in place.
  if (child_ && sig.dump() == lastSignature_) return;
  lastSignature_ = sig.dump();
  // Deleting the child also takes it out of this box. The pointer is cleared at once because a
  // hidden card returns just below without making a new one.
  delete child_;
  child_ = nullptr;
  if (v.mode == RosterCardView::Mode::hidden) return;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  if (v.mode == RosterCardView::Mode::entryActions) {
    column->pack_start(*Gtk::make_managed<NetworkEntryActions>(store_, NetworkEntryVariant{.showNetworksLink = true},
                                                              Insets::all(14)),
                       Gtk::PACK_SHRINK);
    if (v.activationShown) column->pack_start(*Gtk::make_managed<NetworkActivationBanner>(store_), Gtk::PACK_SHRINK);
    child_ = Gtk::make_managed<QuarnCard>(column, Insets::all(0));
  } else {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    header->pack_start(*Gtk::make_managed<KitIcon>(v.icon, 20, &QuarnTokens::accent), Gtk::PACK_SHRINK);
    auto* title = Gtk::make_managed<KitLabel>(v.title, sansStyle(14.5, 700), &QuarnTokens::ink);
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*title, "network_roster_title");
    header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    if (v.inviteShown && v.org) {
      // Copied out because the tap handler outlives v, which lasts only for this call.
      const Org org = *v.org;
      auto* invite = Gtk::make_managed<HeaderAction>(
          "share",
          v.inviteEnabled ? std::function<void()>([this, org]() {
            spawn(showNetworkInvitation(*this, store_, org), "invite people");
          })
                          : nullptr,
          false, "Invite people");
      setKey(*invite, "network_roster_invite");
      header->pack_start(*invite, Gtk::PACK_SHRINK);
    }
    auto* menu = Gtk::make_managed<HeaderAction>("more_vert", nullptr, false, "Network contact options");
    // Set after construction since the handler needs the button itself, as the menu's anchor.
    menu->setOnTapAction([this, menu]() { openMenu(menu); });
    setKey(*menu, "network_roster_menu");
    header->pack_start(*menu, Gtk::PACK_SHRINK);
    column->pack_start(*header, Gtk::PACK_SHRINK);
    // The activation banner takes the place of the status and pending lines, so they do not appear
    // together.
    if (v.activationShown) {
      column->pack_start(*Gtk::make_managed<NetworkActivationBanner>(store_), Gtk::PACK_SHRINK);
    } else {
      if (v.statusLine) column->pack_start(*line(*v.statusLine, "network_roster_status"), Gtk::PACK_SHRINK);
      if (v.pendingLine) column->pack_start(*line(*v.pendingLine, "network_roster_pending"), Gtk::PACK_SHRINK);
    }
    child_ = Gtk::make_managed<QuarnCard>(column);
  }
  pack_start(*child_, Gtk::PACK_SHRINK);
  child_->show_all();
}

void NetworkRosterCard::openMenu(Gtk::Widget* anchor) {
  // Computed anew when the menu opens, so "Sync now" is enabled or not by the state at that
  // moment. The value is then fixed for as long as the menu is up.
  const RosterCardView v = rosterCardView(RosterCardInputs::of(store_, syncing_, Clock::system().wallMs()));
  // The lambda captures nothing: its closure is a temporary that is gone at the end of this
  // statement, while the parameters are kept in the coroutine frame until it finishes.
  spawn([](NetworkRosterCard* self, Gtk::Widget* at, WeakLife life, bool canSync) -> Task<void> {
    auto choosing = showQuarnMenu<RosterMenu>(
        *at, {{.value = RosterMenu::sync, .label = "Sync now", .icon = "sync", .enabled = canSync, .key = "roster_sync"},
              {.value = RosterMenu::networks, .label = "Your networks", .icon = "hub", .key = "roster_networks"},
              {.value = RosterMenu::diagnostics, .label = "Diagnostics", .icon = "monitor_heart",
               .key = "roster_diagnostics"}});
    std::optional<RosterMenu> chosen = co_await std::move(choosing);
    // Dismissing the menu gives no choice. The uses of self below rely on this life check.
    if (!chosen || !life.alive()) co_return;
    switch (*chosen) {
    case RosterMenu::sync:
      spawn(sync(self, life), "roster sync");
      break;
    case RosterMenu::networks:
      // The networks screen is opened through a registered function; with none set, the choice
      // does nothing.
      if (networkScreenOpeners().openNetworks) networkScreenOpeners().openNetworks(*self, self->store_);
      break;
    case RosterMenu::diagnostics:
      spawn(showDiagnosticsSheet(*self, self->store_), "diagnostics");
      break;
    }
  }(this, anchor, widgetLife(*this), v.syncEnabled), "roster menu");
}

Task<void> NetworkRosterCard::sync(NetworkRosterCard* self, WeakLife life) {
  // syncing_ is one of the inputs of rosterCardView(), so each change of it is followed by
  // schedule() to bring the card in line.
  self->syncing_ = true;
  self->schedule();
  QuarnProvider* store = &self->store_;
  auto syncing = store->syncNetworkRoster();
  const bool ok = co_await std::move(syncing);
  // If the card died during the sync the result is dropped, because clearing syncing_ or showing
  // the message would touch a destroyed widget.
  if (!life.alive()) co_return;
  self->syncing_ = false;
  self->schedule();
  if (!ok) showSnackBar(*self, {.text = kRosterSyncFailedSnack});
}

} // namespace quarn
