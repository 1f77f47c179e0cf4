/*
 * Builds the main page around five lazily made tab screens, with a rail or bottom bar to switch
 * them, a banner strip above and an SOS overlay on top. The tab, the open-thread flag and the
 * life-cycle state are the shared state: a change to one goes through refresh(), which brings the
 * widgets in line with it and with the store, and where the layout depends on it a resize follows.
 * ShellFrame turns the given width into a layout and reports changes from an idle callback. Work
 * put off to a later frame or resumed after a dialog checks a life token first, since the shell
 * may be gone by then.
 */
#include "lib/screens/app_shell.hpp"

#include <algorithm>
#include <utility>

#include "lib/screens/sos_armed_overlay.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/services/whats_new_service.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/support_links.hpp"
#include "lib/widgets/tab_visibility.hpp"

namespace quarn {

// ---------------------------------------------------------------- conversations key

void ConversationsKey::attach(ConversationsControl& control, Gtk::Widget& screen) {
  // The pointer and the screen's life token are replaced together. The control is a bare pointer
  // that is not owned here, so the token is what tells whether it may still be used.
  control_ = &control;
  life_ = widgetLife(screen);
}

// Gives null before the first attach and again once the screen's widget is gone, so callers look
// the control up at the moment of use and test the result instead of keeping it.
ConversationsControl* ConversationsKey::current() const { return life_.alive() ? control_ : nullptr; }

// ---------------------------------------------------------------- navigation item

// One destination in the rail or the bottom bar: a pill with the icon over
// the label; the pill is tinted and the colours are the accent while the
// destination is selected.
class NavItem : public KitFrame {
public:
  // The index must lie within navDestinations(), as it is used unchecked. The item does not select
  // itself on a tap: it passes its index to onTap and waits for setSelected() from the shell.
  NavItem(int index, std::function<void(int)> onTap)
      : KitFrame([](const QuarnTokens&) { return FrameLook{.radius = 12}; }, Insets::symmetric(0, 6)),
        index_(index) {
    const NavDestination& d = navDestinations()[static_cast<std::size_t>(index)];
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    pill_ = Gtk::make_managed<KitFrame>([this](const QuarnTokens& t) {
      // The fill is read from selected_ whenever the look is evaluated, so setSelected() has just
      // to queue a redraw. The radius of 15 is half the pill's height of 30, which makes the ends
      // fully round.
      return FrameLook{.fill = selected_ ? t.accentSoft : kTransparent, .radius = 15};
    });
    pill_->set_size_request(56, 30);
    pill_->set_halign(Gtk::ALIGN_CENTER);
    icon_ = Gtk::make_managed<KitIcon>(d.icon, 22, &QuarnTokens::inkFaint);
    icon_->set_halign(Gtk::ALIGN_CENTER);
    icon_->set_valign(Gtk::ALIGN_CENTER);
    pill_->setContent(icon_);
    column->pack_start(*pill_, Gtk::PACK_SHRINK);
    label_ = Gtk::make_managed<KitLabel>(std::string(d.label), sansStyle(10, 500), &QuarnTokens::inkFaint);
    label_->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*label_, Gtk::PACK_SHRINK);
    setContent(column);
    set_tooltip_text(std::string(d.label));
    setFeedbackColor(&QuarnTokens::accent);
    setAccessibleRole(AccessRole::pageTab);
    setOnTap([this, onTap = std::move(onTap)]() { onTap(index_); });
  }

  void setSelected(bool selected) {
    // The styled_ flag lets the first call through even when it says unselected, which selected_
    // already holds; without it the accessible selected state would stay unset on items that start
    // out unselected. Later calls with the same value stop here, so refreshNav() can run often at
    // little cost.
    if (selected == selected_ && styled_) return;
    styled_ = true;
    selected_ = selected;
    const NavDestination& d = navDestinations()[static_cast<std::size_t>(index_)];
    icon_->setIcon(selected ? d.selectedIcon : d.icon);
    icon_->setPaint(selected ? &QuarnTokens::accent : &QuarnTokens::inkFaint);
    label_->setStyle(sansStyle(10, selected ? 600 : 500));
    label_->setColor(selected ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
    setAccessibleSelected(selected);
    pill_->queue_draw();
  }
  bool selected() const { return selected_; }

private:
  int index_;
  bool selected_ = false;
  bool styled_ = false;
  KitFrame* pill_ = nullptr;
  KitIcon* icon_ = nullptr;
  KitLabel* label_ = nullptr;
};

// ---------------------------------------------------------------- frame

// Lays out the rail, the content column and the bottom bar for the width it
// is given: the rail from 900 px on, otherwise the bottom bar (unless the
// layout leaves it out). The parts not shown are kept, hidden.
class ShellFrame : public Gtk::Container {
public:
  using LayoutFor = std::function<ShellLayout(int width)>;
  using Changed = std::function<void(const ShellLayout&)>;

  // The children are stored as rail, column, bar at indexes 0, 1 and 2, and the size methods rely
  // on that order. The frame becomes their parent at once, so they must not have another parent
  // yet.
  ShellFrame(Gtk::Widget* rail, Gtk::Widget* column, Gtk::Widget* bar, LayoutFor layoutFor, Changed changed)
      : layoutFor_(std::move(layoutFor)), changed_(std::move(changed)) {
    set_has_window(false);
    set_redraw_on_allocate(false);
    for (Gtk::Widget* w : {rail, column, bar}) {
      children_.push_back(Gtk::manage(w));
      w->set_parent(*this);
    }
  }
  // Deleted from C++, the frame's overrides are gone by the time GTK tears
  // the widget down, so GTK would never find these children: they would
  // outlive the frame, still pointing at it as their parent.
  ~ShellFrame() override {
    const auto kids = children_;
    for (Gtk::Widget* c : kids) c->unparent();
    children_.clear();
  }

  int width() const { return width_; }
  const std::optional<ShellLayout>& lastLayout() const { return last_; }

protected:
  void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
    // Walks a copy, because GTK also uses this to destroy the children, and the callback may then
    // come back through on_remove() and change the list.
    for (Gtk::Widget* c : std::vector<Gtk::Widget*>(children_)) callback(c->gobj(), data);
  }
  void on_add(Gtk::Widget*) override {}
  // Drops the child from the list so that no pointer to it is left behind. After a removal the
  // indexes no longer match rail, column and bar, which is why the size methods do nothing with
  // fewer than three children.
  void on_remove(Gtk::Widget* widget) override {
    auto it = std::find(children_.begin(), children_.end(), widget);
    if (it == children_.end()) return;
    widget->unparent();
    children_.erase(it);
  }
  GType child_type_vfunc() const override { return G_TYPE_NONE; }
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  // Just the column counts towards the width. Adding the rail would raise the minimum of a narrow
  // window by a part that is not shown there.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (children_.size() < 3) return;
    children_[1]->get_preferred_width(minimum, natural);
  }
  // The bar's height is added even when the layout leaves the bar out, so the request does not
  // depend on the width and holds for either layout, as the constant-size request mode promises.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (children_.size() < 3) return;
    int m = 0, n = 0;
    children_[1]->get_preferred_height(minimum, natural);
    children_[2]->get_preferred_height(m, n);
    minimum += m;
    natural += n;
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_height_vfunc(minimum, natural);
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    if (children_.size() < 3) return;
    Gtk::Widget* rail = children_[0];
    Gtk::Widget* column = children_[1];
    Gtk::Widget* bar = children_[2];
    const int x = allocation.get_x(), y = allocation.get_y();
    const int w = allocation.get_width(), h = allocation.get_height();
    // Stored before the layout is worked out, so AppShell::layout() answers for the current width
    // from here on.
    width_ = w;
    const ShellLayout layout = layoutFor_(w);
    int railW = 0, barH = 0, m = 0, n = 0;
    // Child visibility hides a part without touching its own visible flag, so a show_all() on the
    // page does not bring the wrong part back.
    rail->set_child_visible(layout.wide);
    bar->set_child_visible(layout.showBottomBar);
    if (layout.wide) {
      rail->get_preferred_width(railW, n);
      rail->get_preferred_height_for_width(railW, m, n);
      Gtk::Allocation a(x, y, railW, h);
      rail->size_allocate(a);
    }
    if (layout.showBottomBar) {
      // GTK 3 expects a widget to be asked for its size before it is allocated one, hence the
      // calls whose results are not used, here and for the column.
      bar->get_preferred_width(m, n);
      bar->get_preferred_height_for_width(w, barH, n);
      Gtk::Allocation a(x, y + h - barH, w, barH);
      bar->size_allocate(a);
    }
    column->get_preferred_width(m, n);
    column->get_preferred_height_for_width(w - railW, m, n);
    // The column gets what the rail and bar leave over. With a rail of 84 px in a 1000 px frame it
    // starts at x + 84 and is 916 wide; with a bar of 60 px in an 800 px high frame it is 740
    // high. The floor of 1 keeps the size positive when the window is smaller than its parts.
    Gtk::Allocation a(x + railW, y, std::max(1, w - railW), std::max(1, h - barH));
    column->size_allocate(a);

    // The first allocation always counts as a change, because last_ is still empty. Later ones
    // report only when one of these three flags differs, so dragging the window edge within one
    // layout calls nobody.
    const bool changed = !last_ || last_->wide != layout.wide || last_->showBottomBar != layout.showBottomBar ||
                         last_->backClosesThread != layout.backClosesThread;
    last_ = layout;
    if (changed && changed_) {
      // Not from inside the allocation: the owner may restyle and re-key.
      WeakLife life = widgetLife(*this);
      // The callback and the layout are copied into the idle function, so it reads nothing from
      // the frame, and the life token stops it if the frame has gone before it runs.
      Changed fn = changed_;
      Glib::signal_idle().connect_once(
          [life, fn, layout]() {
            if (life.alive()) guarded("shell layout", [&]() { fn(layout); });
          },
          Glib::PRIORITY_HIGH_IDLE);
    }
  }

private:
  std::vector<Gtk::Widget*> children_;
  LayoutFor layoutFor_;
  Changed changed_;
  int width_ = 0;
  std::optional<ShellLayout> last_;
};

// ---------------------------------------------------------------- shell

namespace {

// A 1 px line in the border colour.
KitCanvas* borderLine(bool vertical) {
  // The long side asks for 0 px and is stretched by the box the line is packed into.
  return Gtk::make_managed<KitCanvas>(vertical ? 1 : 0, vertical ? 0 : 1,
                                      [](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double, double) {
                                        setSourceColor(cr, t.border);
                                        cr->paint();
                                      });
}

KitFrame* surfaceFrame() {
  return Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.surface}; });
}

} // namespace

// The order of the steps matters. The life cycle and the start tab must be known before the
// visibility holders get their first values, the holders must exist before the tab slots that
// refer to them, and the navigation items, slots and frame before the first refresh().
AppShell::AppShell(QuarnProvider& store, AppShellTourHooks* hooks, bool showWhatsNew, AppShellEnv env)
    : store_(store), hooks_(hooks), showWhatsNew_(showWhatsNew), env_(std::move(env)),
      screenBuilders_(env_.screens ? *env_.screens : defaultShellScreens()),
      prefs_(env_.preferences ? *env_.preferences : sharedPreferences()) {
  setKey(*this, "app_shell");
  get_style_context()->add_class(css_class::page);

  // 1. The application's life cycle.
  engine::AppLifecycle* lifecycle = env_.lifecycle ? env_.lifecycle : platform::lifecycle();
  if (lifecycle) {
    // Without an earlier window event the state stays empty, which onWindowEvent() later treats as
    // resumed.
    if (lifecycle->lastEvent()) lifecycle_ = store_.lifecycleState();
    WeakLife life = life_.weak();
    lifecycleSub_ = lifecycle->onWindowEvent([this, life](engine::WindowEvent e) {
      if (life.alive()) onWindowEvent(e);
    });
  }
  // 2. The tour drives the tab.
  if (hooks_) {
    // The tour's start value is clamped, while later values out of range are ignored: with five
    // tabs a start value of 7 opens tab 4, but a later 7 changes nothing. The link runs one way,
    // as the shell does not write its own tab changes back to the hooks.
    tab_ = std::clamp(hooks_->tab.value(), 0, kShellTabCount - 1);
    tourSub_ = hooks_->tab.addListener([this]() {
      const int wanted = hooks_->tab.value();
      if (wanted != tab_ && wanted >= 0 && wanted < kShellTabCount) selectTab(wanted);
    });
  }
  // 3, 4.
  appVisible_ = appVisibleIn(lifecycle_);
  const auto visible = tabVisibility(appVisible_, tab_);
  for (std::size_t i = 0; i < onScreen_.size(); ++i) onScreen_[i] = std::make_unique<ValueNotifier<bool>>(visible[i]);

  // The rail.
  auto* railContent = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  railContent->set_size_request(83, -1);
  auto* logo = Gtk::make_managed<QuarnLogo>(34);
  logo->set_halign(Gtk::ALIGN_CENTER);
  logo->set_margin_top(18);
  logo->set_margin_bottom(14);
  railContent->pack_start(*logo, Gtk::PACK_SHRINK);
  for (int i = 0; i < kShellTabCount; ++i) {
    auto* item = Gtk::make_managed<NavItem>(i, [this](int index) { goTab(index); });
    setKey(*item, "nav_rail_item_" + std::to_string(i));
    item->set_size_request(66, -1);
    item->set_halign(Gtk::ALIGN_CENTER);
    railItems_[static_cast<std::size_t>(i)] = item;
    railContent->pack_start(*item, Gtk::PACK_SHRINK);
  }
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(railContent->gobj())), ATK_ROLE_PAGE_TAB_LIST);
  auto* railSurface = surfaceFrame();
  railSurface->setContent(railContent);
  auto* rail = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  setKey(*rail, "nav_rail");
  rail->pack_start(*railSurface, Gtk::PACK_SHRINK);
  rail->pack_start(*borderLine(true), Gtk::PACK_SHRINK);

  // The bottom bar.
  auto* barRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  barRow->set_homogeneous(true);
  // One pixel less, because the border line packed above the row takes it: a navigation height of
  // 64 gives a row of 63 plus the line.
  barRow->set_size_request(-1, static_cast<int>(bottomNavigationHeight(1.0)) - 1);
  for (int i = 0; i < kShellTabCount; ++i) {
    auto* item = Gtk::make_managed<NavItem>(i, [this](int index) { goTab(index); });
    setKey(*item, "nav_bar_item_" + std::to_string(i));
    item->set_valign(Gtk::ALIGN_CENTER);
    barItems_[static_cast<std::size_t>(i)] = item;
    barRow->pack_start(*item, Gtk::PACK_EXPAND_WIDGET);
  }
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(barRow->gobj())), ATK_ROLE_PAGE_TAB_LIST);
  auto* barSurface = surfaceFrame();
  barSurface->setContent(barRow);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*bar, "bottom_nav");
  bar->pack_start(*borderLine(false), Gtk::PACK_SHRINK);
  bar->pack_start(*barSurface, Gtk::PACK_SHRINK);

  // The content: the banner strip and the lazy tab stack.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* strip = Gtk::make_managed<KitFrame>([this](const QuarnTokens& t) {
    // Narrow windows put the banners on a surface strip along the top.
    const bool narrow = frame_ && frame_->lastLayout() && !frame_->lastLayout()->wide;
    return FrameLook{.fill = narrow && bannerSlot_ && !bannerSlot_->get_children().empty() ? t.surface : kTransparent};
  });
  bannerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*bannerSlot_, "shell_banners");
  strip->setContent(bannerSlot_);
  column->pack_start(*strip, Gtk::PACK_SHRINK);
  stack_ = Gtk::make_managed<Gtk::Stack>();
  // A homogeneous stack would ask for the size of its largest tab; this way a tab that is not
  // showing does not widen or heighten the window.
  stack_->set_hhomogeneous(false);
  stack_->set_vhomogeneous(false);
  stack_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  for (int i = 0; i < kShellTabCount; ++i) {
    auto* tv = Gtk::make_managed<TabVisibility>(*onScreen_[static_cast<std::size_t>(i)]);
    setKey(*tv, "tab_slot_" + std::to_string(i));
    slots_[static_cast<std::size_t>(i)] = tv;
    stack_->add(*tv, "tab" + std::to_string(i));
  }
  column->pack_start(*stack_, Gtk::PACK_EXPAND_WIDGET);

  // The layout is worked out anew at each allocation from the current tab and thread flag.
  // Changing either has no effect on the frame until a resize is queued, as selectTab() and
  // onThreadOpenChanged() do.
  frame_ = Gtk::make_managed<ShellFrame>(
      rail, column, bar, [this](int width) { return shellLayout(width, tab_, threadOpen_); },
      [this](const ShellLayout& l) { onLayoutChanged(l); });
  add(*frame_);

  storeSub_ = store_.addListener([this]() { refresh(); });
  ensureTab(tab_);
  refresh();
  attachTourKeys();

  // 5. After the first frame: notification taps, the launch payload, and
  // the share prompt.
  afterFrame(*this, [this]() { afterFirstFrame(); });
}

AppShell::~AppShell() {
  // Comes first, so that callbacks already queued find the token dead while the rest is taken
  // down. The tap handler is cleared for the same reason: the notifications object belongs to the
  // store and can outlive the shell.
  life_.kill();
  lifecycleSub_.disconnect();
  tourSub_.cancel();
  if (notifications_) notifications_->setTapHandler(nullptr);
  storeSub_.cancel();
  routesSub_.cancel();
  keyConnection_.disconnect();
  // The screens read their visibility holders until they go, so they go
  // before the holders.
  if (gobj()) {
    for (Gtk::Widget* child : get_children()) delete child;
  }
}

ShellLayout AppShell::layout() const {
  // Falls back to the shell's own width until the frame has had its first allocation.
  const int width = frame_ && frame_->width() > 0 ? frame_->width() : get_allocated_width();
  return shellLayout(width, tab_, threadOpen_);
}

Gtk::Widget* AppShell::navItem(int index, bool rail) const {
  if (index < 0 || index >= kShellTabCount) return nullptr;
  return rail ? static_cast<Gtk::Widget*>(railItems_[static_cast<std::size_t>(index)])
              : static_cast<Gtk::Widget*>(barItems_[static_cast<std::size_t>(index)]);
}

// Fills a slot the first time its tab is shown and then keeps the screen, so its state survives
// tab changes. A builder that returns null leaves the slot empty and is asked again at the next
// refresh(). The index must be valid, since screens_ is read before the switch.
void AppShell::ensureTab(int index) {
  const auto i = static_cast<std::size_t>(index);
  if (screens_[i]) return;
  Gtk::Widget* screen = nullptr;
  switch (index) {
  case 0:
    screen = screenBuilders_.comms(store_, conversations_, [this](bool open) { onThreadOpenChanged(open); });
    break;
  case 1:
    screen = screenBuilders_.map(store_, hooks_ ? std::optional<KeyRef>(hooks_->mapKey) : std::nullopt);
    break;
  case 2:
    screen = screenBuilders_.people(store_, [this](const std::string& hash) { openChat(hash); });
    break;
  case 3:
    screen = screenBuilders_.pages(store_, [this](const std::string& hash) { openChat(hash); });
    break;
  case 4:
    screen = screenBuilders_.settings(store_);
    break;
  default:
    return;
  }
  if (!screen) return;
  screens_[i] = Gtk::manage(screen);
  slots_[i]->pack_start(*screen, Gtk::PACK_EXPAND_WIDGET);
  screen->show_all();
}

// Safe to repeat: each step compares the wanted state with what is already there. The scheduled
// flags are set before the wait for the frame, so several store changes within one frame start an
// offer once. With showWhatsNew_ set just the introduction is offered; otherwise the update notice
// and, outside a tour, the share prompt.
void AppShell::refresh() {
  // The offers: one shell offers either the introduction or the update
  // notice, each at most once.
  if (offerGate()) {
    WeakLife life = life_.weak();
    if (showWhatsNew_ && !whatsNewScheduled_) {
      whatsNewScheduled_ = true;
      afterFrame(*this, [this, life]() {
        if (life.alive()) spawn(maybeShowWhatsNew(this, life), "feature introduction");
      });
    }
    // The first-time share prompt, on a shell that does not introduce the
    // release instead.
    if (!hooks_ && !showWhatsNew_ && !shareScheduled_) {
      shareScheduled_ = true;
      afterFrame(*this, [this, life]() {
        if (life.alive()) spawn(maybeShowSharePrompt(this, life), "share prompt");
      });
    }
    if (!showWhatsNew_ && !updateScheduled_) {
      updateScheduled_ = true;
      afterFrame(*this, [this, life]() {
        if (life.alive()) spawn(maybeShowUpdateNotice(this, life), "update notice");
      });
    }
  }
  ensureTab(tab_);
  stack_->set_visible_child("tab" + std::to_string(tab_));
  refreshNav();
  refreshBanner();
  refreshSos();
}

void AppShell::refreshNav() {
  // Both sets are updated, including the one not shown, so that a change of width brings up items
  // with the right selection.
  for (int i = 0; i < kShellTabCount; ++i) {
    railItems_[static_cast<std::size_t>(i)]->setSelected(i == tab_);
    barItems_[static_cast<std::size_t>(i)]->setSelected(i == tab_);
  }
}

// Keeps at most one banner: the announce banner while connected, the connection banner otherwise.
// An announce builder that returns null is asked again at the next refresh while the link is up.
void AppShell::refreshBanner() {
  const bool connected = store_.connectionState() == WsConnectionState::connected;
  if (connected) {
    if (connectionBanner_) {
      delete connectionBanner_;
      connectionBanner_ = nullptr;
      connectionContent_.reset();
    }
    if (!announceBanner_ && screenBuilders_.announceBanner) {
      if (Gtk::Widget* banner = screenBuilders_.announceBanner(store_)) {
        announceBanner_ = Gtk::manage(banner);
        bannerSlot_->pack_start(*announceBanner_, Gtk::PACK_SHRINK);
        announceBanner_->show_all();
      }
    }
    return;
  }
  if (announceBanner_) {
    delete announceBanner_;
    announceBanner_ = nullptr;
  }
  const ConnectionBannerContent content = connectionBanner(store_.connectionState(), store_.ws().hasAuthenticated());
  // Store changes that leave the banner's content the same keep the widget, so it is not rebuilt
  // under the pointer.
  if (connectionBanner_ && connectionContent_ == content) return;
  if (connectionBanner_) delete connectionBanner_;
  QuarnBannerParams params{.tone = content.tone,
                           .icon = content.icon,
                           .title = content.title,
                           .actionLabel = content.actionLabel,
                           .margin = Insets{12, 8, 12, 8}};
  if (content.actionLabel) {
    params.onAction = [this]() { spawn(store_.ws().connect(), "link retry"); };
  }
  auto* banner = Gtk::make_managed<QuarnBanner>(params);
  setKey(*banner, "connection_banner");
  connectionBanner_ = banner;
  connectionContent_ = content;
  bannerSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  bannerSlot_->reorder_child(*banner, 0);
  banner->show_all();
}

void AppShell::refreshSos() {
  // The pointer doubles as the record of whether the overlay is up, so repeated refreshes neither
  // stack a second overlay nor delete one twice.
  if (store_.sosActive() && !sos_) {
    sos_ = Gtk::make_managed<SosArmedOverlay>(store_);
    add_overlay(*sos_);
    sos_->show_all();
  } else if (!store_.sosActive() && sos_) {
    delete sos_;
    sos_ = nullptr;
  }
}

void AppShell::selectTab(int index) {
  if (index < 0 || index >= kShellTabCount) return;
  tab_ = index;
  refresh();
  // The bottom bar and the back action depend on the tab.
  frame_->queue_resize();
  // Done last, so the new tab's screen has been built and made the visible child before its holder
  // tells it that it is on screen.
  syncTabVisibility();
}

void AppShell::syncTabVisibility() {
  const auto values = tabVisibility(appVisible_, tab_);
  // Only holders whose value changes notify.
  for (std::size_t i = 0; i < onScreen_.size(); ++i) onScreen_[i]->set(values[i]);
}

void AppShell::goTab(int index) {
  // Chats tapped again closes the open conversation.
  if (tab_ == 0 && index == 0) {
    // openChat() and routeNotification() go through selectTab() instead, as a tap on Chats while
    // it is showing closes the thread.
    if (ConversationsControl* c = conversations_.current()) c->closeThread();
  }
  selectTab(index);
}

// The peer is selected a frame later, because Chats may be built for the first time by the
// selectTab() call. The control is therefore looked up inside the callback, and the hash is copied
// for it.
void AppShell::openChat(const std::string& peerHash) {
  selectTab(0);
  WeakLife life = life_.weak();
  afterFrame(*this, [this, life, peerHash]() {
    if (!life.alive()) return;
    if (ConversationsControl* c = conversations_.current()) c->selectPeer(peerHash);
  });
}

void AppShell::routeNotification(const std::string& payload) {
  const auto target = notificationTarget(payload);
  // A payload that names no chat is dropped here, before the tab changes.
  if (!target) return;
  selectTab(0);
  // The conversations screen exists after the frame in which Chats shows.
  WeakLife life = life_.weak();
  afterFrame(*this, [this, life, target = *target]() {
    if (!life.alive()) return;
    ConversationsControl* c = conversations_.current();
    if (!c) return;
    if (target.kind == ChatKind::peer) {
      c->selectPeer(target.id);
    } else {
      c->selectGroup(target.id);
    }
  });
}

void AppShell::onThreadOpenChanged(bool open) {
  // A repeated report ends here, so a screen that reports the same state again causes no new
  // layout.
  if (open == threadOpen_) return;
  threadOpen_ = open;
  refresh();
  frame_->queue_resize();
}

bool AppShell::handleBack() {
  // The current screen has the first say, for instance to leave an inner page. Next an open thread
  // is closed if the layout allows it. Returning false leaves the key to other handlers. A tab
  // without a screen yields null from the cast and is passed over.
  if (auto* tab = dynamic_cast<TabBackHandler*>(tabScreen(tab_)); tab && tab->handleTabBack()) return true;
  if (!layout().backClosesThread) return false;
  if (ConversationsControl* c = conversations_.current()) c->closeThread();
  return true;
}

void AppShell::onWindowEvent(engine::WindowEvent event) {
  // One window event can stand for several states, which are passed through in order. The list is
  // worked out once from the state before the event, so setting lifecycle_ inside the loop does
  // not alter it. States other than paused and resumed are recorded without touching visibility.
  for (AppLifecycleState state : lifecycleStatesFor(lifecycle_.value_or(AppLifecycleState::resumed), event)) {
    lifecycle_ = state;
    if (state == AppLifecycleState::paused) {
      appVisible_ = false;
      syncTabVisibility();
    } else if (state == AppLifecycleState::resumed) {
      appVisible_ = true;
      syncTabVisibility();
      // A gate closed by the pause is evaluated again.
      refresh();
    }
  }
}

void AppShell::onLayoutChanged(const ShellLayout&) {
  attachTourKeys();
  // The strip's fill depends on the layout, and the layout changes after the banners were last
  // drawn, so they are asked to draw again.
  for (Gtk::Widget* w : bannerSlot_->get_children()) w->queue_draw();
  if (Gtk::Widget* strip = bannerSlot_->get_parent()) strip->queue_draw();
}

void AppShell::attachTourKeys() {
  if (!hooks_) return;
  // The tour must point at items that are on screen. Until the first allocation the rail is
  // assumed, and onLayoutChanged() moves the keys to the bar if the window turns out narrow.
  const bool rail = !frame_ || !frame_->lastLayout() || frame_->lastLayout()->wide;
  for (int i = 0; i < kShellTabCount; ++i) {
    Gtk::Widget* item = navItem(i, rail);
    if (item) hooks_->navKeys[static_cast<std::size_t>(i)].attach(*item);
  }
}

bool AppShell::offerGate() const {
  OfferGateInputs in;
  in.inTour = hooks_ != nullptr;
  in.connected = store_.connectionState() == WsConnectionState::connected;
  in.setupComplete = store_.isSetupComplete();
  in.lifecycle = lifecycle_;
  // Not in a window yet: nothing can be offered over it.
  const Gtk::Widget* top = get_toplevel();
  const Navigator* nav = Navigator::maybeOf(*this);
  // GTK's get_toplevel() returns the topmost ancestor even when that is not a window, so the flag
  // is tested too. Without a navigator the shell counts as the current page.
  in.shellIsCurrentPage = top && top->get_is_toplevel() && (nav ? nav->isCurrent(*this) : true);
  return offerGateOpen(in);
}

void AppShell::afterFirstFrame() {
  uiLog("shell: first frame");
  notifications_ = store_.notifications();
  WeakLife life = life_.weak();
  if (notifications_) {
    notifications_->setTapHandler([this, life](const std::string& payload) {
      if (life.alive()) routeNotification(payload);
    });
    // The payload that launched the application takes the same path as a tap, after the handler is
    // in place.
    if (auto payload = notifications_->launchPayload()) routeNotification(*payload);
  }
}

void AppShell::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Overlay::on_hierarchy_changed(previousToplevel);
  // A closing dialog reopens the offer gate: follow the navigator's routes.
  Navigator* nav = Navigator::maybeOf(*this);
  // Resubscribes just when the navigator differs, so moves under the same navigator keep the one
  // subscription.
  if (nav != routesOf_) {
    routesSub_.cancel();
    routesOf_ = nav;
    if (nav) routesSub_ = nav->routesChanged().addListener([this]() { refresh(); });
  }
  // The old window's key handler is dropped first, also when the shell leaves its window, so a key
  // press cannot reach handleBack() twice.
  keyConnection_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // After the focused widget and the pop-up layers had their say.
    keyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &AppShell::onKeyPress), true);
    // Placed in a window: the offer gate may be open now.
    WeakLife life = life_.weak();
    // Put off to an idle turn, so refresh() does not add and delete widgets in the middle of the
    // reparenting that emits this signal.
    Glib::signal_idle().connect_once(
        [this, life]() {
          if (life.alive()) guarded("shell refresh", [this]() { refresh(); });
        },
        Glib::PRIORITY_HIGH_IDLE);
  }
}

bool AppShell::onKeyPress(GdkEventKey* event) {
  // A shell that is unmapped or lies under another page lets the key pass, so that back acts on
  // the page on top.
  if (!isBackKey(*event) || !get_mapped()) return false;
  const Navigator* nav = Navigator::maybeOf(*this);
  if (nav && !nav->isCurrent(*this)) return false;
  return handleBack();
}

// ---------------------------------------------------------------- offers

Task<void> AppShell::maybeShowUpdateNotice(AppShell* self, WeakLife life) {
  const PackageInfo package = self->env_.package ? *self->env_.package : packageInfo();
  const auto build = parseBuildNumber(package.buildNumber);
  // Without a readable build number there is nothing to compare an update with, so no check is
  // made.
  if (!build) co_return;
  // Without the dialog the day's check is not spent.
  auto dialog = self->screenBuilders_.updateDialog;
  if (!dialog) co_return;
  // The hooks and the preferences pointer are taken out before the first co_await. The shell can
  // be destroyed while the coroutine waits, so afterwards self is used only once life has been
  // tested.
  auto check = self->env_.checkForUpdate;
  auto dismiss = self->env_.dismissUpdate;
  auto openDownload = self->env_.openDownload;
  Preferences* prefs = &self->prefs_;

  std::optional<UpdateInfo> update;
  try {
    if (check) {
      auto checking = check(*build);
      update = co_await std::move(checking);
    } else {
      UpdateService::Options options;
      // The shared instance; the service must not delete it.
      options.openPreferences = [prefs]() { return std::shared_ptr<Preferences>(prefs, [](Preferences*) {}); };
      UpdateService service(std::move(options));
      auto checking = service.checkOnLaunch(*build);
      update = co_await std::move(checking);
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("Update check skipped: ") + e.what());
    co_return;
  }
  if (!update || !life.alive()) co_return;
  // The gate was open when the check was scheduled, but the link may have dropped or a dialog
  // opened while it ran. updateScheduled_ stays set, so this shell does not ask again.
  if (!self->offerGate()) co_return; // the check has still counted for the day

  auto asking = dialog(*self, package.version, *update);
  const std::optional<bool> answer = co_await std::move(asking);
  if (answer == true) {
    if (!life.alive()) co_return;
    Completer<bool> opened = openDownload ? openDownload(*self, update->url) : openQuarnDownload(*self, update->url);
    co_await opened;
    co_return;
  }
  // A refusal and a dialog closed without an answer both end here, as an empty optional does not
  // equal true. The choice is recorded for this build, even when the shell has gone meanwhile.
  if (dismiss) {
    dismiss(update->build);
  } else {
    UpdateService::dismiss(update->build, prefs);
  }
}

Task<void> AppShell::maybeShowWhatsNew(AppShell* self, WeakLife life) {
  if (!life.alive()) co_return;
  if (!self->offerGate()) {
    // A later build tries again.
    self->whatsNewScheduled_ = false;
    self->refresh();
    co_return;
  }
  Preferences* prefs = &self->prefs_;
  if (prefs->getBool(WhatsNewService::kSeenKey).value_or(false)) co_return;
  auto dialog = self->screenBuilders_.whatsNewDialog;
  if (!dialog) co_return; // not built yet: not offered, not recorded
  // Counts as seen from the moment it opens.
  auto shown = startShared(dialog(*self));
  WhatsNewService::markSeen(prefs);
  // The record is written before this wait, so quitting with the dialog open does not bring the
  // introduction back at the next start.
  const std::optional<bool> explore = co_await shown;
  if (explore == true && life.alive()) self->goTab(2);
}

Task<void> AppShell::maybeShowSharePrompt(AppShell* self, WeakLife life) {
  if (!life.alive()) co_return;
  if (!self->offerGate()) {
    // Kept for when the shell is on top with the link up again.
    self->shareScheduled_ = false;
    co_return;
  }
  auto sheet = self->screenBuilders_.shareSheet;
  if (!sheet) co_return; // not built yet: the first-time prompt is kept for later
  QuarnProvider& store = self->store_;
  // The store's own record of the prompt, spent once the sheet stands over
  // the shell and not before.
  constexpr const char* kDone = "share_prompt_done";
  if (store.preferences().getBool(kDone) == true) co_return;
  auto shown = startShared(sheet(*self, store.identityHash(), store.primaryPublisher(), store));
  const Navigator* nav = life.alive() ? Navigator::maybeOf(*self) : nullptr;
  // The sheet was started just above, so a shell that is no longer the current page shows that
  // something stands over it. Without a navigator, or with the shell still on top, the prompt is
  // not recorded and can be offered again by a later shell.
  if (nav && !nav->isCurrent(*self)) store.preferences().setBool(kDone, true);
  co_await shown;
}

} // namespace quarn
