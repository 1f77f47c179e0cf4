/*
 * Draws a banner that offers to send the start-up announce again, and a dialog that offers a newer
 * release. The banner is an empty box until the connection state and the network status call for
 * it, and each store change queues a refresh on the main loop's idle. A press sets busy_, sends
 * the request in a coroutine and redraws when that ends. The dialog is a coroutine too, whose
 * result is set by the button pressed.
 */
#include "lib/screens/setup/startup_announce.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/setup/logic/startup_logic.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {

// Holds the banner's coroutine. Since the banner can be destroyed while a request is under way,
// self is used after a wait only once life has been tested.
struct StartupAnnounceOps {
  static Task<void> retry(StartupAnnounceBanner* self, WeakLife life) {
    QuarnProvider* store = &self->store_;
    try {
      // Any reply counts as done; only a failure on the way ends the attempt.
      auto sending = store->ws().sendRequest("announce");
      // The reply's content is not read. The status fetched next decides whether the banner stays,
      // so after an error it is redrawn with "Retry now".
      co_await std::move(sending);
      if (life.alive()) {
        auto refreshing = store->fetchNetworkStatus();
        co_await std::move(refreshing);
      }
    } catch (const std::exception&) {
    }
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->refresh();
  }
};

StartupAnnounceBanner::StartupAnnounceBanner(QuarnProvider& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, "startup_announce_banner");
  // The refresh waits for idle because it deletes and rebuilds the children, which should not
  // happen in the middle of the store's notification.
  storeSub_ = store_.addListener([this] {
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) refresh();
    });
  });
  refresh();
}

// Queued idle callbacks hold a weak pointer to alive_, which expires when the members are
// destroyed, so a callback that runs later does nothing.
StartupAnnounceBanner::~StartupAnnounceBanner() { *alive_ = false; }

void StartupAnnounceBanner::refresh() {
  const bool show = setup::announceBannerVisible(store_.connectionState() == WsConnectionState::connected,
                                                 store_.networkStatus().value_or(Json()));
  // get_children() returns its own vector, so deleting a child does not disturb the loop. Deleting
  // also takes the widget out of the box.
  for (auto* child : get_children()) delete child;
  showing_ = show;
  if (!show) return;
  QuarnBannerParams params{.tone = QuarnBannerTone::warn, .icon = "campaign", .title = setup::kAnnounceSentence,
                           .actionLabel = std::string(busy_ ? "Retrying\u2026" : "Retry now")};
  // While busy the banner gets no action, and retry() tests busy_ as well for a press that arrives
  // before the redraw.
  if (!busy_) params.onAction = [this] { retry(); };
  params.margin = Insets{12, 8, 12, 0};
  auto* banner = Gtk::make_managed<QuarnBanner>(std::move(params));
  setKey(*banner, "startup_announce");
  pack_start(*banner, Gtk::PACK_SHRINK);
  show_all();
}

void StartupAnnounceBanner::retry() {
  if (busy_) return;
  busy_ = true;
  // The banner is rebuilt after the press has been handled, not inside it.
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) refresh();
  });
  spawn(StartupAnnounceOps::retry(this, widgetLife(*this)), "announce retry");
}

Task<std::optional<bool>> showUpdateAvailableDialog(Gtk::Widget& context, std::string runningVersion, UpdateInfo update) {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* logo = Gtk::make_managed<QuarnLogo>(44);
  logo->set_halign(Gtk::ALIGN_CENTER);
  content->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>(setup::updateTitle(update.version), sansStyle(17, 700), &QuarnTokens::ink);
  setKey(*title, "update_dialog_title");
  title->set_line_wrap(true);
  // Justification only aligns wrapped lines with each other; xalign then centres the text within
  // the label's width.
  title->set_justify(Gtk::JUSTIFY_CENTER);
  title->set_xalign(0.5);
  title->set_margin_top(4);
  content->pack_start(*title, Gtk::PACK_SHRINK);
  auto* hint = Gtk::make_managed<QuarnHint>(setup::updateHint(runningVersion));
  setKey(*hint, "update_dialog_hint");
  hint->set_justify(Gtk::JUSTIFY_CENTER);
  hint->set_xalign(0.5);
  content->pack_start(*hint, Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<KitLabel>(setup::kUpdateBody, sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
  body->set_line_wrap(true);
  body->set_max_width_chars(46);
  body->set_xalign(0);
  body->set_margin_top(6);
  content->pack_start(*body, Gtk::PACK_SHRINK);
  // Short windows scroll the text; the buttons stay below it.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_propagate_natural_width(true);
  // Leaves 220 pixels of the window for the rest of the dialog, but never caps the text below 160:
  // a window 700 high gives 480, while one 300 high gives 160 instead of 80.
  scroll->set_max_content_height(std::max(160, context.get_toplevel()->get_allocated_height() - 220));
  scroll->add(*content);

  auto* later = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Not now", .variant = QuarnButtonVariant::ghost});
  setKey(*later, "update_dialog_later");
  // The handler is set after construction because it needs the button's own pointer to close the
  // popup the button sits in.
  later->setOnPressed([later] { closePopup(*later, false); });
  auto* get = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Get the update"});
  setKey(*get, "update_dialog_get");
  get->setOnPressed([get] { closePopup(*get, true); });
  auto opening = showQuarnDialog<bool>(context, alertDialog({.content = scroll, .actions = {later, get}}),
                                       {.barrierDismissible = true, .key = "update_dialog"});
  co_return co_await std::move(opening);
}

} // namespace quarn
