/*
 * Builds the connections list and keeps it in step with the provider. A store change schedules one
 * idle refresh, which turns the current network status into cards keyed by interface name, reuses
 * the cards whose content is unchanged and sorts them into the on and off boxes. Presses on a card
 * start coroutines that wait for a sheet, a dialog or the provider, and check a life token before
 * they touch widgets again. A change that needs a restart raises a latch, and the slot above the
 * cards shows the restart banner, the pending notice or the default hint, in that priority.
 */
#include "lib/screens/connections/connections_body.hpp"

#include "lib/screens/connections/add_connection_screen.hpp"
#include "lib/screens/connections/interface_failures_view.hpp"
#include "lib/screens/connections/node_screen.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/screens/connections/view_support.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// The word feeds both the dot widget and the status key in refresh(), so two states that share a
// word also count as the same dot there. Anything but online and quiet falls to "off".
const char* dotWord(StatusDotWord w) {
  switch (w) {
  case StatusDotWord::online: return "online";
  case StatusDotWord::quiet: return "quiet";
  default: return "off";
  }
}

KitLabel* hint(const std::string& text) {
  auto* label = Gtk::make_managed<QuarnHint>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  return label;
}

// A null body is allowed and leaves a sheet with just the handle and the title.
Gtk::Widget* sheetColumn(const std::string& title, Gtk::Widget* body) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_bottom(20);
  auto* grab = Gtk::make_managed<SheetGrabHandle>();
  grab->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*grab, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = title}), Gtk::PACK_SHRINK);
  if (body) column->pack_start(*body, Gtk::PACK_SHRINK);
  return column;
}

Task<void> showAbout(Gtk::Widget* context, std::string title, std::string text) {
  auto showing = showQuarnSheet<bool>(*context, sheetColumn(title, hint(text)), {.key = "connection_about_sheet"});
  co_await std::move(showing);
}

// The strings and the callback are taken by value because the coroutine frame outlives the press
// that started it. An empty error means the switch went through.
Task<void> toggleConnection(QuarnProvider* store, WeakLife life, Gtk::Widget* context, std::string name, bool value,
                            std::function<void()> raise) {
  auto switching = store->setInterfaceEnabled(name, value);
  const std::optional<std::string> error = co_await std::move(switching);
  // The list may have been destroyed during the wait. Both branches below reach into it, raise()
  // through a captured pointer and the snack bar through context, so nothing may run past this
  // point without it.
  if (!life.alive()) co_return;
  if (!error) {
    raise();
  } else {
    showSnackBar(*context, {.text = "Error: " + *error});
  }
}

// Two waits, each followed by a life check: first for the answer, then for the removal. The
// provider's message is shown whether or not the removal succeeded.
Task<void> confirmDelete(QuarnProvider* store, WeakLife life, Gtk::Widget* context, std::string name,
                         std::function<void()> raise) {
  QuarnDialogActions actions = quarnDialogActions("Delete", nullptr, {.destructive = true});
  QuarnButton* confirm = actions.confirm;
  // Closing with true is what becomes the dialog's result. The Delete action is created without a
  // handler because the handler needs the button itself, which exists only after
  // quarnDialogActions returns.
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "connection_delete_confirm");
  auto asking = showQuarnDialog<bool>(
      *context,
      alertDialog({.title = "Delete connection",
                   .body = "Delete \"" + name +
                           "\"?\n\nThis removes it from this device. You can add it again later, but its settings are "
                           "not kept.",
                   .actions = actions}),
      {.key = "connection_delete_dialog"});
  const std::optional<bool> ok = co_await std::move(asking);
  // A dialog closed without an answer gives no value and counts as a refusal.
  if (!ok.value_or(false) || !life.alive()) co_return;
  auto removing = store->removeInterface(name);
  const RemoveInterfaceOutcome outcome = co_await std::move(removing);
  if (!life.alive()) co_return;
  showSnackBar(*context, {.text = outcome.message});
  // The restart banner is for an interface that was removed but not detached. With removed and
  // detached both true there is nothing left to apply, and with removed false nothing changed.
  if (outcome.removed && !outcome.detached) raise();
}

Gtk::Widget* backgroundOption(const BackgroundOption& option, bool current) {
  Gtk::Widget* row = optionRow("", option.title, option.text, current ? "check_circle" : "radio_button_unchecked",
                               current ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
  // Copied because the tap handler runs long after the option reference has ended.
  const std::string value = option.value;
  auto* press = Gtk::make_managed<KitFrame>();
  press->setContent(row);
  press->setPadding(Insets::symmetric(14, 12));
  press->setOnTap([press, value] { closePopup(*press, value); });
  setKey(*press, "background-option-" + option.value);
  return press;
}

// Saves the picked mode and stays silent on success; the card's text changes when a later refresh
// sees the new mode in its shape. Unlike switching or deleting, this does not raise the restart
// latch.
Task<void> chooseBackground(QuarnProvider* store, WeakLife life, Gtk::Widget* context, std::string name,
                            std::string current, bool autoKeeps) {
  auto* options = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  options->pack_start(*hint(backgroundSheetHint(name)), Gtk::PACK_SHRINK);
  for (const BackgroundOption& o : backgroundOptions(autoKeeps)) {
    options->pack_start(*backgroundOption(o, o.value == current), Gtk::PACK_SHRINK);
  }
  auto choosing = showQuarnSheet<std::string>(*context, sheetColumn("In the background", options),
                                              {.key = "background_sheet"});
  const std::optional<std::string> chosen = co_await std::move(choosing);
  // Dismissing the sheet or picking the mode already in force writes nothing to the store.
  if (!chosen || *chosen == current || !life.alive()) co_return;
  auto saving = store->setInterfaceBackground(name, *chosen);
  const std::optional<std::string> error = co_await std::move(saving);
  if (error && life.alive()) showSnackBar(*context, {.text = "Error: " + *error});
}

// Takes two separate lives because the list and the navigator can end at different times.
// restarting points at a field of the list, so it may be written only while life holds.
Task<void> restart(QuarnProvider* store, WeakLife life, Navigator* nav, WeakLife navLife, bool* restarting,
                   std::function<void()> refresh) {
  auto restarting_ = store->restartBackend();
  const BackendRestartOutcome outcome = co_await std::move(restarting_);
  if (life.alive()) {
    *restarting = false;
    // Runs after the flag is cleared, so that the top slot is redrawn with a button that works
    // again.
    refresh();
  }
  // The messenger was taken before the wait: the outcome shows even when
  // the list has gone.
  if (navLife.alive()) showSnackBar(*nav, {.text = outcome.message});
}

// Leaving the page without adding gives no outcome and ends here. A connection that is already
// live needs a fresh network status so the list can show it; one that is not live yet raises the
// restart banner instead.
Task<void> addFlow(QuarnProvider* store, WeakLife life, Navigator* nav, WeakLife navLife,
                   std::function<void()> raise) {
  auto pushing = nav->push<AddConnectionOutcome>(new AddConnectionScreen(*store, false));
  const std::optional<AddConnectionOutcome> outcome = co_await std::move(pushing);
  if (!outcome || !life.alive()) co_return;
  if (outcome->activated) {
    auto refresh = store->fetchNetworkStatus();
    co_await std::move(refresh);
    // Only the navigator is touched after this second wait, so its life is the one checked.
    if (navLife.alive()) showSnackBar(*nav, {.text = "Connection added \u2014 it is live now", .durationMs = 4000});
  } else {
    raise();
  }
}

} // namespace

// Returns an empty box rather than null for hidden content, so callers can place the result
// without a check.
Gtk::Widget* pendingNoticeBanner(const PendingNoticeContent& c, std::function<void()> onApply) {
  if (!c.visible) return Gtk::make_managed<Gtk::Box>();
  QuarnBannerParams p;
  p.tone = c.tone == PendingNoticeTone::info ? QuarnBannerTone::info : QuarnBannerTone::warn;
  p.icon = c.icon == PendingNoticeIcon::sync ? "sync" : c.icon == PendingNoticeIcon::pauseCircle ? "pause_circle" : "warning";
  p.title = c.title;
  if (!c.body.empty()) p.subtitle = c.body;
  // The button needs both a notice that asks for it and a callback; a caller that passes an empty
  // function gets a banner without an action.
  if (c.showsAction && onApply) {
    p.actionLabel = "Apply changes";
    p.onAction = std::move(onApply);
  }
  p.margin = Insets{.bottom = 14};
  auto* banner = Gtk::make_managed<QuarnBanner>(p);
  setKey(*banner, "pending_notice");
  return banner;
}

ConnectionsBody::ConnectionsBody(QuarnProvider& store, ConnectionsOpeners openers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), store_(store), openers_(std::move(openers)) {
  setKey(*this, "connections_body");
  // This outer lambda is an ordinary function, so the latch is raised at the moment of the call.
  // It then returns a task that has nothing to wait for, merely to satisfy the callback's type.
  failures_ = Gtk::make_managed<InterfaceFailures>(store, [this]() -> Task<void> {
    raiseLatch();
    return []() -> Task<void> { co_return; }();
  });
  pack_start(*failures_, Gtk::PACK_SHRINK);
  top_ = Gtk::make_managed<ViewSlot>();
  pack_start(*top_, Gtk::PACK_SHRINK);
  emptyHint_ = hint("No connections yet \u2014 add one below to reach the mesh.");
  setKey(*emptyHint_, "connections_empty");
  // Keeps a show_all() on a parent from revealing the hint. Its visibility, like that of the two
  // section headers below, is decided by refresh() alone.
  emptyHint_->set_no_show_all(true);
  pack_start(*emptyHint_, Gtk::PACK_SHRINK);
  activeHeader_ = Gtk::make_managed<SectionHeader>("ACTIVE");
  activeHeader_->set_no_show_all(true);
  pack_start(*activeHeader_, Gtk::PACK_SHRINK);
  activeBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  pack_start(*activeBox_, Gtk::PACK_SHRINK);
  availableHeader_ = Gtk::make_managed<SectionHeader>("AVAILABLE");
  availableHeader_->set_no_show_all(true);
  pack_start(*availableHeader_, Gtk::PACK_SHRINK);
  availableBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  pack_start(*availableBox_, Gtk::PACK_SHRINK);
  auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Add a connection", .icon = "add", .onPressed = [this] { openAddFlow(); }, .expand = true});
  setKey(*add, "connections_add");
  pack_start(*add, Gtk::PACK_SHRINK);

  storeSub_ = store.addListener([this] { onStoreChanged(); });
  // The provider may have no lifecycle source; the bridge is then not read from here.
  if (engine::AppLifecycle* lifecycle = store.lifecycleSource()) {
    lifecycleSub_ = lifecycle->onWindowEvent([this](engine::WindowEvent e) {
      // One window event can pass through several lifecycle states. Each is stored before the next
      // is looked at, so the step from another state to resumed is noticed even inside a single
      // event. As lifecycle_ starts as resumed, a first resumed event reads nothing.
      for (AppLifecycleState s : lifecycleStatesFor(lifecycle_, e)) {
        const bool back = s == AppLifecycleState::resumed && lifecycle_ != AppLifecycleState::resumed;
        lifecycle_ = s;
        if (back) readBridge();
      }
    });
  }
  // Filled directly instead of through the idle refresher, so the cards are there when the
  // constructor returns.
  refresh();
}

// Coroutines and frame callbacks hold a weak reference to alive_ and treat both an expired pointer
// and a false value as a list that is gone. The flag therefore drops before the rest is taken
// apart. The bridge exists only if it was read at least once.
ConnectionsBody::~ConnectionsBody() {
  *alive_ = false;
  lifecycleSub_.disconnect();
  if (bridge_) bridge_->dispose();
}

void ConnectionsBody::setBridgePairingRequired(std::optional<bool> required) {
  if (!required) return; // an unsupported bridge leaves the last state
  // A value of false is stored too, which is how a re-pair request disappears again once pairing
  // is in order.
  bridgePairing_ = required;
  refresher_.schedule();
}

namespace {
// A free coroutine with its state passed as parameters, which live in its frame for the whole
// wait. The list pointer is used only after the alive flag has been checked.
Task<void> readBridgeInto(Task<RNodeBleState> reading, std::weak_ptr<bool> alive, ConnectionsBody* list) {
  const RNodeBleState state = co_await std::move(reading);
  if (alive.expired() || !*alive.lock()) co_return;
  if (state.supported) list->setBridgePairingRequired(state.pairingRequired);
}
} // namespace

// The service is created once and reused for later reads. It must outlive the reading it started,
// so the list owns it.
void ConnectionsBody::readBridge() {
  if (!bridge_) bridge_ = std::make_unique<RNodeBleService>();
  spawn(readBridgeInto(bridge_->getState(), alive_, this), "bridge state");
}

// Handles two things at different speeds: the cards through the idle refresher on every change,
// and the latch after the next frame once the re-apply is reported complete.
void ConnectionsBody::onStoreChanged() {
  if (latch_.shouldLower(store_.configReapplyGeneration(), store_.configReapplyComplete())) {
    std::weak_ptr<bool> alive = alive_;
    afterFrame(*this, [this, alive] {
      if (alive.expired() || !*alive.lock()) return;
      // Several store changes can queue several of these callbacks before one frame. The first
      // lowers the latch and the others stop here.
      if (!latch_.up()) return;
      latch_.lower();
      refreshTop();
    });
  }
  refresher_.schedule();
}

// Remembers the re-apply generation at this moment, against which onStoreChanged() later decides
// when the banner may go. The slot is redrawn at once, without waiting for the idle refresh.
void ConnectionsBody::raiseLatch() {
  latch_.raise(store_.configReapplyGeneration());
  refreshTop();
}

// Describes the wanted content as a signature and builds a widget only when that differs from the
// one shown. This runs on every refresh, so rebuilding each time would replace a button the user
// may be about to press.
void ConnectionsBody::refreshTop() {
  std::string signature;
  Gtk::Widget* widget = nullptr;
  if (latch_.up()) {
    // The restarting flag is part of the signature: pressing Restart turns "latch0" into "latch1",
    // which rebuilds the banner without its handler until the restart ends.
    signature = std::string("latch") + (restarting_ ? "1" : "0");
    if (signature != topSignature_) {
      QuarnBannerParams p;
      p.tone = QuarnBannerTone::warn;
      p.icon = "warning";
      p.title = "Changes apply after a restart";
      p.actionLabel = "Restart";
      if (!restarting_) p.onAction = [this] { applyChanges(); };
      widget = Gtk::make_managed<QuarnBanner>(p);
      setKey(*widget, "restart_banner");
    }
  } else if (!store_.interfacesPending().empty() || store_.interfacesSettling()) {
    const PendingNoticeContent c =
        PendingConnectionsNotice::content(store_.interfacesPending(), store_.interfacesSettling(), !restarting_);
    // The separator keeps title and body apart, since "ab" with "c" and "a" with "bc" would
    // otherwise read the same. Any new field that changes the banner's look has to be added here,
    // or the old banner stays.
    signature = "notice" + c.title + "\x1f" + c.body + (c.showsAction ? "1" : "0") + (c.tone == PendingNoticeTone::info ? "i" : "w");
    if (signature != topSignature_) widget = pendingNoticeBanner(c, [this] { applyChanges(); });
  } else {
    signature = "hint";
    if (signature != topSignature_) {
      auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      column->pack_start(*hint(kConnectionsDefaultHint), Gtk::PACK_SHRINK);
      auto* about = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "About connections",
          .icon = "info",
          .onPressed =
              [this] {
                spawn(showAbout(this, "About connections",
                                "Each connection is a path to the mesh. Quarn uses them all at once \u2014 if one "
                                "drops, your messages find another way through.\n\n" +
                                    std::string(kConnectionsDefaultHint)),
                      "about connections");
              },
          .variant = QuarnButtonVariant::ghost,
          .size = QuarnButtonSize::small});
      setKey(*about, "connections_about");
      about->set_halign(Gtk::ALIGN_START);
      column->pack_start(*about, Gtk::PACK_SHRINK);
      widget = column;
    }
  }
  // A null widget means the slot already shows this signature. The signature is stored together
  // with the widget so the two cannot drift apart.
  if (widget) {
    topSignature_ = signature;
    top_->setChild(widget);
    widget->show_all();
  }
}

// Swaps the dot for a new one and keeps the label, whose pointer the card holds. get_children()
// returns its own list, so deleting children during the loop does not disturb it.
void ConnectionsBody::showStatus(Card& card, const ConnectionStatus& status) {
  for (Gtk::Widget* old : card.statusRow->get_children()) {
    if (old != card.statusLine) delete old;
  }
  auto* dot = Gtk::make_managed<StatusDot>(std::string(dotWord(status.dot)), 8);
  dot->set_valign(Gtk::ALIGN_CENTER);
  card.statusRow->pack_start(*dot, Gtk::PACK_SHRINK);
  // pack_start() puts the dot after the label that stayed, so it is moved to the front.
  card.statusRow->reorder_child(*dot, 0);
  dot->show();
  card.statusLine->set_text(status.line);
}

// Builds a card from one row; refresh() fills in the shape and status keys. The handlers copy the
// name and other values, because the row belongs to a list that ends with the refresh. Whatever is
// drawn here and can change must also be in the shape, or a reused card goes stale.
ConnectionsBody::Card ConnectionsBody::makeCard(const ConnectionRow& row, bool on, bool permanent, bool rePair) {
  const ConnectionVisual visual = connectionVisual(row.type, row.name);
  const ConnectionStatus status = connectionStatus(row, on, rePair);
  const std::string name = row.name;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  header->pack_start(*Gtk::make_managed<IconTile>(visual.icon, 20, Paint(visual.accent)), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* label = Gtk::make_managed<KitLabel>(visual.label, sansStyle(15, 600), &QuarnTokens::ink);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*label, Gtk::PACK_SHRINK);
  Card made;
  made.statusRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  Gtk::Box* statusRow = made.statusRow;
  made.statusLine = Gtk::make_managed<KitLabel>("", sansStyle(12.5), &QuarnTokens::inkMuted);
  made.statusLine->set_ellipsize(Pango::ELLIPSIZE_END);
  setKey(*made.statusLine, "connection-status-" + name);
  statusRow->pack_start(*made.statusLine, Gtk::PACK_SHRINK);
  // The row holds just the label at this point, so this first call removes nothing and adds the
  // dot.
  showStatus(made, status);
  texts->pack_start(*statusRow, Gtk::PACK_SHRINK);
  header->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  QuarnProvider* store = &store_;
  auto* toggle = Gtk::make_managed<QuarnSwitch>(on, [this, store, name](bool value) {
    spawn(toggleConnection(store, widgetLife(*this), this, name, value, [this] { raiseLatch(); }), "switch connection");
  });
  toggle->set_valign(Gtk::ALIGN_CENTER);
  toggle->setAccessibleName(visual.label);
  setKey(*toggle, "connection-switch-" + name);
  header->pack_start(*toggle, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  if (rePair) {
    auto* row2 = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row2->pack_start(*hint("The radio is no longer paired with this computer. Power-cycle it, then pair it again."),
                     Gtk::PACK_EXPAND_WIDGET);
    row2->pack_start(*Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Re-pair",
                                                                       .onPressed = [this] { openAddFlow(); },
                                                                       .variant = QuarnButtonVariant::ghost,
                                                                       .size = QuarnButtonSize::small}),
                     Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    column->pack_start(*row2, Gtk::PACK_SHRINK);
  }

  auto* chips = Gtk::make_managed<WrapBox>(6, 6);
  for (const std::string& chip : connectionChips(row, on)) chips->add(*Gtk::make_managed<OpsBadge>(chip, Paint(&QuarnTokens::inkMuted), 10));
  column->pack_start(*chips, Gtk::PACK_SHRINK);

  const std::optional<std::string> mode = store_.interfaceBackground(row.raw);
  // A connection that is off, or one for which the provider reports no background mode, gets no
  // row for it.
  if (on && mode) {
    auto* bg = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    bg->pack_start(*Gtk::make_managed<KitIcon>("bedtime", 18, Paint(&QuarnTokens::inkMuted)), Gtk::PACK_SHRINK);
    bg->pack_start(*Gtk::make_managed<KitLabel>("In the background", sansStyle(13), &QuarnTokens::inkMuted),
                   Gtk::PACK_SHRINK);
    auto* modeText = Gtk::make_managed<KitLabel>(backgroundModeText(*mode, row.autoKeeps), sansStyle(13, 600), &QuarnTokens::ink);
    modeText->set_xalign(1);
    modeText->set_ellipsize(Pango::ELLIPSIZE_END);
    bg->pack_start(*modeText, Gtk::PACK_EXPAND_WIDGET);
    bg->pack_start(*Gtk::make_managed<KitIcon>("chevron_right", 18, Paint(&QuarnTokens::inkFaint)), Gtk::PACK_SHRINK);
    auto* press = Gtk::make_managed<KitFrame>();
    press->setContent(bg);
    press->setPadding(Insets::symmetric(0, 4));
    const std::string current = *mode;
    const bool autoKeeps = row.autoKeeps;
    press->setOnTap([this, store, name, current, autoKeeps] {
      spawn(chooseBackground(store, widgetLife(*this), this, name, current, autoKeeps), "background mode");
    });
    setKey(*press, "background-row-" + name);
    column->pack_start(*press, Gtk::PACK_SHRINK);
  }

  if (row.type == "RNodeInterface") {
    auto* node = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Node",
        .trailingIcon = "chevron_right",
        .onPressed =
            [this, name] {
              // An opener supplied by the host decides which page to show; without one the
              // standard node page is made.
              Gtk::Widget* page = openers_.nodeScreen ? openers_.nodeScreen(name)
                                                      : Gtk::make_managed<NodeScreen>(store_, name);
              Navigator::of(*this).pushPage(page);
            },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    setKey(*node, "connection-node-" + name);
    node->set_halign(Gtk::ALIGN_START);
    column->pack_start(*node, Gtk::PACK_SHRINK);
  }

  column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  const std::string aboutTitle = visual.label;
  const std::string aboutText = visual.description;
  footer->pack_start(*Gtk::make_managed<QuarnButton>(QuarnButtonParams{
                         .label = "About",
                         .icon = "info",
                         .onPressed = [this, aboutTitle, aboutText] {
                           spawn(showAbout(this, aboutTitle, aboutText), "about connection");
                         },
                         .variant = QuarnButtonVariant::ghost,
                         .size = QuarnButtonSize::small}),
                     Gtk::PACK_SHRINK);
  // An empty expanding box takes up the free width and pushes the hint or the Delete button to the
  // far end.
  footer->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  if (permanent) {
    footer->pack_start(*hint("Always on \u2014 switch it off instead"), Gtk::PACK_SHRINK);
  } else {
    auto* del = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Delete",
        .icon = "delete",
        .onPressed = [this, store, name] {
          spawn(confirmDelete(store, widgetLife(*this), this, name, [this] { raiseLatch(); }), "delete connection");
        },
        .variant = QuarnButtonVariant::dangerSoft,
        .size = QuarnButtonSize::small});
    setKey(*del, "connection-delete-" + name);
    footer->pack_start(*del, Gtk::PACK_SHRINK);
  }
  column->pack_start(*footer, Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<QuarnCard>(column);
  setKey(*card, "connection-card-" + name);
  made.widget = card;
  return made;
}

// Matches the cards to the current rows: reuse, rebuild or delete, then place in row order.
// Keeping widgets where possible spares the user a list that is rebuilt under the pointer.
void ConnectionsBody::refresh() {
  refreshTop();
  const std::vector<ConnectionRow> rows = connectionRows(store_.networkStatus());
  const std::optional<std::string> permanent = permanentConnection(rows);
  std::vector<Gtk::Widget*> active, available;
  std::map<std::string, Card> kept;
  for (const ConnectionRow& row : rows) {
    if (kept.count(row.name)) continue; // one card per name
    const bool on = store_.interfaceEnabled(row.raw);
    // Until a supported bridge has been read there is no pairing state, and it is taken as not
    // needing a re-pair.
    const bool rePair = connectionNeedsRePairing(row, on, bridgePairing_.value_or(false));
    const ConnectionStatus status = connectionStatus(row, on, rePair);
    // Everything that forces a new card. An active, permanent connection of type T that keeps
    // itself, with no background mode, gives "T", \x1f, "1pk", \x1e. The \x1e marks a missing
    // mode, which differs from a mode that is an empty string.
    std::string shape = row.type + "\x1f" + (on ? "1" : "0") + (permanent == row.name ? "p" : "") +
                        (rePair ? "r" : "") + (row.autoKeeps ? "k" : "") +
                        store_.interfaceBackground(row.raw).value_or("\x1e");
    for (const std::string& chip : connectionChips(row, on)) shape += "\x1d" + chip;
    // Kept out of the shape so that a changed status line updates the row in place and the rest of
    // the card stays.
    const std::string statusKey = std::string(dotWord(status.dot)) + "\x1f" + status.line;
    Card card;
    auto it = cards_.find(row.name);
    if (it != cards_.end() && it->second.shape == shape) {
      card = it->second;
      if (card.status != statusKey) showStatus(card, status);
    } else {
      card = makeCard(row, on, permanent == row.name, rePair);
      // A managed widget taken out of its box is no longer owned by anyone.
      if (it != cards_.end()) delete it->second.widget;
    }
    card.shape = std::move(shape);
    card.status = statusKey;
    (on ? active : available).push_back(card.widget);
    kept[row.name] = card;
  }
  // Removes the cards whose interface has left the status. A rebuilt card's name is in kept and
  // its old widget was deleted above, so nothing is deleted twice.
  for (auto& [name, entry] : cards_) {
    if (kept.count(name)) continue;
    delete entry.widget;
  }
  cards_ = std::move(kept);
  auto place = [](Gtk::Box* box, const std::vector<Gtk::Widget*>& cards) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
      Gtk::Widget* card = cards[i];
      if (card->get_parent() != box) {
        if (auto* parent = card->get_parent()) static_cast<Gtk::Container*>(parent)->remove(*card);
        box->pack_start(*card, Gtk::PACK_SHRINK);
        card->show_all();
      }
      // Fixes the order one position at a time. With A and C in the box and rows A, B, C, the new
      // B is packed last and then moved to position 1, which gives A, B, C.
      box->reorder_child(*card, static_cast<int>(i));
    }
  };
  place(activeBox_, active);
  place(availableBox_, available);
  emptyHint_->set_visible(rows.empty());
  // Counts cards, not rows, so a repeated name is counted once.
  static_cast<KitLabel*>(activeHeader_)->set_text("ACTIVE \u00b7 " + std::to_string(active.size()));
  activeHeader_->set_visible(!active.empty());
  availableHeader_->set_visible(!available.empty());
}

void ConnectionsBody::applyChanges() {
  // A second press during a restart does nothing. The flag is set before the redraw below, which
  // is what takes the handler off the button, and restart() clears it.
  if (restarting_) return;
  restarting_ = true;
  refreshTop();
  // The navigator may be null. It travels with its own life, which restart() checks before it uses
  // the pointer.
  Navigator* nav = Navigator::maybeOf(*this);
  WeakLife navLife = nav ? widgetLife(*nav) : WeakLife();
  spawn(restart(&store_, widgetLife(*this), nav, navLife, &restarting_, [this] { refreshTop(); }), "restart networking");
}

void ConnectionsBody::openAddFlow() {
  Navigator* nav = Navigator::maybeOf(*this);
  if (!nav) return;
  // The person comes back from the add flow where they left the list, often
  // at its foot: the banner rising at its head is brought into view.
  spawn(addFlow(&store_, widgetLife(*this), nav, widgetLife(*nav),
                [this] {
                  // The banner must be in the slot before the list scrolls to it.
                  raiseLatch();
                  scrollIntoView(*top_);
                }),
        "add connection");
}

ConnectionsScreen::ConnectionsScreen(QuarnProvider& store, ConnectionsOpeners openers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, "connections_screen");
  get_style_context()->add_class(css_class::page);
  auto* header = Gtk::make_managed<BzBackHeader>("Connections", [this] {
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
  });
  pack_start(*header, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling: the cards have to fit the page width, which is why their labels wrap or
  // are cut with an ellipsis.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  body_ = Gtk::make_managed<ConnectionsBody>(store, std::move(openers));
  body_->set_margin_start(16);
  body_->set_margin_end(16);
  body_->set_margin_top(12);
  body_->set_margin_bottom(24);
  scroller->add(*body_);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

} // namespace quarn
