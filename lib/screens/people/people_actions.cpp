// What the user does from the People tab: the more menu, a contact's
// options, the contact dialog, the Blocked sheet, announcing and restarting,
// and the pages it opens. Each step that waits checks afterwards that the
// screen still exists, and stops silently when it does not.
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/screens/people/peer_rows.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/screens/people/personnel_screen.hpp"
#include "lib/screens/placeholder_page.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// Turns menu specs into items whose value is the string the coroutines below compare with, and
// whose key is prefix plus value: "people-more-" and "blocked" give "people-more-blocked".
std::vector<QuarnMenuItem<std::string>> menuItems(const std::vector<people::MenuItemSpec>& specs, const QuarnTokens& tk,
                                                  const std::string& keyPrefix) {
  std::vector<QuarnMenuItem<std::string>> items;
  for (const auto& s : specs) {
    // A spec names its colour as a member of the tokens. It is looked up in tk now, so an item
    // holds a plain colour from the moment the menu is built; a spec without one leaves the colour
    // empty.
    items.push_back({.value = s.value,
                     .label = s.label,
                     .icon = s.icon,
                     .enabled = s.enabled,
                     .key = keyPrefix + s.value,
                     .color = s.color ? std::optional<Color>(tk.*(*s.color)) : std::nullopt});
  }
  return items;
}

// A page under a back header for a screen that is not built yet.
Gtk::Widget* placeholderUnderBackHeader(Navigator& nav, const std::string& title, Gtk::Widget* body) {
  // The back button keeps a reference to the navigator, which must therefore outlive the page.
  return underBackHeader(title, body, [&nav] { nav.pop(); });
}

// ---------------------------------------------------------------- the contact dialog

class ContactDetail : public Gtk::Box {
public:
  // Only body_ is remade on a store change. The row with Done and Message is built once here, so
  // those buttons, and any focus on them, survive a rebuild.
  ContactDetail(QuarnProvider& store, Peer opened, OpenChat openChat,
                std::shared_ptr<people::NetworkSightings> sightings)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), store_(store), peer_(std::move(opened)), openChat_(std::move(openChat)),
        sightings_(std::move(sightings)) {
    setKey(*this, "contact-detail");
    set_size_request(380, -1);
    for (auto side : {&Gtk::Widget::set_margin_start, &Gtk::Widget::set_margin_end, &Gtk::Widget::set_margin_top,
                      &Gtk::Widget::set_margin_bottom}) {
      (this->*side)(24);
    }
    body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    pack_start(*body_, Gtk::PACK_SHRINK);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    auto* done = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Done", .variant = QuarnButtonVariant::ghost});
    done->setOnPressed([done] { closePopup(*done); });
    auto* message = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Message", .icon = "chat_bubble_outline"});
    setKey(*message, "contact-detail-message");
    const std::string hash = peer_.destinationHash;
    auto open = openChat_;
    // The handler owns its copies of the callback and the hash, so it does not read this dialog
    // after closing it.
    message->setOnPressed([message, open, hash] {
      closePopup(*message);
      // The callback may be empty, and calling an empty std::function throws.
      if (open) open(hash);
    });
    actions->pack_start(*done, Gtk::PACK_SHRINK);
    actions->pack_start(*message, Gtk::PACK_SHRINK);
    pack_start(*actions, Gtk::PACK_SHRINK);
    // Fills body_ once by hand; the listener only covers later changes.
    rebuild();
    // The dialog follows the store while it is open.
    listening_ = store_.addListener([this] { rebuild(); });
  }

private:
  void rebuild() {
    // If the contact has left the store, the last copy stays, and the badges and detail rows go on
    // showing it.
    if (PeerPtr current = store_.peerForHash(peer_.destinationHash)) peer_ = *current;
    // Noted before the trust and network badges are worked out below, since both consult the
    // sightings.
    sightings_->note(peer_);
    // The old content goes as a whole, which is why no member points at a widget inside body_.
    replaceContent(*body_);
    // Worked out once for each rebuild and used for both the avatar's status and the badge text,
    // so the two cannot disagree.
    const people::LinkBadge badge = people::linkBadge(peer_.link(store_.clock()));
    auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    title->pack_start(*Gtk::make_managed<QuarnAvatar>(peer_.label(), 38, badge.statusWord), Gtk::PACK_SHRINK);
    auto* name = Gtk::make_managed<KitLabel>(store_.getPeerName(peer_.destinationHash), sansStyle(17, 700),
                                             &QuarnTokens::ink);
    name->set_xalign(0);
    ellipsizeLine(*name);
    title->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    body_->pack_start(*title, Gtk::PACK_SHRINK);

    auto* badges = Gtk::make_managed<WrapBox>(6, 6);
    badges->append(Gtk::make_managed<OpsBadge>(badge.text, badge.color, 10));
    badges->append(Gtk::make_managed<VendorBadge>(people::vendorTier(peer_), false, true));
    if (people::hasTrustGrant(store_, peer_, sightings_.get())) badges->append(Gtk::make_managed<TrustBadge>());
    if (auto chip = people::orgChip(peer_, store_.orgs(), sightings_.get())) badges->append(orgChipWidget(*chip));
    body_->pack_start(*badges, Gtk::PACK_SHRINK);

    for (const people::DetailRow& row : people::detailRows(peer_)) {
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      auto* label = Gtk::make_managed<Mono>(upperCase(row.label), 9.5, std::nullopt, 500, 0.8);
      label->set_size_request(90, -1);
      label->set_xalign(0);
      label->set_valign(Gtk::ALIGN_START);
      line->pack_start(*label, Gtk::PACK_SHRINK);
      // The cast gives both arms of the choice the same type, so the settings below apply to
      // either kind of label.
      KitLabel* value = row.mono ? static_cast<KitLabel*>(Gtk::make_managed<Mono>(row.value, 11, Paint(&QuarnTokens::ink)))
                                 : Gtk::make_managed<KitLabel>(row.value, sansStyle(12), &QuarnTokens::ink);
      value->set_xalign(0);
      value->set_line_wrap(true);
      // Breaks inside a word when it must: a long value without spaces would otherwise force the
      // dialog wider.
      value->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      // Only the monospaced values can be selected for copying.
      value->set_selectable(row.mono);
      // Copyable, but not selected whole when the dialog takes the focus.
      value->set_can_focus(false);
      line->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
      body_->pack_start(*line, Gtk::PACK_SHRINK);
    }
    // GTK 3 widgets start hidden, and a rebuild happens when the dialog is already on screen, so
    // the new ones have to be shown here.
    body_->show_all();
  }

  QuarnProvider& store_;
  Peer peer_;
  OpenChat openChat_;
  // Shared with the screen that opened the dialog, so what is noted here counts there too.
  std::shared_ptr<people::NetworkSightings> sightings_;
  Gtk::Box* body_ = nullptr;
  Subscription listening_;
};

// ---------------------------------------------------------------- the Blocked sheet

Task<void> unblockRow(Gtk::Widget* context, WeakLife life, QuarnProvider* store, Json row) {
  // Worked out before any wait, as every outcome below names the peer.
  const std::string name = people::blockedName(row);
  auto it = row.find("identity_hash");
  // A missing, non-string or empty identity stops here, before the store is called. The context
  // needs no life test yet, because nothing has been awaited since the press.
  if (it == row.end() || !it->is_string() || it->get<std::string>().empty()) {
    showSnackBar(*context, {.text = people::sheetUnblockNoIdentity(name)});
    co_return;
  }
  auto unblocking = store->unblockPeer(it->get<std::string>());
  const bool ok = co_await std::move(unblocking);
  // Closing the sheet during the request does not undo the request; only its message is dropped.
  if (!life.alive()) co_return;
  showSnackBar(*context, {.text = people::sheetUnblockOutcome(name, ok)});
}

// Lists the store's blocks and remakes the whole list at each store notification. A successful
// unblock does not remove its row here; the row goes when the store notifies and no longer lists
// it.
class BlockedSheet : public Gtk::Box {
public:
  explicit BlockedSheet(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), store_(store) {
    setKey(*this, "blocked-sheet");
    set_margin_start(20);
    set_margin_end(20);
    set_margin_bottom(20);
    pack_start(*sheetGrab(), Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{
                   .title = "Blocked", .leading = Gtk::make_managed<KitIcon>("block", 20, &QuarnTokens::danger)}),
               Gtk::PACK_SHRINK);
    list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    pack_start(*list_, Gtk::PACK_SHRINK);
    rebuild();
    listening_ = store_.addListener([this] { rebuild(); });
  }

private:
  void rebuild() {
    replaceContent(*list_);
    // With no blocks the hint stands alone, since the loop below then adds nothing.
    if (store_.blocked().empty()) {
      auto* none = Gtk::make_managed<QuarnHint>("No blocked peers.");
      none->set_xalign(0);
      setKey(*none, "blocked-none");
      list_->pack_start(*none, Gtk::PACK_SHRINK);
    }
    int index = 0;
    for (const Json& row : store_.blocked()) {
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      // Numbered by position from blocked-row-0, so the same peer can get another key after a
      // rebuild.
      setKey(*line, "blocked-row-" + std::to_string(index++));
      auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      auto* name = Gtk::make_managed<KitLabel>(people::blockedName(row), sansStyle(14, 600), &QuarnTokens::ink);
      name->set_xalign(0);
      ellipsizeLine(*name);
      text->pack_start(*name, Gtk::PACK_SHRINK);
      auto* until = Gtk::make_managed<Mono>(people::blockedUntil(row), 10.5);
      until->set_xalign(0);
      text->pack_start(*until, Gtk::PACK_SHRINK);
      line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      auto* unblock = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Unblock", .variant = QuarnButtonVariant::ghost, .size = QuarnButtonSize::small});
      QuarnProvider* store = &store_;
      Gtk::Widget* self = this;
      // row refers into the store's list, which may change before the button is pressed, so the
      // handler keeps its own copy.
      const Json copy = row;
      // Tied to the sheet and not to the button: a store notification during the request remakes
      // the rows and takes the button away, while the sheet is still there to show the result.
      unblock->setOnPressed([self, store, copy] { spawn(unblockRow(self, widgetLife(*self), store, copy), "unblock"); });
      unblock->set_valign(Gtk::ALIGN_CENTER);
      // One "Unblock" a row: read out, each says whom it lets back.
      unblock->setAccessibleName("Unblock " + people::blockedName(row));
      line->pack_start(*unblock, Gtk::PACK_SHRINK);
      line->set_margin_top(6);
      line->set_margin_bottom(6);
      list_->pack_start(*line, Gtk::PACK_SHRINK);
    }
    // Rebuilds also run while the sheet is open, and newly made rows are hidden until shown.
    list_->show_all();
  }

  QuarnProvider& store_;
  Gtk::Box* list_ = nullptr;
  Subscription listening_;
};

} // namespace

void PersonnelScreen::openMoreMenu() { spawn(moreMenu(this, widgetLife(*this)), "people more menu"); }

// Static, with self and its life passed in, as are the other coroutines of the screen: self may be
// used after a wait only once life has been tested.
Task<void> PersonnelScreen::moreMenu(PersonnelScreen* self, WeakLife life) {
  // A button that is not on screen cannot anchor a menu, so the request is dropped.
  if (!self->moreButton_->get_mapped()) co_return;
  // The device hash and connection state are read once, as the menu opens; a later change does not
  // alter an open menu.
  auto items = menuItems(people::moreMenuItems(self->store_.deviceHash().has_value(),
                                               self->store_.connectionState() == WsConnectionState::connected),
                         t(*self), "people-more-");
  auto choosing = showQuarnMenu<std::string>(*self->moreButton_, std::move(items), {.key = "people-more-menu"});
  std::optional<std::string> choice = co_await std::move(choosing);
  // A menu closed without a pick returns no choice and ends here.
  if (!life.alive() || !choice) co_return;
  // The strings must match the values in people::moreMenuItems; one that matches nothing does
  // nothing, without a message.
  if (*choice == "blocked") self->showBlockedSheet();
  if (*choice == "share") self->openShare();
  if (*choice == "announce") self->announce();
  if (*choice == "restart") spawn(restartNetworking(self, life), "restart networking");
}

void PersonnelScreen::openOptions(const std::string& hash, Gtk::Widget& anchor) {
  spawn(options(this, widgetLife(*this), hash, &anchor), "contact options");
}

// hash is taken by value because the caller's string may be gone after the first wait. The anchor
// is only a pointer and is used solely before that wait, so the row it belongs to may disappear
// while the menu is open.
Task<void> PersonnelScreen::options(PersonnelScreen* self, WeakLife life, std::string hash, Gtk::Widget* anchor) {
  PeerPtr found = self->store_.peerForHash(hash);
  if (!found) co_return;
  // A copy, so that rename, remove, block and unblock act on the contact the menu was opened for,
  // even if the store drops or replaces it meanwhile.
  const Peer peer = *found;
  // Built from the store as it is now: a block lifted elsewhere shows here.
  auto items = menuItems(people::contactMenuItems(peer, people::hasTrustGrant(self->store_, peer, self->sightings_.get()),
                                                  self->store_.blockedSourceHashes().contains(hash)),
                         t(*self), "peer-option-");
  auto choosing = showQuarnMenu<std::string>(*anchor, std::move(items), {.key = "peer-options-menu"});
  std::optional<std::string> choice = co_await std::move(choosing);
  if (!life.alive() || !choice) co_return;
  // Chat is the one choice that depends on a callback, which may be empty; the pick then does
  // nothing.
  if (*choice == "chat" && self->openChat_) self->openChat_(hash);
  if (*choice == "info") self->openDetail(hash);
  if (*choice == "rename") spawn(showRenamePeerDialog(*self, self->store_, peer), "rename contact");
  if (*choice == "remove") spawn(removeContact(self, life, peer), "remove contact");
  if (*choice == "block") spawn(block(self, life, peer), "block contact");
  if (*choice == "unblock") spawn(unblock(self, life, peer), "unblock contact");
}

Task<void> PersonnelScreen::removeContact(PersonnelScreen* self, WeakLife life, Peer peer) {
  // Decided once, before asking, and used again for the outcome, so the question and the result
  // describe the same kind of removal even if the trust grant changes in between.
  const auto which = people::removeCase(peer, people::hasTrustGrant(self->store_, peer, self->sightings_.get()));
  const people::ConfirmTexts texts = people::removeTexts(which, peer.label());
  auto asking = showPeopleConfirm(*self, texts.title, texts.body, texts.confirm);
  std::optional<bool> confirmed = co_await std::move(asking);
  // A dialog dismissed without an answer gives an empty optional, which counts as no.
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  auto removing = self->store_.removeContact(peer.destinationHash);
  const bool ok = co_await std::move(removing);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = people::removeOutcome(which, peer.label(), ok), .durationMs = 3000});
}

Task<void> PersonnelScreen::block(PersonnelScreen* self, WeakLife life, Peer peer) {
  auto asking = showBlockDurationPicker(*self, people::blockTitle(peer.label()));
  people::BlockDuration d = co_await std::move(asking);
  // Cancelling the picker or leaving the screen while it is open ends here, with nothing sent to
  // the store.
  if (!life.alive() || !d.confirmed) co_return;
  auto blocking = self->store_.blockPeer(peer.destinationHash, d.durationSeconds);
  std::optional<std::string> code = co_await std::move(blocking);
  if (!life.alive()) co_return;
  // Success and failure share this line: whatever code came back, or none, goes to blockOutcome
  // for the wording.
  showSnackBar(*self, {.text = people::blockOutcome(peer.label(), code)});
}

Task<void> PersonnelScreen::unblock(PersonnelScreen* self, WeakLife life, Peer peer) {
  // The store lifts blocks by identity, so the contact's hash has to be matched to one first. With
  // no match there is nothing to send, and the user is told so.
  auto identity = self->store_.blockedIdentityForSource(peer.destinationHash);
  if (!identity) {
    showSnackBar(*self, {.text = people::unblockUnmatched(peer.label())});
    co_return;
  }
  auto unblocking = self->store_.unblockPeer(*identity);
  const bool ok = co_await std::move(unblocking);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = people::unblockOutcome(peer.label(), ok)});
}

void PersonnelScreen::openDetail(const std::string& hash) {
  PeerPtr peer = store_.peerForHash(hash);
  // The contact may have gone since the row was drawn or the menu opened; then no dialog opens.
  if (!peer) return;
  // The dialog gets its own copy of the peer and a share in the screen's sightings.
  openDialog(*this, Gtk::make_managed<ContactDetail>(store_, *peer, openChat_, sightings_), {.key = "contact-detail-surface"});
}

void PersonnelScreen::openAddContact() { spawn(showAddContactDialog(*this, store_), "add contact"); }

void PersonnelScreen::openNetworkSettings() {
  Navigator& nav = Navigator::of(*this);
  // Openers are optional. This one returns a page and is given the way back as a callback; without
  // it a placeholder under a back header is pushed.
  if (openers_.networkSettings) {
    nav.pushPage(openers_.networkSettings(store_, [&nav] { nav.pop(); }));
    return;
  }
  nav.pushPage(placeholderUnderBackHeader(
      nav, "Network settings", Gtk::make_managed<PlaceholderPage>(
                              "people_network_settings_placeholder", "Network settings",
                              "The settings screen, opened on its Network section, will stand here; it is not built yet.")));
}

void PersonnelScreen::openShare() {
  const auto device = store_.deviceHash();
  // Checked again although the menu was built from the same hash, because the hash can go while
  // the menu is open.
  if (!device) return;
  if (openers_.shareQuarnId) {
    // This opener presents itself, so nothing is pushed here, unlike the network settings opener,
    // which returns a page.
    openers_.shareQuarnId(*this, store_, *device, store_.primaryPublisher());
    return;
  }
  Navigator& nav = Navigator::of(*this);
  nav.pushPage(placeholderUnderBackHeader(
      nav, "Share Quarn ID", Gtk::make_managed<PlaceholderPage>("people_share_placeholder", "Share Quarn ID",
                                                           "The share sheet for your Quarn ID will stand here; it is "
                                                           "not built yet.")));
}

void PersonnelScreen::showBlockedSheet() {
  // Not waited for: the sheet opens at once with the blocks the store already has, and its
  // listener rebuilds the list when the store notifies.
  spawn(store_.loadBlocked(), "loadBlocked");
  openSheet(*this, Gtk::make_managed<BlockedSheet>(store_), {.key = "blocked-sheet-surface"});
}

void PersonnelScreen::announce() {
  // A second request while one is running is ignored without a word, whereas the cooldown below is
  // explained to the user.
  if (announcing_) return;
  // An empty result means no cooldown is running and the announcement may go out.
  if (auto remaining = store_.manualAnnounceCooldownRemaining()) {
    showSnackBar(*this, {.text = people::announceCooldownText(*remaining), .durationMs = 2000});
    return;
  }
  spawn(announceNow(this, widgetLife(*this)), "announce");
}

Task<void> PersonnelScreen::announceNow(PersonnelScreen* self, WeakLife life) {
  self->announcing_ = true;
  auto announcing = self->store_.announce();
  const bool ok = co_await std::move(announcing);
  if (!life.alive()) co_return;
  // Cleared for failure as well as success, so the user can try again. It belongs to the screen,
  // hence after the life test.
  self->announcing_ = false;
  showSnackBar(*self, {.text = people::announceOutcome(ok), .durationMs = 3000});
}

Task<void> PersonnelScreen::restartNetworking(PersonnelScreen* self, WeakLife life) {
  auto asking = showPeopleConfirm(*self, "Restart networking",
                                  "Restart the Quarn backend now? The mesh link will drop for a few seconds while it "
                                  "comes back up.",
                                  "Restart", false);
  // The dialog warns that the link will drop, so only an explicit yes goes on to the restart.
  std::optional<bool> confirmed = co_await std::move(asking);
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  auto restarting = self->store_.restartNetworking();
  // The store returns the finished sentence for success or failure alike, and it is shown as it
  // comes.
  std::string sentence = co_await std::move(restarting);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = sentence, .durationMs = 7000});
}

} // namespace quarn
