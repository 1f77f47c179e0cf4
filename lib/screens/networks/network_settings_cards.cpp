/*
 * Builds three settings cards from the store: the list of networks, a summary of this device, and
 * a collapsible editor for the contact service. The first two produce a whole widget tree in
 * build(), while the third keeps its text field and replaces only the parts around it. In the
 * network list a tap opens a sheet, and a choice there closes the sheet and starts a coroutine
 * that asks, calls the store or reports the outcome in a snack bar. Coroutines that use the card
 * again after waiting take a WeakLife with the raw pointer and check it first.
 */
#include "lib/screens/networks/network_settings_cards.hpp"

#include <glibmm/main.h>

#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/logic/network_entry.hpp"
#include "lib/screens/networks/logic/network_forms.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/screens/networks/logic/service_settings.hpp"
#include "lib/screens/networks/network_creation_dialogs.hpp"
#include "lib/screens/networks/network_prompts.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/color.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// The muted case breaks out of the switch to share the final return, which also gives the function
// a value for a tone that no case lists.
Paint rowPaint(OrgRowTone tone) {
  switch (tone) {
  case OrgRowTone::selected:
    return &QuarnTokens::accent;
  case OrgRowTone::trusted:
    return &QuarnTokens::ok;
  case OrgRowTone::danger:
    return &QuarnTokens::danger;
  case OrgRowTone::muted:
    break;
  }
  return &QuarnTokens::inkMuted;
}

QuarnCard* hintCard(const std::string& text, const std::string& key) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  setKey(*hint, key);
  return Gtk::make_managed<QuarnCard>(hint);
}

// Closes the sheet holding `inside`, then runs `then`.
std::function<void()> closeThen(Gtk::Widget* inside, std::function<void()> then) {
  // The handler keeps `inside` as a raw pointer, so it belongs on a widget of the sheet being
  // closed; the callers below pass the very row or button that is tapped. The close comes first so
  // that a dialog opened by `then` does not come up over the old sheet. For that reason `then` has
  // to work with the card, not with the sheet's widgets.
  return [inside, then]() {
    closePopup(*inside);
    then();
  };
}

} // namespace

// ---------------------------------------------------------------- contacts card

NetworkContactsCard::NetworkContactsCard(QuarnProvider& store) : StoreFollowingBox(store) {
  setKey(*this, "network_contacts_card");
  start();
}

// Makes a new tree on each call from the store's current state. The banner and the body are chosen
// separately, and nothing here ties one to the other, so a banner can stand above rows as well as
// above a hint.
Gtk::Widget* NetworkContactsCard::build() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*Gtk::make_managed<QuarnHint>(org_text::kCardHint), Gtk::PACK_SHRINK);
  const auto& orgs = store_.orgs();
  const OrgsCardView view = orgsCardView(orgs, store_.orgsLoaded(), store_.orgsError());
  if (view.banner) {
    auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::danger,
                                                                    .icon = view.banner->noTrusted ? "warning" : "error",
                                                                    .title = view.banner->title,
                                                                    .subtitle = view.banner->subtitle});
    setKey(*banner, view.banner->noTrusted ? "orgs_no_trusted" : "orgs_load_failed");
    column->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  switch (view.body) {
  case OrgsBody::loading:
    column->pack_start(*hintCard("Loading networks\u2026", "orgs_loading"), Gtk::PACK_SHRINK);
    break;
  case OrgsBody::failed:
    column->pack_start(*hintCard("No networks could be listed.", "orgs_failed"), Gtk::PACK_SHRINK);
    break;
  case OrgsBody::empty:
    column->pack_start(*hintCard("No network yet.", "orgs_empty"), Gtk::PACK_SHRINK);
    break;
  case OrgsBody::rows: {
    std::vector<Gtk::Widget*> rows;
    // The primary publisher is looked up once and compared with each org. Rows keep the store's
    // order; nothing is sorted here.
    const Org* selected = store_.primaryPublisher();
    for (const Org& org : orgs) rows.push_back(orgRow(org, orgIsSelected(org, selected)));
    column->pack_start(*Gtk::make_managed<QuarnRowCard>(rows), Gtk::PACK_SHRINK);
    break;
  }
  }
  auto* buttons = Gtk::make_managed<WrapBox>(8, 8);
  // Creating takes a WeakLife because the card is used again after the dialog, for a message and
  // the offer to invite. Joining hands over to its dialog and needs none.
  auto* create = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Create network",
      .icon = "add",
      .onPressed = [this]() { spawn(createNetwork(this, widgetLife(*this)), "create network"); },
      .variant = QuarnButtonVariant::secondary});
  setKey(*create, "orgs_create");
  auto* join = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Join network", .icon = "file_open", .onPressed = [this]() {
        spawn(showJoinNetworkDialog(*this, store_), "join network");
      }});
  setKey(*join, "orgs_join");
  buttons->add(*create);
  buttons->add(*join);
  column->pack_start(*buttons, Gtk::PACK_SHRINK);
  auto* advanced = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = "tune",
      .title = "Advanced network options",
      .subtitle = std::string("Import a legacy keyset, or add a public network ID"),
      .onTap = [this]() { showAdvanced(); },
      .showChevron = true});
  setKey(*advanced, "orgs_advanced");
  // The vector type is spelled out because make_managed forwards its arguments, and a bare braced
  // list has no type to deduce.
  column->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{advanced}), Gtk::PACK_SHRINK);
  return column;
}

// The tap and switch handlers keep their own copy of org, since the reference points into the
// store's list, which can change while the row is on screen. The last argument of orgRowView() is
// true when the primary publisher's keyset is absent, which is a fact about the store and not
// about this org.
Gtk::Widget* NetworkContactsCard::orgRow(const Org& org, bool selected) {
  const OrgRowView v = orgRowView(org, selected, !store_.primaryPublisherKeysetPresent());
  auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* badge = Gtk::make_managed<OpsBadge>(v.badge.label, orgRoleBadgePaint(v.badge.role));
  badge->set_valign(Gtk::ALIGN_CENTER);
  trailing->pack_start(*badge, Gtk::PACK_SHRINK);
  // value is the position just chosen, while the captured org still holds the old trusted flag, so
  // both are passed on.
  auto* toggle = Gtk::make_managed<QuarnSwitch>(org.trusted, [this, org](bool value) {
    spawn(toggleTrusted(this, widgetLife(*this), org, value), "org trust");
  });
  // Keys carry the org id, so two networks with the same name still have distinct switches and
  // rows.
  setKey(*toggle, "org_trust_" + org.orgId);
  toggle->setAccessibleName("Trust " + v.title);
  toggle->set_valign(Gtk::ALIGN_CENTER);
  trailing->pack_start(*toggle, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = v.icon,
                                                         .iconColor = rowPaint(v.tone),
                                                         .title = v.title,
                                                         .subtitle = v.subtitle,
                                                         .trailing = trailing,
                                                         .onTap = [this, org, selected]() {
                                                           showOrgActions(org, selected);
                                                         },
                                                         .showChevron = true});
  setKey(*row, "org_row_" + org.orgId);
  return row;
}

// orgSheetView() decides which action rows appear and in what order; the switch only supplies the
// text and handler of each. The handlers work on copies of org, so later changes to the store's
// list do not reach them.
void NetworkContactsCard::showOrgActions(const Org& org, bool selected) {
  const OrgSheetView v = orgSheetView(org, selected);
  auto* content = networkSheetColumn(org.displayName);
  auto* hash = Gtk::make_managed<Mono>(v.hashLine, 12, Paint(&QuarnTokens::inkMuted));
  hash->set_xalign(0);
  content->pack_start(*hash, Gtk::PACK_SHRINK);
  content->pack_start(*Gtk::make_managed<QuarnHint>(v.hint), Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  // One token for the card, copied into the handlers whose coroutines touch the card again after
  // waiting.
  WeakLife life = widgetLife(*this);
  for (OrgSheetAction action : v.actions) {
    QuarnRow* row = nullptr;
    switch (action) {
    case OrgSheetAction::invite:
      row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "share", .title = "Invite people"});
      // Set once the row exists, because closeThen() needs the row's pointer to find the sheet.
      // The cases below follow the same two steps.
      row->setOnTap(closeThen(row, [this, org]() { spawn(showNetworkInvitation(*this, store_, org), "invite"); }));
      setKey(*row, "org_sheet_invite");
      break;
    case OrgSheetAction::copyId:
      row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "content_copy", .title = "Copy network ID"});
      row->setOnTap(closeThen(row, [this, org, life]() {
        // The card, its token and the id are passed as parameters, which live in the coroutine
        // frame. Captures would belong to a temporary closure and be gone when the coroutine
        // resumes after the clipboard call.
        spawn([](Gtk::Widget* self, WeakLife alive, std::string id) -> Task<void> {
          auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(id));
          co_await std::move(copying);
          // The sheet has been closed by now, so the message is shown from the card, provided the
          // card still exists.
          if (alive.alive()) showSnackBar(*self, {.text = "Network ID copied", .durationMs = 2000});
        }(this, life, org.orgId), "copy network id");
      }));
      setKey(*row, "org_sheet_copy");
      break;
    case OrgSheetAction::use:
      row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "check", .title = "Use network"});
      row->setOnTap(closeThen(row, [this, org, life]() { spawn(confirmSetPrimary(this, life, org), "use network"); }));
      setKey(*row, "org_sheet_use");
      break;
    case OrgSheetAction::leave:
      row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "logout", .title = "Leave network"});
      // Leaving passes no org: it clears the primary network, whichever that is by then.
      row->setOnTap(closeThen(row, [this, life]() { spawn(confirmClearPrimary(this, life), "leave network"); }));
      setKey(*row, "org_sheet_leave");
      break;
    }
    rows.push_back(row);
  }
  content->pack_start(*Gtk::make_managed<QuarnRowCard>(rows), Gtk::PACK_SHRINK);
  auto* remove = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Remove", .icon = "delete", .variant = QuarnButtonVariant::dangerSoft, .expand = true});
  // When removal is not allowed the button is still shown, but gets no handler.
  if (v.removeEnabled) {
    remove->setOnPressed(closeThen(remove, [this, org, life]() { spawn(confirmDelete(this, life, org), "remove"); }));
  }
  setKey(*remove, "org_sheet_remove");
  content->pack_start(*remove, Gtk::PACK_SHRINK);
  // The sheet's own result is not used, as the rows act through their handlers.
  spawn(showQuarnSheet(*this, content, {.key = "org_actions_sheet"}), "org actions");
}

void NetworkContactsCard::showAdvanced() {
  auto* content = networkSheetColumn("Advanced network options");
  WeakLife life = widgetLife(*this);
  auto* keyset = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "key", .title = "Import legacy keyset"});
  // Importing gets the life token because a snack bar follows on the card once the dialog ends.
  // Adding a public ID leaves the rest to its dialog.
  keyset->setOnTap(closeThen(keyset, [this, life]() { spawn(importKeyset(this, life), "import keyset"); }));
  setKey(*keyset, "orgs_advanced_keyset");
  auto* publicId = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "sell", .title = "Add public network ID"});
  publicId->setOnTap(closeThen(publicId, [this]() { spawn(showJoinOrgDialog(*this, store_), "public id"); }));
  setKey(*publicId, "orgs_advanced_public_id");
  content->pack_start(*Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{keyset, publicId}), Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(*this, content, {.key = "orgs_advanced_sheet"}), "advanced networks");
}

void NetworkContactsCard::showOrgError(const std::string& text) {
  showSnackBar(*this, {.text = "Error: " + text, .key = "org_error_snack", .background = Paint(&QuarnTokens::danger)});
}

// org is taken by value so that its id and name stay valid across the wait, even if the store
// replaces its list meanwhile. The card is scheduled after success and failure alike.
Task<void> NetworkContactsCard::toggleTrusted(NetworkContactsCard* self, WeakLife life, Org org, bool value) {
  QuarnProvider* store = &self->store_;
  auto setting = store->setOrgTrusted(org.orgId, value);
  const bool ok = co_await std::move(setting);
  if (!life.alive()) co_return;
  if (!ok) self->showOrgError("Failed to update trust for \"" + org.displayName + "\"");
  self->schedule(); // the switch shows the store's value again
}

// The checkbox is read while the dialog closes and its state travels in the dialog's answer. The
// code after the wait uses that answer and not the widget, which may be gone by then.
Task<void> NetworkContactsCard::confirmDelete(NetworkContactsCard* self, WeakLife life, Org org) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* body = Gtk::make_managed<KitLabel>(orgRemoveBody(org), sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  body->set_xalign(0);
  body->set_line_wrap(true);
  // A wrapping label would otherwise ask for a width that suits its long text; the cap of 48
  // characters keeps the dialog narrow.
  body->set_max_width_chars(48);
  column->pack_start(*body, Gtk::PACK_SHRINK);
  // Stays null when the org has no keyset, so the confirm handler tests it before reading it.
  Gtk::CheckButton* check = nullptr;
  if (org.hasKeyset()) {
    check = Gtk::make_managed<Gtk::CheckButton>();
    setKey(*check, "org_remove_keyset");
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* t = Gtk::make_managed<KitLabel>(org_text::kRemoveCheckTitle, sansStyle(13.5, 600), &QuarnTokens::ink);
    t->set_xalign(0);
    auto* s = Gtk::make_managed<KitLabel>(org_text::kRemoveCheckSubtitle, sansStyle(12), &QuarnTokens::inkMuted);
    s->set_xalign(0);
    s->set_line_wrap(true);
    s->set_max_width_chars(44);
    text->pack_start(*t, Gtk::PACK_SHRINK);
    text->pack_start(*s, Gtk::PACK_SHRINK);
    // The labels go inside the check button, so a click on the text toggles the box as well.
    check->add(*text);
    column->pack_start(*check, Gtk::PACK_SHRINK);
  }
  QuarnDialogActions actions = quarnDialogActions("Remove", nullptr, {.destructive = true});
  QuarnButton* confirm = actions.confirm;
  // With no checkbox the short-circuit yields false, which is still an answer and still means
  // "remove".
  confirm->setOnPressed([confirm, check]() { closePopup(*confirm, check && check->get_active()); });
  setKey(*confirm, "org_remove_confirm");
  auto shown = showQuarnDialog<bool>(*self, alertDialog({.title = "Remove network", .content = column, .actions = actions}),
                                     {.key = "org_remove_dialog"});
  // The dialog answers whether to delete the file; nothing means cancelled.
  std::optional<bool> answer = co_await std::move(shown);
  // Tests whether there is an answer, not what it says: an answer of false goes on to remove the
  // network and keep the keyset file.
  if (!answer || !life.alive()) co_return;
  // For an org with a keyset, an unticked box sends false and a ticked one sends true. An org
  // without a keyset sends false whatever the answer was.
  auto removing = sendDeleteOrg(&self->store_, org.orgId, org.hasKeyset() && *answer);
  std::optional<std::string> failure = co_await std::move(removing);
  // The removal itself does not depend on the card; only reporting a failure does, so the life
  // check guards just that.
  if (life.alive() && failure) self->showOrgError(*failure);
}

// Switching is asked as an ordinary change, not a destructive one. A false from the prompt also
// covers a dialog that ended without an answer, and in either case nothing is sent to the store.
Task<void> NetworkContactsCard::confirmSetPrimary(NetworkContactsCard* self, WeakLife life, Org org) {
  auto asking = confirmNetworkChange(*self, "Switch network", orgSwitchBody(org), "Use network", false);
  const bool ok = co_await std::move(asking);
  if (!ok || !life.alive()) co_return;
  auto selecting = sendSetPrimary(&self->store_, org.orgId, "Failed to select network");
  // An empty optional means there is nothing to report; a string is the error text to show.
  std::optional<std::string> failure = co_await std::move(selecting);
  if (life.alive() && failure) self->showOrgError(*failure);
}

Task<void> NetworkContactsCard::confirmClearPrimary(NetworkContactsCard* self, WeakLife life) {
  auto asking = confirmNetworkChange(*self, "Leave active network", org_text::kLeaveBody, "Leave network", true);
  const bool ok = co_await std::move(asking);
  if (!ok || !life.alive()) co_return;
  // Uses the same call as switching, but passes no id where confirmSetPrimary() passes one, which
  // clears the choice.
  auto leaving = sendSetPrimary(&self->store_, std::nullopt, "Failed to leave network");
  std::optional<std::string> failure = co_await std::move(leaving);
  if (life.alive() && failure) self->showOrgError(*failure);
}

// Runs the whole path from the create dialog to the offer to invite people, and stops quietly at
// the first step that does not hold. The life token is tested again after each wait that is
// followed by a use of the card.
Task<void> NetworkContactsCard::createNetwork(NetworkContactsCard* self, WeakLife life) {
  QuarnProvider* store = &self->store_;
  auto creating = showCreateOrgDialog(*self, *store, false);
  std::optional<CreatedNetwork> created = co_await std::move(creating);
  // The hash must already lead to an org in the store. If it does not, the path ends here without
  // a message, even though the dialog returned a network.
  if (!created || !life.alive() || !store->orgForHash(created->hash)) co_return;
  // Its row joins the list just above the button pressed; the dialog closed
  // without a word.
  showSnackBar(*self, {.text = kNetworkCreatedSnack});
  // The call's result is not used. The decision rests on networkShareReady(), asked afterwards, so
  // the wait has to come first.
  auto fetching = store->fetchNetworkRosterStatus();
  co_await std::move(fetching);
  if (!life.alive() || !store->networkShareReady(created->hash)) co_return;
  // Looked up again instead of being kept from before the wait, since the store may have replaced
  // or dropped the org meanwhile and left an old pointer dangling.
  if (const Org* org = store->orgForHash(created->hash)) {
    auto inviting = showNetworkInvitation(*self, *store, *org);
    co_await std::move(inviting);
  }
}

Task<void> NetworkContactsCard::importKeyset(NetworkContactsCard* self, WeakLife life) {
  auto importing = showImportKeysetDialog(*self, self->store_);
  std::optional<std::string> name = co_await std::move(importing);
  if (!name || !life.alive()) co_return;
  // Stays up for 8000 ms, four times as long as the copied-ID message.
  showSnackBar(*self, {.text = orgImportedSnack(*name), .durationMs = 8000});
}

// ---------------------------------------------------------------- this device

ThisDeviceCard::ThisDeviceCard(QuarnProvider& store) : StoreFollowingBox(store) {
  setKey(*this, "this_device_card");
  start();
}

Gtk::Widget* ThisDeviceCard::build() {
  // The fallback is applied once, and the same string feeds the avatar and the label, so the two
  // agree when no name is set.
  const std::string name = store_.displayName().empty() ? "This Device" : store_.displayName();
  // Only the connected state counts as online; any other connection state is shown as offline.
  const bool online = store_.connectionState() == WsConnectionState::connected;
  // Stays empty when the store has no colour, and is passed to the avatar in that form.
  std::optional<Color> color;
  if (!store_.avatarColor().empty()) {
    const Rgba c = hexToColor(store_.avatarColor());
    // Packs the channels as 0xAARRGGBB: alpha 255, red 18, green 52 and blue 86 give 0xFF123456.
    // The casts come before the shifts so that alpha reaches the top byte in unsigned arithmetic
    // and cannot overflow a signed int.
    color = Color(std::uint32_t(c.alpha) << 24 | std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue);
  }
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(*Gtk::make_managed<QuarnAvatar>(name, 40, std::string(online ? "online" : "offline"), color),
                  Gtk::PACK_SHRINK);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* label = Gtk::make_managed<KitLabel>(name, sansStyle(15, 700), &QuarnTokens::ink);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  top->pack_start(*label, Gtk::PACK_SHRINK);
  auto* badge = Gtk::make_managed<OpsBadge>(online ? "ONLINE" : "OFFLINE",
                                            online ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::inkFaint));
  setKey(*badge, "this_device_presence");
  badge->set_valign(Gtk::ALIGN_CENTER);
  top->pack_start(*badge, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);
  // selfHashLine() may have nothing to show. The else branch then draws a plain bar in its place,
  // so the card keeps a second row under the name.
  if (auto line = selfHashLine(store_.deviceHash(), store_.primaryPublisher())) {
    auto* hash = Gtk::make_managed<Mono>(*line, 11.5, Paint(&QuarnTokens::inkMuted));
    hash->set_xalign(0);
    hash->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*hash, "this_device_hash");
    column->pack_start(*hash, Gtk::PACK_SHRINK);
  } else {
    // The colour is taken from the tokens passed in at drawing time, not stored in the widget.
    auto* bar = Gtk::make_managed<KitCanvas>(220, 11, [](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t,
                                                          double w, double h) {
      setSourceColor(cr, t.borderStrong);
      roundedRectPath(cr, 0, 0, w, h, 3);
      cr->fill();
    });
    bar->set_halign(Gtk::ALIGN_START);
    column->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  auto* card = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.accentSoft, .border = t.accent.withAlpha(89), .borderWidth = 1, .radius = 12};
      },
      Insets::all(14));
  card->setContent(row);
  return card;
}

// ---------------------------------------------------------------- contact service

NetworkServiceSettings::NetworkServiceSettings(QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), state_(std::make_unique<ServiceSettingsState>(store)) {
  // Builds the fixed skeleton once. update() later refills header_ and dynamic_ but does not
  // replace field_, so the text being typed and the caret are not lost to a redraw.
  setKey(*this, "network_service_settings");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* headerBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; });
  frame->setContent(headerBox);
  // A tap changes only the state; the widgets follow when the state's listener schedules a redraw.
  frame->setOnTap([this]() { state_->toggle(); });
  setKey(*frame, "service_settings_header");
  header_ = headerBox;
  column->pack_start(*frame, Gtk::PACK_SHRINK);
  body_ = Gtk::make_managed<Gtk::Revealer>();
  body_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  body_->set_transition_duration(150);
  bodyBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  bodyBox_->pack_start(*Gtk::make_managed<QuarnHint>(service_text::kHint), Gtk::PACK_SHRINK);
  field_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Service identity", .hint = "Leave empty to turn off contact sync.", .mono = true,
                            .key = "service_identity"});
  // An identity is not prose, so the entry is asked not to spellcheck it. The pointer is tested
  // because entry() can return null.
  if (Gtk::Entry* entry = field_->entry()) entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
  // Each edit is copied into the state, and save() takes no text of its own, so the state has to
  // be current before a save starts.
  field_->changed().connect([this]() { state_->setIdentity(field_->text()); });
  field_->activated().connect([this]() { spawn(state_->save(), "save service"); });
  bodyBox_->pack_start(*field_, Gtk::PACK_SHRINK);
  dynamic_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  bodyBox_->pack_start(*dynamic_, Gtk::PACK_SHRINK);
  body_->add(*bodyBox_);
  // A show_all() on a parent would otherwise show the closed body. This flag makes such calls skip
  // the revealer and everything inside it, so the contents are shown separately on the next line
  // and update() decides whether the revealer itself is visible.
  body_->set_no_show_all(true);
  bodyBox_->show_all();
  column->pack_start(*body_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<QuarnCard>(column), Gtk::PACK_SHRINK);

  // Two links in a chain: store changes reach the state through follow(), and the state's own
  // changes schedule a redraw. update() reads the state and does not ask the store.
  storeSub_ = store_.addListener([this]() { state_->follow(); });
  stateSub_ = state_->changed().addListener([this]() { idle_.schedule(); });
  // follow() runs before update() so that the first drawing already reflects what the state took
  // from the store.
  state_->follow();
  update();
}

NetworkServiceSettings::~NetworkServiceSettings() {
  // Both listeners capture this, and the first one also uses state_, so they are cancelled before
  // the members are destroyed.
  storeSub_.cancel();
  stateSub_.cancel();
}

// Brings the widgets in line with the state. The header and dynamic_ are emptied and refilled,
// while the revealer and the field are adjusted in place, so repeated calls do not pile up
// widgets.
void NetworkServiceSettings::update() {
  const ServiceSettingsState& s = *state_;
  // get_children() returns a separate list, so deleting a child, which also removes it from the
  // box, does not disturb the loop.
  for (Gtk::Widget* child : header_->get_children()) delete child;
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* title = Gtk::make_managed<KitLabel>("Contact service \u00b7 Advanced", sansStyle(14.5, 700), &QuarnTokens::ink);
  title->set_xalign(0);
  auto* source = Gtk::make_managed<KitLabel>("Source: " + s.source(), sansStyle(12.5), &QuarnTokens::inkMuted);
  source->set_xalign(0);
  setKey(*source, "service_source");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*source, Gtk::PACK_SHRINK);
  header_->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  header_->pack_start(*Gtk::make_managed<KitIcon>(s.expanded() ? "expand_less" : "expand_more", 22, &QuarnTokens::inkMuted),
                      Gtk::PACK_SHRINK);
  // New widgets start hidden, and the header is refilled after its parents were first shown, so
  // the fresh ones have to be shown here.
  header_->show_all();
  // A cross-fading revealer keeps its child's size: closed, it is hidden.
  body_->set_visible(s.expanded());
  body_->set_reveal_child(s.expanded());
  // The text is written only when the state's version has moved; otherwise each redraw would reset
  // the field under the user's hands. With both versions at 3, a redraw for a saving change leaves
  // the text alone. When the state goes to 4, the text is replaced once and 4 is remembered.
  if (fieldVersion_ != s.fieldVersion()) {
    fieldVersion_ = s.fieldVersion();
    field_->setText(s.identity());
  }
  // fieldEnabled() also decides below whether the save button has a handler, so editing and saving
  // are switched on and off together.
  field_->setEditable(s.fieldEnabled());
  // These parts come and go with the state and are rebuilt in a fixed order: error, reload, save.
  // field_ sits outside this box, so clearing it does not touch the typed text.
  for (Gtk::Widget* child : dynamic_->get_children()) delete child;
  if (s.error()) {
    auto* banner = Gtk::make_managed<QuarnBanner>(
        QuarnBannerParams{.tone = QuarnBannerTone::danger, .icon = "error", .title = *s.error()});
    setKey(*banner, "service_error");
    dynamic_->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  if (s.reloadShown()) {
    // During a save the button stays visible but has no handler, so a reload cannot be started
    // from it until the next redraw after saving ends.
    auto* reload = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Reload service settings",
        .onPressed = s.saving() ? std::function<void()>() : [this]() { spawn(state_->reload(), "reload service"); },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    reload->set_halign(Gtk::ALIGN_START);
    setKey(*reload, "service_reload");
    dynamic_->pack_start(*reload, Gtk::PACK_SHRINK);
  }
  // saving() sets the label and the busy flag, while the handler depends on fieldEnabled() alone.
  auto* save = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = s.saving() ? "Saving\u2026" : "Save service",
      .onPressed = s.fieldEnabled() ? std::function<void()>([this]() { spawn(state_->save(), "save service"); }) : nullptr,
      .expand = true,
      .busy = s.saving()});
  setKey(*save, "service_save");
  dynamic_->pack_start(*save, Gtk::PACK_SHRINK);
  // The revealer's no-show-all flag keeps a parent's show_all() from reaching these new widgets,
  // so they are shown from here.
  dynamic_->show_all();
}

} // namespace quarn
