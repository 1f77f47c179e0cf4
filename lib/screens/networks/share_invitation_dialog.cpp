/*
 * Shows the dialog that passes on one network's invitation, and gives its flow what it needs from
 * the desktop. The view owns a ShareInvitationFlow, which holds the state: the buttons start an
 * export through press(), and the flow's listener calls refresh() to redraw them.
 * shareInvitationDeps() ties the flow to the store's connection, the clipboard, the save dialog
 * and the file writer. Sharing goes through a replaceable function, which by default saves the
 * file. The save-dialog coroutines check the widget's life before they touch it.
 */
#include "lib/screens/networks/share_invitation_dialog.hpp"

#include "lib/services/platform.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

constexpr const char* kHint =
    "Anyone with this invitation can join and share access. Share sends the invitation file; on their device they open "
    "it in Quarn, or copy it and use Join network \u2192 Paste invitation.";

// Offers only the first file of the request and ends quietly when there is none or no path was
// chosen. Once a path is chosen the file is written even if the widget has gone in the meantime;
// only the message is then left out.
Task<void> saveThroughDialog(Gtk::Widget* context, WeakLife life, InvitationShareRequest request) {
  if (!life.alive() || request.files.empty()) co_return;
  auto asking = pickSavePath(*context, SavePathOptions{.title = share_text::kSaveTitle,
                                                       .suggestedName = request.files.front().name,
                                                       .extensions = {}});
  std::optional<std::string> path = co_await std::move(asking);
  if (!path) co_return;
  // The bytes are moved out because they are not needed again, but the path is kept for the
  // message after the write.
  auto writing = writeInvitationFile(*path, std::move(request.files.front().bytes));
  co_await std::move(writing);
  if (life.alive()) showSnackBar(*context, {.text = invitationSavedText(*path)});
}

// A widget that is already gone gives the same answer as a picker that returned no path, so the
// caller has one case to handle.
Task<std::optional<std::string>> askSavePath(Gtk::Widget* context, WeakLife life, std::string title, std::string name) {
  if (!life.alive()) co_return std::nullopt;
  auto asking = pickSavePath(*context, SavePathOptions{.title = std::move(title), .suggestedName = std::move(name), .extensions = {}});
  co_return co_await std::move(asking);
}

// An error from the clipboard is not caught here; it reaches the one who awaits the task.
Task<void> copyText(std::string text) {
  auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(text));
  co_await std::move(copying);
}

class ShareInvitationView : public Gtk::Box {
public:
  // The flow's facilities are made from *this before the view's own members exist. That works
  // because they only take the address and the widget's life, and the Gtk::Box base is complete by
  // then.
  ShareInvitationView(QuarnProvider& store, const Org& network)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        flow_(shareInvitationDeps(store, *this), network.orgId, network.displayName) {
    setKey(*this, "share_invitation_dialog");
    set_margin_start(24);
    set_margin_end(24);
    set_margin_top(24);
    set_margin_bottom(24);
    auto* title = Gtk::make_managed<KitLabel>(flow_.title(), sansStyle(17, 700), &QuarnTokens::ink);
    title->set_line_wrap(true);
    title->set_xalign(0);
    setKey(*title, "share_invitation_title");
    pack_start(*title, Gtk::PACK_SHRINK);
    auto* hint = Gtk::make_managed<KitLabel>(kHint, sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
    hint->set_line_wrap(true);
    hint->set_max_width_chars(58);
    hint->set_xalign(0);
    pack_start(*hint, Gtk::PACK_SHRINK);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    copy_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Copy invitation code", .icon = "content_copy",
                                                             .variant = QuarnButtonVariant::secondary,
                                                             .size = QuarnButtonSize::small});
    setKey(*copy_, "share_invitation_copy");
    save_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Save invitation", .icon = "save",
                                                             .variant = QuarnButtonVariant::secondary,
                                                             .size = QuarnButtonSize::small});
    setKey(*save_, "share_invitation_save");
    buttons->pack_start(*copy_, Gtk::PACK_SHRINK);
    buttons->pack_start(*save_, Gtk::PACK_SHRINK);
    pack_start(*buttons, Gtk::PACK_SHRINK);

    notice_ = line("share_invitation_notice", &QuarnTokens::accent);
    error_ = line("share_invitation_error", &QuarnTokens::danger);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_halign(Gtk::ALIGN_END);
    row->set_margin_top(12);
    done_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Done", .variant = QuarnButtonVariant::ghost});
    setKey(*done_, "share_invitation_done");
    share_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Share invitation", .icon = "share"});
    setKey(*share_, "share_invitation_share");
    row->pack_start(*done_, Gtk::PACK_SHRINK);
    row->pack_start(*share_, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
    // The buttons were made without handlers; this first refresh gives them theirs and sets the
    // two message lines.
    sub_ = flow_.addListener([this]() { refresh(); });
    refresh();
  }

private:
  // Makes a message line that starts out hidden. It is kept out of show_all(), so showing the
  // dialog does not reveal an empty line; refresh() alone decides when it is seen.
  KitLabel* line(const std::string& key, Paint color) {
    auto* label = Gtk::make_managed<KitLabel>("", sansStyle(12.5, std::nullopt, 1.45), color);
    label->set_line_wrap(true);
    label->set_max_width_chars(58);
    label->set_xalign(0);
    setKey(*label, key);
    label->set_no_show_all(true);
    pack_start(*label, Gtk::PACK_SHRINK);
    return label;
  }

  // Share passes (true, false), copy (false, true) and save (false, false). The busy check is
  // needed because the share button keeps its handler during an export, so a second press has to
  // be dropped here.
  void press(bool share, bool copyCode) {
    if (flow_.busy()) return;
    spawn(flow_.exportInvitation(share, copyCode), "export invitation");
  }

  // While an export runs, copy, save and Done get empty handlers, so Done cannot close the view
  // under it. The share button shows the progress instead.
  void refresh() {
    const bool busy = flow_.busy();
    copy_->setOnPressed(busy ? std::function<void()>() : [this]() { press(false, true); });
    save_->setOnPressed(busy ? std::function<void()>() : [this]() { press(false, false); });
    done_->setOnPressed(busy ? std::function<void()>() : [this]() { closePopup(*this); });
    share_->setOnPressed([this]() { press(true, false); });
    share_->setBusy(busy);
    share_->setLabel(busy ? "Preparing\u2026" : "Share invitation");
    // Comparing counts announces a save once: when the count goes from 0 to 1 the message appears,
    // and later refreshes at 1 stay silent. A second save to the same path raises the count again
    // and is announced too.
    if (flow_.saves() != savesShown_) {
      savesShown_ = flow_.saves();
      showSnackBar(*this, {.text = invitationSavedText(flow_.savedPath())});
    }
    notice_->set_text(flow_.notice().value_or(""));
    notice_->set_visible(flow_.notice().has_value());
    error_->set_text(flow_.error().value_or(""));
    error_->set_visible(flow_.error().has_value());
  }

  // Declared before the subscription, so the subscription is destroyed first, while the flow it
  // listens to still exists.
  ShareInvitationFlow flow_;
  Subscription sub_;
  int savesShown_ = 0;
  QuarnButton* copy_ = nullptr;
  QuarnButton* save_ = nullptr;
  QuarnButton* done_ = nullptr;
  QuarnButton* share_ = nullptr;
  KitLabel* notice_ = nullptr;
  KitLabel* error_ = nullptr;
};

} // namespace

// Returned by reference so that it can be assigned; the default is set up on the first call.
InvitationShareFn& shareInvitationParams() {
  static InvitationShareFn fn = [](Gtk::Widget& context, InvitationShareRequest request) {
    return saveThroughDialog(&context, widgetLife(context), std::move(request));
  };
  return fn;
}

std::optional<ShareRect> shareOriginOf(Gtk::Widget& widget) {
  if (!widget.get_realized()) return std::nullopt;
  const Gtk::Allocation a = widget.get_allocation();
  // Before its first layout a GTK widget has a 1 by 1 allocation, which is no place to point at.
  if (a.get_width() <= 1 || a.get_height() <= 1) return std::nullopt;
  int x = 0, y = 0;
  // Maps the widget's own corner to the window. A 300 by 200 widget that starts 24 right of and 24
  // below the window's corner gives 24, 24, 300, 200.
  if (Gtk::Widget* top = widget.get_toplevel(); top && widget.translate_coordinates(*top, 0, 0, x, y)) {
    return ShareRect{double(x), double(y), double(a.get_width()), double(a.get_height())};
  }
  return std::nullopt;
}

// The store and the context are held as bare pointers, so both must outlast the flow's calls. Only
// the save picker carries the widget's life with it.
ShareInvitationDeps shareInvitationDeps(QuarnProvider& store, Gtk::Widget& context) {
  ShareInvitationDeps d;
  QuarnProvider* s = &store;
  Gtk::Widget* c = &context;
  WeakLife life = widgetLife(context);
  d.send = [s](std::string action, Json payload) { return s->ws().sendRequest(std::move(action), std::move(payload)); };
  d.setClipboardText = [](std::string text) { return copyText(std::move(text)); };
  // The share function is looked up at each call, so a replacement also takes effect for a dialog
  // that is already open.
  d.share = [c](InvitationShareRequest request) { return shareInvitationParams()(*c, std::move(request)); };
  d.origin = [c]() { return shareOriginOf(*c); };
  d.pickSavePath = [c, life](std::string title, std::string name) {
    return askSavePath(c, life, std::move(title), std::move(name));
  };
  d.writeFile = [](std::string path, std::string bytes) { return writeInvitationFile(std::move(path), std::move(bytes)); };
  return d;
}

// The dialog has no result to give, hence the monostate. The network is taken by value, so the
// caller's copy need not last while the dialog is open.
Task<void> showNetworkInvitation(Gtk::Widget& context, QuarnProvider& store, Org network) {
  auto shown = showQuarnDialog<std::monostate>(context, new ShareInvitationView(store, network),
                                               {.key = "share_invitation_surface"});
  co_await std::move(shown);
}

} // namespace quarn
