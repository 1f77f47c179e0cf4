/*
 * Shows the sheet from which the user shares an invite text for Quarn, with or without their own
 * ID, or goes on to invite people to a network. The constructor leaves out the parts for which it
 * was given nothing, and share() builds the text and sends it through the replaceable
 * shareQuarnInvite(). The network button does not open the next dialog itself: it closes the sheet
 * with a result, and showShareQuarnSheet(), which waits for that result, then opens the invitation
 * dialog.
 */
#include "lib/screens/networks/share_quarn_sheet.hpp"

#include "lib/screens/networks/logic/network_entry.hpp"
#include "lib/screens/networks/share_invitation_dialog.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// The one result the sheet closes with. "Not now" and a finished share close it without a value,
// so the caller does nothing more.
const std::string kNetworkResult = "network";

// A clipboard error is not caught here; it passes to shareNow(), which awaits this and logs it.
// The message is shown on the context, which is the navigator when the sheet calls this, so it
// does not depend on the sheet staying open.
Task<void> copyInvite(Gtk::Widget* context, WeakLife life, std::string text) {
  auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(text));
  co_await std::move(copying);
  if (life.alive()) showSnackBar(*context, {.text = kInviteCopiedSnack});
}

// Started straight from a button with nobody awaiting it, so it catches and logs its own failure
// and then shows no message.
Task<void> copyId(Gtk::Widget* context, WeakLife life, std::string id) {
  try {
    auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(id));
    co_await std::move(copying);
  } catch (...) {
    consoleLog("Copying the Quarn ID failed: " + describeError(std::current_exception()));
    co_return;
  }
  if (life.alive()) showSnackBar(*context, {.text = "Quarn ID copied", .durationMs = 2000});
}

KitLabel* text(const std::string& s, TextStyle style, Paint color) {
  auto* label = Gtk::make_managed<KitLabel>(s, style, color);
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

class ShareQuarnSheet : public Gtk::Box {
public:
  // Without an ID the switch and the ID row are missing, and without a network its card is
  // missing. A network that is not ready for sharing still gets its card, with another text and a
  // button that does nothing.
  ShareQuarnSheet(std::optional<std::string> identityHash, std::optional<Org> network, bool shareReady)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), id_(std::move(identityHash)), network_(std::move(network)) {
    setKey(*this, "share_quarn_sheet");
    set_margin_start(20);
    set_margin_end(20);
    set_margin_bottom(20);
    set_margin_top(10);
    auto* handle = Gtk::make_managed<SheetGrabHandle>();
    handle->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*handle, Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<QuarnSheetHeader>(
                   QuarnSheetHeaderParams{.title = "Share Quarn", .leading = Gtk::make_managed<QuarnLogo>(30)}),
               Gtk::PACK_SHRINK);
    pack_start(*text(kShareQuarnExplanation, sansStyle(13, std::nullopt, 1.45), &QuarnTokens::inkMuted),
               Gtk::PACK_SHRINK);

    // The switch and the ID row are made only here and stay null otherwise. setIncludeId() uses
    // both unchecked, which holds because only this switch calls it.
    if (hasId()) {
      auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      texts->pack_start(*text("Include my Quarn ID", sansStyle(14, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
      texts->pack_start(*text("Anyone with this ID can look up your path and attempt contact.", sansStyle(12.5),
                              &QuarnTokens::inkMuted),
                        Gtk::PACK_SHRINK);
      card->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      // Starts switched on, in step with the initial value of includeId_; change the two together,
      // or the first share will not match what the switch shows.
      switch_ = Gtk::make_managed<QuarnSwitch>(true, [this](bool on) { setIncludeId(on); });
      setKey(*switch_, "share_quarn_include_id");
      switch_->setAccessibleName("Include my Quarn ID");
      switch_->set_valign(Gtk::ALIGN_CENTER);
      card->pack_start(*switch_, Gtk::PACK_SHRINK);
      pack_start(*Gtk::make_managed<QuarnCard>(card), Gtk::PACK_SHRINK);

      idRow_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      setKey(*idRow_, "share_quarn_id_row");
      auto* mono = Gtk::make_managed<Mono>(*id_, 12.5, &QuarnTokens::ink);
      mono->set_selectable(true);
      mono->set_xalign(0);
      mono->set_line_wrap(true);
      // An ID is one long word without spaces, so it has to be allowed to break between characters
      // to fit a narrow sheet.
      mono->set_line_wrap_mode(Pango::WRAP_CHAR);
      idRow_->pack_start(*mono, Gtk::PACK_EXPAND_WIDGET);
      auto* copy = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Copy ID", .icon = "content_copy",
          .onPressed = [this]() { spawn(copyId(this, widgetLife(*this), *id_), "copy Quarn ID"); },
          .variant = QuarnButtonVariant::ghost, .size = QuarnButtonSize::small});
      setKey(*copy, "share_quarn_copy_id");
      idRow_->pack_start(*copy, Gtk::PACK_SHRINK);
      pack_start(*idRow_, Gtk::PACK_SHRINK);
    }

    if (network_) {
      auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
      card->pack_start(*text("Invite people to " + network_->displayName, sansStyle(14, 600), &QuarnTokens::ink),
                       Gtk::PACK_SHRINK);
      auto* body = text(shareReady ? kShareReadyBody : kSharePendingBody, sansStyle(12.5, std::nullopt, 1.45),
                        &QuarnTokens::inkMuted);
      setKey(*body, "share_quarn_network_body");
      card->pack_start(*body, Gtk::PACK_SHRINK);
      // Readiness was read once, when the sheet was opened; the button does not change if the
      // network becomes ready while the sheet is up.
      auto* share = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Share network invitation", .icon = "share",
          .onPressed = shareReady ? [this]() { closePopup(*this, kNetworkResult); } : std::function<void()>(),
          .variant = QuarnButtonVariant::secondary, .expand = true});
      setKey(*share, "share_quarn_network");
      card->pack_start(*share, Gtk::PACK_SHRINK);
      auto* frame = Gtk::make_managed<QuarnCard>(card);
      setKey(*frame, "share_quarn_network_card");
      pack_start(*frame, Gtk::PACK_SHRINK);
    }

    // The this-> in the handler is needed: the button variable being declared here has the same
    // name as the method and hides it.
    auto* share = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Share Quarn", .onPressed = [this]() { this->share(); }, .expand = true});
    setKey(*share, "share_quarn_share");
    pack_start(*share, Gtk::PACK_SHRINK);
    auto* later = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Not now", .onPressed = [this]() { closePopup(*this); }, .variant = QuarnButtonVariant::ghost});
    setKey(*later, "share_quarn_not_now");
    later->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*later, Gtk::PACK_SHRINK);
  }

private:
  // An empty ID counts as none, so the sheet never offers to include a blank one.
  bool hasId() const { return id_ && !id_->empty(); }

  // Hiding the row is only for the eye; the flag is what share() reads when it builds the text.
  void setIncludeId(bool on) {
    includeId_ = on;
    switch_->setValue(on);
    idRow_->set_visible(on);
  }

  // The ID goes into the text only when there is one and the switch is on; otherwise the invite is
  // built without it.
  void share() {
    const std::optional<std::string> id = hasId() && includeId_ ? id_ : std::nullopt;
    spawn(shareNow(this, widgetLife(*this), buildQuarnInviteText(id)), "share Quarn");
  }

  // Static, with the sheet's life handed in, because the sheet can be closed while the share is
  // under way. Before the wait self can be used freely, after it only when the life says so.
  static Task<void> shareNow(ShareQuarnSheet* self, WeakLife life, std::string invite) {
    // The share facility is given the navigator rather than the sheet, since the sheet is closed
    // at the end. Without a navigator nothing is shared and the sheet stays open.
    Gtk::Widget* anchor = Navigator::maybeOf(*self);
    if (!anchor) co_return;
    try {
      // The sheet's rectangle is taken now, before the wait, while the sheet is still on screen.
      auto sharing = shareQuarnInvite()(*anchor, std::move(invite), shareOriginOf(*self));
      co_await std::move(sharing);
    } catch (...) {
      // A failure is only logged; the sheet closes below just as it does after a successful share.
      consoleLog("Sharing the invite failed: " + describeError(std::current_exception()));
    }
    if (life.alive()) closePopup(*self);
  }

  // Empty optional or empty string both mean that there is no ID to offer; hasId() covers the two.
  std::optional<std::string> id_;
  std::optional<Org> network_;
  bool includeId_ = true;
  QuarnSwitch* switch_ = nullptr;
  Gtk::Box* idRow_ = nullptr;
};

} // namespace

// The default has no use for the rectangle: it copies the text to the clipboard and says so. A
// replacement that opens a popup can place it by that rectangle.
QuarnInviteShareFn& shareQuarnInvite() {
  static QuarnInviteShareFn fn = [](Gtk::Widget& context, std::string text, std::optional<ShareRect>) {
    return copyInvite(&context, widgetLife(context), std::move(text));
  };
  return fn;
}

Task<void> showShareQuarnSheet(Gtk::Widget& context, std::optional<std::string> identityHash, const Org* network,
                               QuarnProvider& store) {
  // The pointer is the store's; copy before any wait.
  std::optional<Org> given = network ? std::optional<Org>(*network) : std::nullopt;
  // A network known only by its public ID has no keyset to hand on, so the sheet is told of no
  // network and leaves the card out.
  std::optional<Org> withKeyset = given && given->hasKeyset() ? given : std::nullopt;
  const bool ready = given && store.networkShareReady(given->orgId);
  WeakLife life = widgetLife(context);
  Gtk::Widget* anchor = &context;
  auto shown = showQuarnSheet<std::string>(context, new ShareQuarnSheet(std::move(identityHash), withKeyset, ready),
                                           {.key = "share_quarn_surface"});
  std::optional<std::string> result = co_await std::move(shown);
  // The sheet may have been open for long, so the context must still be alive before a second
  // dialog is put on it. A sheet closed without a value gives an empty result, which does not
  // equal the network one.
  if (result == kNetworkResult && life.alive() && given) {
    auto inviting = showNetworkInvitation(*anchor, store, *given);
    co_await std::move(inviting);
  }
}

} // namespace quarn
