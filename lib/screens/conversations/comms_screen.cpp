/*
 * Lays the conversation list, the main pane and the thread panel side by side and keeps them in
 * step with the window width and the current selection. State changes, store notifications and
 * width changes that matter all lead to one scheduled refresh. That refresh first settles the
 * layout, and the list, main pane and panel are then updated in that order, the last two reading
 * the layout just computed. The main pane is rebuilt only when what it shows changes, while the
 * panel's card is made anew each time. Thread builders, openers and other services come from the
 * environment, with defaults for some left empty.
 */
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/composer_view.hpp"

#include "lib/screens/conversations/conversation_list_view.hpp"
#include "lib/screens/conversations/group_thread_view.hpp"
#include "lib/services/platform.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// A 1 px line in the border colour.
Gtk::Widget* divider() {
  auto* line = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.border}; });
  line->set_size_request(1, -1);
  setKey(*line, "comms_divider");
  return line;
}

// 0 while nothing has been given a width yet (GTK reports 1 then): the
// layout is guessed until the first allocation tells.
int windowWidth(Gtk::Widget& w) {
  // get_toplevel returns the topmost ancestor even when that is not a window, hence the second
  // test. A widget not yet placed in a window falls back to its own width.
  Gtk::Widget* top = w.get_toplevel();
  const int width = top && top->get_is_toplevel() ? top->get_allocated_width() : w.get_allocated_width();
  return width > 1 ? width : 0;
}

} // namespace

// The order matters: the environment is completed first, then the state is made, then the children
// that are handed this screen. Listeners are attached before the state starts, so changes it
// reports while starting are not missed.
CommsScreen::CommsScreen(QuarnProvider& store, ConversationsKey& key, std::function<void(bool)> onThreadOpenChanged,
                         CommsScreenEnv env)
    : PlainBox(Gtk::ORIENTATION_HORIZONTAL), store_(store), env_(std::move(env)) {
  setKey(*this, "comms_screen");
  // Each empty entry is filled on its own, so a caller can replace a single builder or opener and
  // keep the defaults for the rest.
  if (!env_.directThread) env_.directThread = &directThreadArea;
  if (!env_.groupThread) env_.groupThread = &groupThreadArea;
  const CommsOpeners defaults = defaultCommsOpeners();
  if (!env_.openers.startConversation) env_.openers.startConversation = defaults.startConversation;
  if (!env_.openers.quarantine) env_.openers.quarantine = defaults.quarantine;
  if (!env_.openers.createGroup) env_.openers.createGroup = defaults.createGroup;
  if (!env_.openers.shareSheet) env_.openers.shareSheet = defaults.shareSheet;
  if (!env_.openers.addContact) env_.openers.addContact = defaults.addContact;
  if (!env_.openers.connectionDetail) env_.openers.connectionDetail = defaults.connectionDetail;

  CommsStateHooks hooks;
  hooks.lifecycle = env_.lifecycle ? env_.lifecycle : platform::lifecycle();
  hooks.afterFrame = [this](std::function<void()> fn) { afterFrame(*this, std::move(fn)); };
  hooks.notice = [this](const CommsNotice& n) { _showSnack(n); };
  hooks.dropImage = env_.dropImage;
  hooks.clock = env_.clock;
  state_ = std::make_unique<CommsScreenState>(store_, std::move(onThreadOpenChanged), std::move(hooks));
  installComposerUi(*this);

  auto* row = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_HORIZONTAL, 0);
  listSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  list_ = Gtk::make_managed<ConversationListPane>(*this);
  listSlot_->pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);
  divider_ = divider();
  mainSlot_ = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*mainSlot_, "comms_main");
  panelDivider_ = divider();
  row->pack_start(*listSlot_, Gtk::PACK_SHRINK);
  row->pack_start(*divider_, Gtk::PACK_SHRINK);
  row->pack_start(*mainSlot_, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*panelDivider_, Gtk::PACK_SHRINK);
  // The thread panel is made when a layout first shows it (see applyLayout).
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{listSlot_, divider_, mainSlot_, panelDivider_}) {
    // Keeps a show_all from an ancestor from revealing panes the layout has hidden. From here on
    // only applyLayout decides which of them are visible.
    w->set_no_show_all(true);
  }
  // The screen paints its background itself (see on_draw).
  pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  row->show();
  theme_ = onThemeChanged([this]() { queue_draw(); });
  // Needed separately because show_all stops at a widget marked no-show-all, and the list's slot
  // is one.
  list_->show_all();

  key.attach(*this, *this);
  stateSub_ = state_->changed().addListener([this]() { scheduleRefresh(); });
  // Store notifications come in bursts: one refresh per idle.
  storeSub_ = store_.addListener([this]() {
    // Only store notifications mark the list, at once, while the work waits for the idle. A state
    // change schedules the same refresh without the mark.
    list_->markStoreChanged();
    scheduleRefresh();
  });
  state_->start();
  // Run directly and not scheduled, so the panes have their content when the constructor returns.
  refresh();
}

// The life token dies first, so callbacks still held by the start-conversation flow do nothing
// from now on. The store and the window can outlive the screen, so their connections must be cut
// before its members go.
CommsScreen::~CommsScreen() {
  life_.kill();
  keyConnection_.disconnect();
  stateSub_.cancel();
  storeSub_.cancel();
}

void CommsScreen::scheduleRefresh() { refreshSoon_.schedule(); }

// applyLayout has to come first: it sets the layout the main pane and panel read, and it creates
// the panel body that refreshPanel fills.
void CommsScreen::refresh() {
  applyLayout();
  list_->refresh();
  refreshMain();
  refreshPanel();
}

// The background under the columns. Painted here rather than by a frame
// around them: every repaint of a message line walks down through the
// screen, and a frame is two levels more to walk.
bool CommsScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceColor(cr, t(*this).bg);
  cr->paint();
  // The children are drawn after the fill; the other way round the background would cover them.
  return PlainBox::on_draw(cr);
}

// Works out which layout the new width would give, without applying it. A resize that stays within
// the same layout only records the width. The first real width always schedules a refresh, going
// from 0 to 900 for example, because the layout until then rested on a guess.
void CommsScreen::on_size_allocate(Gtk::Allocation& allocation) {
  PlainBox::on_size_allocate(allocation);
  const int width = windowWidth(*this);
  const auto& s = *state_;
  const CommsLayout next = commsLayout(width, s.selectedPeer().has_value(), s.selectedGroup().has_value(),
                                       s.threadPanelOpen());
  // Children change outside the allocation pass.
  if (width != width_ && (next != layout_ || width_ == 0)) {
    width_ = width;
    scheduleRefresh();
  } else {
    width_ = width;
  }
}

void CommsScreen::applyLayout() {
  if (width_ == 0) width_ = windowWidth(*this);
  const auto& s = *state_;
  // While no width is known, the layout is computed as if the window were exactly
  // kCommsWideMinWidth wide.
  layout_ = commsLayout(width_ > 0 ? width_ : kCommsWideMinWidth, s.selectedPeer().has_value(),
                        s.selectedGroup().has_value(), s.threadPanelOpen());
  // This runs on every store notification; the panes stand as they are
  // unless the layout changed.
  if (applied_ == layout_) return;
  // True when the main pane was visible before and stays so, with neither the wide mode nor the
  // panel changing, so its present size also holds for new content. Going from welcome to a direct
  // thread in a wide window qualifies; opening the panel does not, as it takes width away. Must be
  // computed before applied_ is overwritten.
  mainPaneKept_ = applied_ && applied_->main != CommsMainPane::list && layout_.main != CommsMainPane::list &&
                  applied_->wide == layout_.wide && applied_->showPanel == layout_.showPanel;
  applied_ = layout_;
  const bool listShown = layout_.wide || layout_.main == CommsMainPane::list;
  auto* row = static_cast<Gtk::Box*>(listSlot_->get_parent());
  // In a wide window the list has a fixed width and the main pane takes the rest. Otherwise the
  // request is dropped and the list expands to fill the row.
  listSlot_->set_size_request(layout_.wide ? kCommsListWidth : -1, -1);
  // Setting a packing property lays the whole screen out again even when
  // it is unchanged, and this runs on every store notification.
  if (row->child_property_expand(*listSlot_).get_value() == layout_.wide) {
    row->child_property_expand(*listSlot_) = !layout_.wide;
  }
  if (!row->child_property_fill(*listSlot_).get_value()) row->child_property_fill(*listSlot_) = true;
  listSlot_->set_visible(listShown);
  divider_->set_visible(layout_.wide);
  mainSlot_->set_visible(layout_.main != CommsMainPane::list);
  panelDivider_->set_visible(layout_.showPanel);
  // Most windows never show the panel: it is made the first time one does.
  if (layout_.showPanel && !panel_) {
    panel_ = static_cast<Gtk::Box*>(buildPanel());
    panel_->set_no_show_all(true);
    row->pack_start(*panel_, Gtk::PACK_SHRINK);
  }
  if (panel_) panel_->set_visible(layout_.showPanel);
  if (listShown) list_->show();
}

// A size of {0, 0} means it cannot be known in advance. The flag behind it changes only when
// applyLayout applies a different layout, so switching between two peers in the same layout leaves
// it as it was.
std::pair<int, int> CommsScreen::mainPaneSize() const {
  if (!mainPaneKept_ || !mainSlot_->get_mapped()) return {0, 0};
  return {mainSlot_->get_allocated_width(), mainSlot_->get_allocated_height()};
}

void CommsScreen::refreshMain() {
  const auto& s = *state_;
  std::string id;
  // Dereferencing is valid because the layout was just computed from this same selection. Calling
  // this with a layout older than the selection could read an empty optional.
  if (layout_.main == CommsMainPane::direct) id = *s.selectedPeer();
  if (layout_.main == CommsMainPane::group) id = *s.selectedGroup();
  // The pane is kept only if its kind, conversation and back button all match. The test for
  // children makes a pane whose builder returned null be tried again at the next refresh.
  const bool same = mainKind_ == layout_.main && mainId_ == id && mainBack_ == layout_.backChevron &&
                    !mainSlot_->get_children().empty();
  if (same || layout_.main == CommsMainPane::list) {
    // Returning to the list destroys the thread, so opening the same conversation again builds it
    // afresh.
    if (layout_.main == CommsMainPane::list && !mainSlot_->get_children().empty()) {
      for (Gtk::Widget* child : mainSlot_->get_children()) delete child;
      mainKind_ = CommsMainPane::list;
      mainId_.clear();
    }
    return;
  }
  // get_children returns a vector of its own, so deleting a child, which also removes it from the
  // slot, does not disturb the loop.
  for (Gtk::Widget* child : mainSlot_->get_children()) delete child;
  mainKind_ = layout_.main;
  mainId_ = id;
  mainBack_ = layout_.backChevron;
  Gtk::Widget* content = nullptr;
  switch (layout_.main) {
  case CommsMainPane::welcome:
    content = buildWelcome();
    break;
  case CommsMainPane::direct:
    content = env_.directThread(*this, store_, id, layout_.backChevron);
    break;
  case CommsMainPane::group:
    content = env_.groupThread(*this, store_, id, layout_.backChevron);
    break;
  case CommsMainPane::list:
    break;
  }
  if (!content) return;
  // Gtk::manage hands the new pane to the slot, which then owns it until it is deleted above. The
  // content is shown explicitly because the slot is closed to show_all.
  mainSlot_->pack_start(*Gtk::manage(content), Gtk::PACK_EXPAND_WIDGET);
  content->show_all();
}

Gtk::Widget* CommsScreen::buildWelcome() {
  // No fill of its own: the screen paints the same background under it,
  // and a second fill of the whole pane doubles every frame's largest area.
  auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; });
  setKey(*frame, "comms_welcome");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* logo = Gtk::make_managed<QuarnLogo>(48);
  logo->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>("Your conversations", sansStyle(20, 700), &QuarnTokens::ink);
  title->set_margin_top(14);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  auto* body =
      Gtk::make_managed<KitLabel>("Select a channel or teammate to begin", sansStyle(12.5), &QuarnTokens::inkMuted);
  body->set_margin_top(6);
  column->pack_start(*body, Gtk::PACK_SHRINK);
  frame->setContent(column);
  frame->set_hexpand(true);
  frame->set_vexpand(true);
  return frame;
}

// Builds the fixed frame of the panel once. Later refreshes replace only what is inside
// panelBody_.
Gtk::Widget* CommsScreen::buildPanel() {
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*panel, "comms_thread_panel");
  panel->set_size_request(kCommsPanelWidth, -1);
  auto* surface = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.surface}; });
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* header = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.border = t.border, .borderWidth = 1, .bottomLineOnly = true};
      },
      Insets{16, 0, 8, 0});
  header->set_size_request(-1, 48);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* title = Gtk::make_managed<KitLabel>("Thread", sansStyle(14, 600), &QuarnTokens::ink);
  title->set_xalign(0);
  title->set_valign(Gtk::ALIGN_CENTER);
  bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // The button only changes the state; hiding the panel is left to applyLayout.
  KitFrame* close = makeIconButton("close", 18, &QuarnTokens::inkMuted, [this]() { state_->closeThreadPanel(); }, 36, 8);
  setKey(*close, "comms_thread_panel_close");
  close->set_valign(Gtk::ALIGN_CENTER);
  setQuarnTooltip(*close, "Close");
  bar->pack_end(*close, Gtk::PACK_SHRINK);
  header->setContent(bar);
  column->pack_start(*header, Gtk::PACK_SHRINK);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling: the card has to fit the panel's width, and only its height may
  // overflow.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  panelBody_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  panelBody_->set_margin_start(12);
  panelBody_->set_margin_end(12);
  panelBody_->set_margin_top(12);
  panelBody_->set_margin_bottom(12);
  scroll->add(*panelBody_);
  column->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  surface->setContent(column);
  panel->pack_start(*surface, Gtk::PACK_EXPAND_WIDGET);
  // Shows the contents but not the panel itself, whose visibility applyLayout sets.
  surface->show_all();
  return panel;
}

// The early return also protects panelBody_, which is null until the panel has been built. The
// card is rebuilt at every refresh so that it follows changes to the message; if the message is no
// longer found, the body stays empty.
void CommsScreen::refreshPanel() {
  if (!layout_.showPanel) return;
  for (Gtk::Widget* child : panelBody_->get_children()) delete child;
  MessagePtr message = state_->_findMsg(state_->threadMessageId());
  if (!message) return;
  auto* card = Gtk::make_managed<QuarnCard>(messageDetailBody(*message, store_));
  setKey(*card, "comms_thread_panel_card");
  panelBody_->pack_start(*card, Gtk::PACK_SHRINK);
  card->show_all();
}

Gtk::Widget* CommsScreen::_backChevron(std::function<void()> onTap) {
  KitFrame* button = makeIconButton("chevron_left", 28, &QuarnTokens::accent, std::move(onTap), 40, 8);
  setKey(*button, "comms_back");
  setQuarnTooltip(*button, "Back");
  return button;
}

// The state decides from the message and the window width whether a sheet is called for, and one
// opens only when it answers true.
void CommsScreen::_msgRow(const MessagePtr& message) {
  if (!message) return;
  if (state_->requestMessageDetail(message->id, windowWidth(*this))) showMessageDetailSheet(*this, message);
}

// The callbacks may run long after this returns, when the screen could be gone, so each one checks
// the life token before touching it. Selection comes before focus, because focusing looks for the
// composer of the selected conversation.
void CommsScreen::_openStartConversation() {
  StartConversationCallbacks callbacks;
  WeakLife life = life_.weak();
  callbacks.onPerson = [this, life](const std::string& hash) {
    if (!life.alive()) return;
    selectPeer(hash);
    focusComposer();
  };
  callbacks.onGroup = [this, life](const std::string& id) {
    if (!life.alive()) return;
    selectGroup(id);
    focusComposer();
  };
  callbacks.onNewGroup = [this, life]() {
    if (life.alive()) spawn(env_.openers.createGroup(*this, store_), "new group dialog");
  };
  env_.openers.startConversation(*this, store_, std::move(callbacks));
}

void CommsScreen::focusComposer() {
  // Done immediately and not through the idle: the newly selected thread must already be in the
  // main slot, or the search below would find the previous composer or none.
  refresh();
  // A group's composer shows once its members are known: it takes the
  // focus then.
  if (Gtk::Widget* field = findKeyed(*mainSlot_, "composer_field")) focusWhenShown(*field);
}

void CommsScreen::_showSnack(const CommsNotice& notice) {
  // Without a navigator above the screen, the notice is dropped.
  if (!Navigator::maybeOf(*this)) return;
  SnackBarData data{.text = notice.text, .durationMs = notice.durationMs};
  if (notice.background) data.background = Paint(notice.background);
  showSnackBar(*this, std::move(data), notice.replace ? SnackMode::replace : SnackMode::queue);
}

// The key handler sits on the window, not on this widget, so it has to move along when the screen
// is placed in another one. Disconnecting first prevents calls from the old window and double
// handling in the same one.
void CommsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  PlainBox::on_hierarchy_changed(previousToplevel);
  keyConnection_.disconnect();
  // Before the focused widget: Ctrl+F and Escape in the search field too.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    keyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &CommsScreen::onKey), false);
  }
}

// Returning false lets the key go on to the focused widget. That happens when the screen is not
// mapped or when another route lies on top of it, so shortcuts do not act on a hidden list.
bool CommsScreen::onKey(GdkEventKey* event) {
  if (!get_mapped()) return false;
  const Navigator* nav = Navigator::maybeOf(*this);
  if (nav && !nav->isCurrent(*this)) return false;
  // Masks out lock keys and mouse buttons, so Ctrl+F still matches with Num Lock on, while an
  // extra Shift or Alt does not.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_f && mods == GDK_CONTROL_MASK) {
    if (!list_->get_mapped()) return false;
    list_->focusSearch();
    return true;
  }
  // clearSearch's result decides whether Escape is used up here or passed on.
  if (event->keyval == GDK_KEY_Escape && mods == 0 && list_->get_mapped()) return list_->clearSearch();
  return false;
}

} // namespace quarn
