/*
 * Draws the row of network buttons (join, create, your networks, invite), runs what each one
 * starts, and shows the "What's new" dialog. The store's state and the variant go through
 * networkEntryView(), which decides the texts and buttons; rebuild() turns that view into widgets,
 * and does so again from an idle after store changes. press() sends a button to its task. The
 * create path is the longest: open the creation screen, announce the new network, refresh the
 * roster, then offer an invitation if the network is ready to share.
 */
#include "lib/screens/networks/network_entry_actions.hpp"

#include <glibmm/main.h>

#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/network_creation_dialogs.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

Gtk::Widget* featureBlock(const std::string& title, const std::string& body) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  auto* t = Gtk::make_managed<KitLabel>(title, sansStyle(14, 600), &QuarnTokens::ink);
  t->set_xalign(0);
  t->set_line_wrap(true);
  auto* b = Gtk::make_managed<KitLabel>(body, sansStyle(13, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  b->set_xalign(0);
  b->set_line_wrap(true);
  b->set_max_width_chars(50);
  box->pack_start(*t, Gtk::PACK_SHRINK);
  box->pack_start(*b, Gtk::PACK_SHRINK);
  return box;
}

} // namespace

// Built on first use and returned as a changeable reference, so an opener can be replaced or
// emptied at run time; press() and create() test for an empty one before calling it.
NetworkScreenOpeners& networkScreenOpeners() {
  static NetworkScreenOpeners openers{
      .createNetwork = [](Gtk::Widget& context, QuarnProvider& store,
                          bool onboarding) { return showCreateOrgDialog(context, store, onboarding); },
      .openNetworks = [](Gtk::Widget& context, QuarnProvider& store) { openNetworkManagement(context, store); },
  };
  return openers;
}

NetworkEntryActions::NetworkEntryActions(QuarnProvider& store, NetworkEntryVariant variant, Insets insets)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), variant_(variant) {
  setKey(*this, "network_entry_actions");
  set_margin_start(int(insets.left));
  set_margin_top(int(insets.top));
  set_margin_end(int(insets.right));
  set_margin_bottom(int(insets.bottom));
  storeSub_ = store_.addListener([this]() { scheduleRebuild(); });
  rebuild();
}

NetworkEntryActions::~NetworkEntryActions() {
  storeSub_.cancel();
}

// Waiting for the idle keeps a store change made during a button's own press from deleting that
// button while its handler is still running.
void NetworkEntryActions::scheduleRebuild() {
  idle_.schedule();
}

void NetworkEntryActions::rebuild() {
  const Org* selected = store_.primaryPublisher();
  const NetworkEntryView view = networkEntryView(
      variant_, selected ? std::optional<Org>(*selected) : std::nullopt, store_.networkRoster(), store_.activatingNetwork());
  // The whole content is replaced, so nothing outside this method may keep pointers to its buttons
  // or labels.
  delete content_;
  content_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  if (view.title) {
    auto* title = Gtk::make_managed<KitLabel>(*view.title, sansStyle(15, 700), &QuarnTokens::ink);
    title->set_xalign(0);
    title->set_line_wrap(true);
    setKey(*title, "network_entry_title");
    content_->pack_start(*title, Gtk::PACK_SHRINK);
  }
  if (view.hint) content_->pack_start(*Gtk::make_managed<QuarnHint>(*view.hint), Gtk::PACK_SHRINK);
  if (view.setupPending) {
    auto* pending = Gtk::make_managed<QuarnHint>(kNetworkSetupPendingHint);
    setKey(*pending, "network_entry_pending");
    content_->pack_start(*pending, Gtk::PACK_SHRINK);
  }
  auto* row = Gtk::make_managed<WrapBox>(8, 8);
  row->set_margin_top(4);
  for (const NetworkEntryButtonState& b : view.buttons) {
    QuarnButtonParams params{.label = b.label};
    switch (b.button) {
    case NetworkEntryButton::join:
      params.variant = QuarnButtonVariant::primary;
      break;
    case NetworkEntryButton::create:
      params.variant = QuarnButtonVariant::secondary;
      break;
    case NetworkEntryButton::yourNetworks:
      params.variant = QuarnButtonVariant::ghost;
      break;
    case NetworkEntryButton::invite:
      params.variant = QuarnButtonVariant::ghost;
      params.icon = "share";
      break;
    }
    // A copy, because b belongs to the local view, which ends with this call, while the button's
    // handler runs later.
    const NetworkEntryButton which = b.button;
    // A disabled button is still drawn, only without a handler.
    if (b.enabled) params.onPressed = [this, which]() { press(which); };
    auto* button = Gtk::make_managed<QuarnButton>(params);
    // Indexed by the enum's numeric value: the keys must stand in the enumerators' order, and a
    // new enumerator needs its key here or the read runs past the array.
    static const char* const keys[] = {"network_entry_join", "network_entry_create", "network_entry_networks",
                                       "network_entry_invite"};
    setKey(*button, keys[static_cast<int>(which)]);
    if (variant_.onboarding) button->set_size_request(48, 48);
    row->add(*button);
  }
  content_->pack_start(*row, Gtk::PACK_SHRINK);
  pack_start(*content_, Gtk::PACK_SHRINK);
  content_->show_all();
}

// Tasks are spawned, not awaited. The invite case looks up the selected network at the press
// instead of using the one last drawn, and does nothing if none is selected any more.
void NetworkEntryActions::press(NetworkEntryButton button) {
  switch (button) {
  case NetworkEntryButton::join:
    spawn([](Gtk::Widget* self, QuarnProvider* store) -> Task<void> {
      auto joining = showJoinNetworkDialog(*self, *store);
      co_await std::move(joining);
    }(this, &store_), "join network");
    break;
  case NetworkEntryButton::create:
    spawn(create(this, widgetLife(*this)), "create network");
    break;
  case NetworkEntryButton::yourNetworks:
    if (networkScreenOpeners().openNetworks) networkScreenOpeners().openNetworks(*this, store_);
    break;
  case NetworkEntryButton::invite:
    if (const Org* org = store_.primaryPublisher()) spawn(showNetworkInvitation(*this, store_, *org), "invite people");
    break;
  }
}

// Static, with the life passed in, because the widget may be destroyed while the creation screen
// is open. The store pointer and the onboarding flag are copied out before the first await; after
// an await, self is used only once life.alive() has been checked.
Task<void> NetworkEntryActions::create(NetworkEntryActions* self, WeakLife life) {
  auto opener = networkScreenOpeners().createNetwork;
  if (!opener) co_return;
  QuarnProvider* store = &self->store_;
  const bool onboarding = self->variant_.onboarding;
  auto creating = opener(*self, *store, onboarding);
  std::optional<CreatedNetwork> created = co_await std::move(creating);
  if (!life.alive() || !created) co_return;
  // A network the store does not list gets no message and no callback.
  if (!store->orgForHash(created->hash)) co_return;
  if (!onboarding) {
    // The dialog closed on its own: say what came of it, and show the new
    // network where it stands.
    showSnackBar(*self, {.text = kNetworkCreatedSnack});
    if (self->onCreated_) self->onCreated_(created->hash);
  }
  // Refreshes the roster status before networkShareReady() is asked, so the answer can reflect
  // what was just fetched. Onboarding does the refresh too but stops there, with neither snack bar
  // nor invitation.
  auto fetching = store->fetchNetworkRosterStatus();
  co_await std::move(fetching);
  if (!life.alive() || onboarding || !store->networkShareReady(created->hash)) co_return;
  // Looked up again rather than kept from before the await, during which the store may have
  // changed its networks and left an old pointer dangling.
  const Org* org = store->orgForHash(created->hash);
  if (!org) co_return;
  auto inviting = showNetworkInvitation(*self, *store, *org);
  co_await std::move(inviting);
}

// Gives true for "Explore contact books" and false for "Done"; acting on the answer is left to the
// caller.
Task<std::optional<bool>> showRosterWhatsNewDialog(Gtk::Widget& context) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  setKey(*box, "roster_whats_new");
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(24);
  box->set_margin_bottom(20);
  auto* logo = Gtk::make_managed<QuarnLogo>(44);
  logo->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>("What\u2019s new in Quarn 1.1", sansStyle(17, 700), &QuarnTokens::ink);
  title->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*title, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  column->pack_start(*Gtk::make_managed<QuarnHint>("Better message delivery. Easier network setup."), Gtk::PACK_SHRINK);
  const std::pair<const char*, const char*> features[] = {
      {"Network identities and rosters",
       "Networks are here. Create a network, share one invitation, and everyone who joins lands in each other's "
       "contacts, trusted, automatically. No more swapping IDs one by one."},
      {"Messages that keep trying",
       "Priority delivery is now the default. Messages, photos and voice notes retry when connections return. "
       "Available relays can hold offline messages; original send times stay visible."},
      {"More ways to connect",
       "Open or paste invitation files from Messages, share or paste Quarn ID links, and connect across trusted "
       "networks with private discovery and shared contact books."},
      {"Simpler everyday use",
       "Easier onboarding, contact nicknames, pasted images, shareable diagnostics, and an option to delete your "
       "profile from this device."},
  };
  for (const auto& [t, b] : features) column->pack_start(*featureBlock(t, b), Gtk::PACK_SHRINK);
  box->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  // Only the two buttons are used from the actions; their row is laid out by hand below. The
  // handlers are set afterwards because each one closes the popup through its own button, which
  // does not exist until this call returns.
  QuarnDialogActions actions = quarnDialogActions("Explore contact books", nullptr, {.cancelLabel = "Done"});
  QuarnButton* explore = actions.confirm;
  QuarnButton* done = actions.cancel;
  setKey(*explore, "whats_new_explore");
  setKey(*done, "whats_new_done");
  explore->setOnPressed([explore]() { closePopup(*explore, true); });
  done->setOnPressed([done]() { closePopup(*done, false); });
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_END);
  row->pack_start(*done, Gtk::PACK_SHRINK);
  row->pack_start(*explore, Gtk::PACK_SHRINK);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  return showQuarnDialog<bool>(context, box, {.key = "roster_whats_new_surface"});
}

} // namespace quarn
