#include "lib/screens/setup/setup_screen.hpp"

#include "lib/screens/setup/onboarding_tour.hpp"

#include <ctime>

#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/setup/setup_steps.hpp"
#include "lib/screens/settings/import_backup.hpp"
#include "lib/services/package_info.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/whats_new_service.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/onboarding.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

constexpr int kTransitionMs = 350;
constexpr int kClockSeconds = 30;

void clear(Gtk::Box& box) {
  replaceContent(box);
}

// "dd MMM yyyy" upper-cased, " · ", "HH:mm:ss", in the default locale.
std::string chromeClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[64] = {0};
  char time[16] = {0};
  std::strftime(date, sizeof date, "%d %b %Y", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  return Glib::ustring(date).uppercase() + " · " + time;
}

// Two faint glows behind the desktop chrome; radii follow the width alone.
void paintHalo(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
  const auto glow = [&](double cx, double cy, Color c, int alpha) {
    auto g = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, 0.4 * w);
    g->add_color_stop_rgba(0, c.redF(), c.greenF(), c.blueF(), alpha / 255.0);
    g->add_color_stop_rgba(1, c.redF(), c.greenF(), c.blueF(), 0);
    cr->set_source(g);
    cr->paint();
  };
  glow(0.2 * w, 0.3 * h, t.accent, 15);
  glow(0.8 * w, 0.75 * h, t.info, 13);
}

Gtk::Widget* phaseBadge(int index, bool current, bool done) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", index + 1);
  const std::string number = digits;
  return Gtk::make_managed<KitCanvas>(20, 20, [number, current, done](const Cairo::RefPtr<Cairo::Context>& cr,
                                                                      const QuarnTokens& t, double, double) {
    cr->arc(10, 10, 9.5, 0, 2 * G_PI);
    setSourceColor(cr, current ? t.accent : done ? t.accentSoft : t.surfaceAlt);
    cr->fill_preserve();
    setSourceColor(cr, current ? t.accent : kTransparent);
    cr->set_line_width(1);
    cr->stroke();
    if (done) {
      setSourceColor(cr, t.accent);
      cr->set_line_width(1.8);
      cr->move_to(6, 10.2);
      cr->line_to(8.8, 13);
      cr->line_to(14.2, 7.4);
      cr->stroke();
      return;
    }
    auto layout = Pango::Layout::create(cr);
    Pango::FontDescription font("monospace 600");
    font.set_absolute_size(9 * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_text(number);
    int lw = 0, lh = 0;
    layout->get_pixel_size(lw, lh);
    setSourceColor(cr, current ? kWhite : t.inkFaint);
    cr->move_to(10 - lw / 2.0, 10 - lh / 2.0);
    layout->show_in_cairo_context(cr);
  });
}

} // namespace

// The 3 px track, filled to (stage + 1) / 4 with the accent-to-brand
// gradient and a soft glow of the brand colour. A new stage moves the fill's
// end over 350 ms, easing out; the glow needs room above and below.
class SetupProgressBar : public KitCanvas {
public:
  SetupProgressBar()
      : KitCanvas(10, kTrack + 2 * kGlow, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t,
                                                 double w, double) { paint(cr, t, w); }) {
    set_hexpand(true);
  }
  ~SetupProgressBar() override {
    if (tick_) remove_tick_callback(tick_);
  }

  void setStage(int stage) {
    const double target = (stage + 1) / 4.0;
    setKey(*this, "setup_progress_" + std::to_string(stage + 1) + "_of_4");
    if (target == to_) return;
    from_ = shown_ < 0 ? target : shown_;
    to_ = target;
    startUs_ = g_get_monotonic_time();
    if (shown_ < 0 || !get_mapped()) {
      shown_ = target;
      queue_draw();
      return;
    }
    if (tick_) return;
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      const double f = std::min(1.0, static_cast<double>(g_get_monotonic_time() - startUs_) / (kTransitionMs * 1000.0));
      const double eased = 1 - (1 - f) * (1 - f) * (1 - f);
      shown_ = from_ + (to_ - from_) * eased;
      queue_draw();
      if (f < 1) return true;
      tick_ = 0;
      return false;
    });
  }

protected:
  void on_unmap() override {
    if (tick_) remove_tick_callback(tick_);
    tick_ = 0;
    shown_ = to_;
    KitCanvas::on_unmap();
  }

private:
  static constexpr double kTrack = 3;
  static constexpr double kGlow = 5;

  void paint(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w) {
    const double y = kGlow;
    roundedRectPath(cr, 0, y, w, kTrack, kTrack / 2);
    setSourceColor(cr, t.border);
    cr->fill();
    const double fill = w * std::max(0.0, shown_);
    if (fill <= 0) return;
    // The glow: widening rounded bands of falling opacity stand in for a blur.
    for (int i = static_cast<int>(kGlow); i >= 1; --i) {
      roundedRectPath(cr, -i / 2.0, y - i, fill + i, kTrack + 2 * i, kTrack / 2 + i);
      setSourceColor(cr, t.brand.withAlpha(static_cast<int>(34 / (i + 1.0))));
      cr->fill();
    }
    auto g = Cairo::LinearGradient::create(0, 0, fill, 0);
    g->add_color_stop_rgba(0, t.accent.redF(), t.accent.greenF(), t.accent.blueF(), 1);
    g->add_color_stop_rgba(1, t.brand.redF(), t.brand.greenF(), t.brand.blueF(), 1);
    roundedRectPath(cr, 0, y, fill, kTrack, kTrack / 2);
    cr->set_source(g);
    cr->fill();
  }

  double shown_ = -1; // nothing drawn yet
  double from_ = 0, to_ = -1;
  gint64 startUs_ = 0;
  guint tick_ = 0;
};

namespace {

// The room around the centre card, where its soft shadow is drawn.
constexpr int kCardShadow = 18;

// The centre card and, around it, a soft shadow (a little below it): layered
// rounded bands of falling opacity, as the kit draws its knob's shadow.
class CardWithShadow : public Gtk::Box {
public:
  explicit CardWithShadow(Gtk::Widget* card) {
    card->set_margin_start(kCardShadow);
    card->set_margin_end(kCardShadow);
    card->set_margin_top(kCardShadow);
    card->set_margin_bottom(kCardShadow);
    pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width() - 2.0 * kCardShadow;
    const double h = get_allocated_height() - 2.0 * kCardShadow;
    const Color shade = t(*this).isDark() ? Color(0xFF000000) : Color(0xFF0B0E13);
    for (int i = kCardShadow; i >= 1; i -= 2) {
      roundedRectPath(cr, kCardShadow - i, kCardShadow - i + 4, w + 2 * i, h + 2 * i, 14 + i);
      setSourceColor(cr, shade.withAlpha(t(*this).isDark() ? 10 : 5));
      cr->fill();
    }
    return Gtk::Box::on_draw(cr);
  }
};

} // namespace

SetupScreen::SetupScreen(QuarnProvider& store, SetupScreenArgs args, SetupScreenDeps deps)
    : store_(store), args_(std::move(args)), tourShell_(std::move(deps.tourShell)), prefs_(deps.preferences     ? *deps.preferences
             : args_.preferences ? *args_.preferences
                                 : sharedPreferences()) {
  setKey(*this, args_.key.empty() ? "setup" : args_.key);
  get_style_context()->add_class("quarn-page");
  const WeakLife life = life_.weak();

  // The life cycle: a return to the foreground re-checks the permissions.
  engine::AppLifecycle* lifecycle = deps.lifecycle ? deps.lifecycle : platform::lifecycle();
  if (lifecycle) {
    lifecycleSub_ = lifecycle->onWindowEvent([this, life](engine::WindowEvent e) {
      if (!life.alive()) return;
      for (AppLifecycleState s : lifecycleStatesFor(lifecycle_.value_or(AppLifecycleState::resumed), e)) {
        const bool wasResumed = lifecycle_.value_or(AppLifecycleState::resumed) == AppLifecycleState::resumed;
        lifecycle_ = s;
        if (s == AppLifecycleState::resumed && !wasResumed) flow_->onResumed();
      }
    });
  }
  setup::SetupFlowHost& host = *this;
  flow_ = std::make_unique<setup::SetupFlow>(
      args_.phase == SetupPhase::preview, args_.initialStep, args_.onGateReached, host, prefs_,
      deps.permissions ? *deps.permissions : PermissionFacility::desktop(), store_.displayName(), store_.avatarColor());
  storeSub_ = store_.addListener([this, life] {
    if (!life.alive()) return;
    flow_->onRestoreConnection();
    rebuild();
  });

  halo_ = Gtk::make_managed<KitCanvas>(1, 1, paintHalo);
  halo_->set_hexpand(true);
  halo_->set_vexpand(true);
  setKey(*halo_, "setup_halo");
  add(*halo_);

  firstFrame_ = Glib::signal_idle().connect([this, life] {
    if (life.alive()) flow_->resumeRequestedRestore();
    return false;
  });
  // The tick moves the clock alone: a whole refresh every second made the
  // step's buttons and fields anew under the person's pointer.
  clock_ = Glib::signal_timeout().connect_seconds(
      [this, life] {
        if (life.alive() && clockLabel_) fillStatus();
        return true;
      },
      kClockSeconds);
  refreshNow();
}

SetupScreen::~SetupScreen() {
  life_.kill();
  idle_.disconnect();
  clock_.disconnect();
  firstFrame_.disconnect();
  lifecycleSub_.disconnect();
  windowKeys_.disconnect();
  flow_.reset();
}

// ---------------------------------------------------------------- layout

void SetupScreen::on_map() {
  Gtk::Overlay::on_map();
  // Keys reach this screen from its focused control (on_key_press_event).
  // When no control has the focus the window hears them: before its own
  // handling, which would take Enter for a default nobody set.
  windowKeys_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    windowKeys_ = window->signal_key_press_event().connect(
        [this, window](GdkEventKey* event) { return holdsNoControl(window->get_focus()) && keyPressed(event); },
        false);
  }
  takeFocus();
}

void SetupScreen::on_unmap() {
  windowKeys_.disconnect();
  Gtk::Overlay::on_unmap();
}

void SetupScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Overlay::on_size_allocate(allocation);
  const bool desktop = allocation.get_width() >= kSetupDesktopWidth;
  if (desktop != desktop_) {
    desktop_ = desktop;
    rebuild();
  }
}

bool SetupScreen::on_key_press_event(GdkEventKey* event) {
  return Gtk::Overlay::on_key_press_event(event) || keyPressed(event);
}

// Enter goes on (or says why not), Escape and Alt+Left go back on the
// onboarding page: what no control of the step took for itself.
bool SetupScreen::keyPressed(GdkEventKey* event) {
  if (!get_mapped()) return false;
  if (Navigator* nav = Navigator::maybeOf(*this); nav && !nav->isCurrent(*this)) return false;
  const bool back = event->keyval == GDK_KEY_Escape ||
                    (event->keyval == GDK_KEY_Left && (event->state & GDK_MOD1_MASK) != 0);
  if (back && mode_ == Mode::mobile && flow_->canBack()) {
    flow_->backFromFooter();
    return true;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    if (mode_ != Mode::desktop && mode_ != Mode::mobile) return false;
    if (flow_->stepKey() == "network") return false;
    if (flow_->canAdvance()) {
      flow_->next();
    } else {
      flow_->showBlockedReason();
    }
    return true;
  }
  return false;
}

// The program's view, which this screen stands in, takes the focus itself
// when the window opens: that is no control of a dialog or of another page,
// and the keys said to it are this screen's.
bool SetupScreen::holdsNoControl(Gtk::Widget* focus) const {
  return !focus || focus == this || is_ancestor(*focus);
}

SetupScreen::Mode SetupScreen::wantedMode() const {
  if (flow_->restoreRequested()) return Mode::waiting;
  if (flow_->stepKey() == "tour") return Mode::tour;
  return desktop_ ? Mode::desktop : Mode::mobile;
}

void SetupScreen::rebuild() {
  if (idle_.connected()) return;
  const WeakLife life = life_.weak();
  idle_ = Glib::signal_idle().connect([this, life] {
    if (life.alive()) refreshNow();
    return false;
  });
}

void SetupScreen::refreshNow() {
  idle_.disconnect();
  const Mode mode = wantedMode();
  // The onboarding page takes its stage and back action when it is made.
  if (mode != mode_ || (mode == Mode::mobile && bodyKey_ != flow_->stepKey())) {
    buildMode(mode);
  } else {
    refreshParts();
  }
}

void SetupScreen::buildMode(Mode mode) {
  if (content_) {
    delete content_;
    content_ = nullptr;
  }
  mode_ = mode;
  railSlot_ = footerSlot_ = statusSlot_ = bodySlot_ = noticeSlot_ = nullptr;
  progress_ = nullptr;
  footerShown_.clear();
  railShown_.clear();
  clockLabel_ = nullptr;
  bodyStack_ = nullptr;
  page_ = nullptr;
  refreshBody_ = nullptr;
  bodyKey_.clear();
  halo_->set_visible(mode == Mode::desktop);
  switch (mode) {
  case Mode::waiting: content_ = buildWaiting(); break;
  case Mode::tour: content_ = buildTour(); break;
  case Mode::desktop: content_ = buildDesktop(); break;
  case Mode::mobile: content_ = buildMobile(); break;
  case Mode::none: return;
  }
  add_overlay(*content_);
  content_->show_all();
  refreshParts();
  if (mode == Mode::waiting || mode == Mode::tour) takeFocus();
}

void SetupScreen::refreshParts() {
  if (mode_ != Mode::desktop && mode_ != Mode::mobile) return;
  const bool newStep = bodyKey_ != flow_->stepKey();
  if (newStep) {
    swapBody();
  } else if (refreshBody_) {
    refreshBody_();
  }
  fillNotice();
  fillFooter();
  if (page_) page_->setBusy(flow_->busy());
  if (mode_ == Mode::desktop) {
    fillStatus();
    fillRail();
    progress_->setStage(flow_->previewStage());
  }
  if (newStep) takeFocus();
}

void SetupScreen::swapBody() {
  bodyKey_ = flow_->stepKey();
  SetupStepBody body = buildSetupStepBody(*this, bodyKey_);
  refreshBody_ = body.refresh;
  if (bodyStack_) {
    // The outgoing body stays until the next change, so the crossfade has both.
    Gtk::Widget* visible = bodyStack_->get_visible_child();
    for (Gtk::Widget* child : bodyStack_->get_children()) {
      if (child != visible) delete child;
    }
    const std::string name = "body" + std::to_string(++bodySerial_);
    bodyStack_->add(*body.widget, name);
    body.widget->show_all();
    bodyStack_->set_visible_child(name);
  } else if (bodySlot_) {
    clear(*bodySlot_);
    bodySlot_->pack_start(*body.widget, Gtk::PACK_SHRINK);
    body.widget->show_all();
  }
  // A new step starts at its top, wherever the one before was scrolled to.
  if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(body.widget->get_ancestor(GTK_TYPE_SCROLLED_WINDOW))) {
    scroller->get_vadjustment()->set_value(0);
  }
}

void SetupScreen::takeFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // Never from a dialog or another page over this one.
  Gtk::Widget* focus = window->get_focus();
  if (!holdsNoControl(focus) && !focus->is_ancestor(*this)) return;
  if (Navigator* nav = Navigator::maybeOf(*this); nav && !nav->isCurrent(*this)) return;
  // The tour keeps the keyboard to itself, with no control focused.
  if (!content_ || mode_ == Mode::tour) return;
  // A step opens on its field, else on its first choice, else on its way
  // on, so that Enter goes on and Tab reads from there.
  std::vector<const char*> keys;
  if (mode_ == Mode::desktop || mode_ == Mode::mobile) {
    if (bodyKey_ == "identity") keys = {"setup_name_field"};
    if (bodyKey_ == "network") keys = {"setup_network_join", "setup_network_create", "setup_network_personal"};
    keys.push_back("setup_primary");
    keys.push_back("setup_skip");
  }
  for (const char* key : keys) {
    Gtk::Widget* control = findKeyed(*content_, key);
    if (control && control->get_can_focus() && control->is_sensitive()) {
      control->grab_focus();
      return;
    }
  }
  // The tour and the restore's waiting page: their first control.
  content_->child_focus(Gtk::DIR_TAB_FORWARD);
}

Gtk::Widget* SetupScreen::buildDesktop() {
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*root, "setup_desktop");

  // Status strip.
  auto* strip = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.bg, .border = t.border, .borderWidth = 1, .bottomLineOnly = true};
      },
      Insets::symmetric(16, 5));
  auto* stripRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* dot = Gtk::make_managed<StatusDot>(std::string("idle"), 6);
  dot->set_valign(Gtk::ALIGN_CENTER);
  stripRow->pack_start(*dot, Gtk::PACK_SHRINK);
  stripRow->pack_start(*Gtk::make_managed<Mono>("FIRST-RUN SETUP", 10, Paint(&QuarnTokens::warn), 600),
                       Gtk::PACK_SHRINK);
  statusSlot_ = Gtk::make_managed<Gtk::Box>();
  stripRow->pack_end(*statusSlot_, Gtk::PACK_SHRINK);
  strip->setContent(stripRow);
  root->pack_start(*strip, Gtk::PACK_SHRINK);

  // Title bar.
  auto* title = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .bottomLineOnly = true};
      },
      Insets::symmetric(16, 10));
  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* logo = Gtk::make_managed<QuarnLogo>(26);
  // The mark and the wordmark beside it are read once, as the product's name.
  if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(logo->gobj()))) {
    atk_object_set_role(accessible, ATK_ROLE_IMAGE);
    atk_object_set_name(accessible, "Quarn");
  }
  titleRow->pack_start(*logo, Gtk::PACK_SHRINK);
  Gtk::Widget* mark = buildWordmark(15);
  mark->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*mark, Gtk::PACK_SHRINK);
  auto* console = Gtk::make_managed<Mono>("OPERATIONS CONSOLE", 10, Paint(&QuarnTokens::inkFaint), 500);
  console->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*console, Gtk::PACK_SHRINK);
  setup::SetupFlow* flow = flow_.get();
  auto* skip = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Skip",
                                                                .onPressed = [flow] { flow->skipFromChrome(); },
                                                                .variant = QuarnButtonVariant::ghost,
                                                                .size = QuarnButtonSize::small});
  setKey(*skip, "setup_chrome_skip");
  skip->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_end(*skip, Gtk::PACK_SHRINK);
  const PackageInfo info = packageInfo();
  auto* build = Gtk::make_managed<Mono>(info.version.empty() ? "" : "v" + info.version + " · Linux", 10,
                                        Paint(&QuarnTokens::inkMuted), 500);
  setKey(*build, "setup_build_label");
  build->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_end(*build, Gtk::PACK_SHRINK);
  title->setContent(titleRow);
  root->pack_start(*title, Gtk::PACK_SHRINK);

  // Body row: the rail and the centre card.
  auto* bodyRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* rail = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{.fill = t.surface}; }, Insets::all(16));
  rail->set_size_request(240, -1);
  auto* railColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  railColumn->pack_start(*Gtk::make_managed<SectionHeader>("Setup phases"), Gtk::PACK_SHRINK);
  railSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  railColumn->pack_start(*railSlot_, Gtk::PACK_SHRINK);
  rail->setContent(railColumn);
  bodyRow->pack_start(*rail, Gtk::PACK_SHRINK);
  auto* railBorder = Gtk::make_managed<KitCanvas>(1, 1, [](const Cairo::RefPtr<Cairo::Context>& cr,
                                                           const QuarnTokens& t, double w, double h) {
    setSourceColor(cr, t.border);
    cr->rectangle(0, 0, w, h);
    cr->fill();
  });
  bodyRow->pack_start(*railBorder, Gtk::PACK_SHRINK);

  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  centre->set_margin_top(32 - kCardShadow);
  centre->set_margin_bottom(32 - kCardShadow);
  auto* card = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 14};
      },
      Insets::all(28));
  setKey(*card, "setup_center_card");
  auto* cardColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 18);
  progress_ = Gtk::make_managed<SetupProgressBar>();
  progress_->setStage(flow_->previewStage());
  cardColumn->pack_start(*progress_, Gtk::PACK_SHRINK);
  bodyStack_ = Gtk::make_managed<Gtk::Stack>();
  bodyStack_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  bodyStack_->set_transition_duration(kTransitionMs);
  bodyStack_->set_vhomogeneous(false);
  bodyStack_->set_interpolate_size(true);
  // The step scrolls inside the card, as tall as it needs up to the room
  // the window leaves; the footer below it (the way on) stays in view.
  auto* scroller = Gtk::make_managed<ContentScroller>();
  setKey(*scroller, "setup_scroller");
  scroller->set_propagate_natural_width(false);
  scroller->add(*bodyStack_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  cardColumn->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  noticeSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  noticeSlot_->set_no_show_all(true);
  cardColumn->pack_start(*noticeSlot_, Gtk::PACK_SHRINK);
  cardColumn->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  footerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  cardColumn->pack_start(*footerSlot_, Gtk::PACK_SHRINK);
  card->setContent(cardColumn);
  card->set_valign(Gtk::ALIGN_START);
  // The card stays 580 wide; its shadow takes the room around it.
  centre->pack_start(*Gtk::make_managed<MaxWidthBox>(580 + 2 * kCardShadow, Gtk::make_managed<CardWithShadow>(card)),
                     Gtk::PACK_EXPAND_WIDGET);
  centre->set_margin_start(24 - kCardShadow);
  centre->set_margin_end(24 - kCardShadow);
  bodyRow->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  root->pack_start(*bodyRow, Gtk::PACK_EXPAND_WIDGET);
  return root;
}

void SetupScreen::fillStatus() {
  const std::string time = chromeClock();
  if (clockLabel_) {
    if (clockLabel_->get_text() != time) clockLabel_->set_text(time);
    return;
  }
  clear(*statusSlot_);
  auto* clock = Gtk::make_managed<Mono>(time, 10, Paint(&QuarnTokens::inkMuted), 500);
  setKey(*clock, "setup_chrome_clock");
  clockLabel_ = clock;
  statusSlot_->pack_start(*clock, Gtk::PACK_SHRINK);
  statusSlot_->show_all();
}

void SetupScreen::fillRail() {
  const auto steps = flow_->steps();
  const int current = flow_->stepIdx();
  std::string shown = std::to_string(current);
  for (const auto& step : steps) shown += '\n' + step.key + '\t' + step.title;
  if (shown == railShown_) return;
  railShown_ = std::move(shown);
  rebuildKeepingFocus(*railSlot_, [&] { buildRail(steps, current); });
}

void SetupScreen::buildRail(const std::vector<setup::StepDef>& steps, int current) {
  clear(*railSlot_);
  setup::SetupFlow* flow = flow_.get();
  for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
    const bool isCurrent = i == current;
    const bool done = i < current;
    auto* row = Gtk::make_managed<KitFrame>(
        [isCurrent](const QuarnTokens& t) { return FrameLook{.fill = isCurrent ? t.accentSoft : kTransparent, .radius = 8}; },
        Insets::symmetric(10, 8));
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    line->pack_start(*phaseBadge(i, isCurrent, done), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<KitLabel>(
        steps[static_cast<std::size_t>(i)].title, sansStyle(12.5, isCurrent ? 600 : 500),
        isCurrent ? Paint(&QuarnTokens::ink) : done ? Paint(&QuarnTokens::inkMuted) : Paint(&QuarnTokens::inkFaint));
    line->pack_start(*label, Gtk::PACK_SHRINK);
    row->setContent(line);
    row->setOnTap([flow, i] { flow->railTap(i); });
    // A phase to go to, the current one selected: not one more button
    // named like the Ready step's review rows ("Message alerts").
    row->setAccessibleRole(AccessRole::pageTab);
    row->setAccessibleSelected(isCurrent);
    setKey(*row, "setup_rail_" + steps[static_cast<std::size_t>(i)].key);
    railSlot_->pack_start(*row, Gtk::PACK_SHRINK);
  }
  railSlot_->show_all();
}

void SetupScreen::fillFooter() {
  if (!footerSlot_) return;
  setup::SetupFlow* flow = flow_.get();
  const std::string key = flow->stepKey();
  const bool busy = flow->busy();
  const bool blocked = flow->blockedShown() && !flow->canAdvance();
  std::string shown = key + '\n' + (busy ? "busy" : "") + '\n' + (blocked ? flow->validationHint() : "") + '\n' +
                      flow->primaryCtaLabel() + '\n' + (flow->canAdvance() ? "go" : "") + '\n' +
                      (flow->canSkip() ? flow->skipLabel() : "") + '\n' + (flow->isPreview() ? "preview" : "");
  if (shown == footerShown_) return;
  footerShown_ = std::move(shown);
  rebuildKeepingFocus(*footerSlot_, [&] { buildFooter(busy, blocked); });
}

void SetupScreen::buildFooter(bool busy, bool blocked) {
  setup::SetupFlow* flow = flow_.get();
  const std::string key = flow->stepKey();
  clear(*footerSlot_);
  if (blocked) {
    auto* hint = Gtk::make_managed<KitLabel>(flow->validationHint(), monoStyle(11, 600), &QuarnTokens::danger);
    setKey(*hint, "setup_validation_hint");
    footerSlot_->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  if (key != "network") {
    auto* next = Gtk::make_managed<OnboardingButton>(OnboardingButtonParams{
        .label = flow->primaryCtaLabel(),
        .onPressed = flow->canAdvance() ? std::function<void()>([flow] { flow->next(); }) : std::function<void()>(),
        .onBlocked = [flow] { flow->showBlockedReason(); },
        .busy = busy,
        .showArrow = key == "support" || flow->isPreview() || key == "identity"});
    setKey(*next, "setup_primary");
    footerSlot_->pack_start(*next, Gtk::PACK_SHRINK);
  }
  const std::string skipLabel = flow->skipLabel();
  if (!skipLabel.empty() && flow->canSkip()) {
    auto* skip = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = skipLabel,
        .onPressed = busy ? std::function<void()>() : std::function<void()>([flow] { flow->skipStep(); }),
        .variant = QuarnButtonVariant::ghost,
        .expand = true});
    setKey(*skip, "setup_skip");
    footerSlot_->pack_start(*skip, Gtk::PACK_SHRINK);
  }
  if (flow->isPreview()) {
    auto* restore = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Restore from a previous device",
        .onPressed = [flow] { spawn(flow->restoreFromWelcome(), "restore from the preview"); },
        .variant = QuarnButtonVariant::ghost,
        .expand = true});
    setKey(*restore, "setup_restore_previous");
    footerSlot_->pack_start(*restore, Gtk::PACK_SHRINK);
  }
  footerSlot_->show_all();
}

// The network activation's notice, under the step on the two steps that
// speak of the network: out of the scrolling part, so that it shows
// wherever the step is scrolled and however tall the step, and a notice
// that comes or goes moves none of the step's rows.
void SetupScreen::fillNotice() {
  if (!noticeSlot_) return;
  const std::string key = flow_->stepKey();
  const bool wanted = key == "network" || key == "support";
  const bool there = !noticeSlot_->get_children().empty();
  if (wanted == there) return;
  clear(*noticeSlot_);
  noticeSlot_->hide();
  if (!wanted) return;
  // The banner shows only while there is something to say; the slot with
  // it, so that an empty one takes no room, not even its column's spacing.
  auto* banner = Gtk::make_managed<NetworkActivationBanner>(store_);
  Gtk::Box* slot = noticeSlot_;
  banner->signal_show().connect(sigc::track_obj([slot] { slot->show(); }, *slot));
  banner->signal_hide().connect(sigc::track_obj([slot] { slot->hide(); }, *slot));
  noticeSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  noticeSlot_->set_visible(banner->get_visible());
}

Gtk::Widget* SetupScreen::buildMobile() {
  bodySlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  footerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  noticeSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  noticeSlot_->set_no_show_all(true);
  setup::SetupFlow* flow = flow_.get();
  page_ = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
      .heading = bodySlot_,
      .children = {noticeSlot_, footerSlot_},
      .stage = flow->previewStage(),
      .onBack = flow->canBack() ? std::function<void()>([flow] { flow->backFromFooter(); }) : std::function<void()>(),
      .busy = flow->busy()});
  setKey(*page_, "setup_mobile");
  return page_;
}

Gtk::Widget* SetupScreen::buildWaiting() {
  auto* body = Gtk::make_managed<OnboardingHeading>(
      "Restore your identity", "Opening your backup flow…",
      "Waiting for Quarn’s local service to start. Your backup has not been read or restored.");
  setup::SetupFlow* flow = flow_.get();
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Set up as a new user",
      .onPressed = flow->restoreOpening() ? std::function<void()>()
                                          : std::function<void()>([flow] { flow->cancelWelcomeRestore(); }),
      .variant = QuarnButtonVariant::ghost,
      .expand = true});
  setKey(*cancel, "setup_restore_cancel");
  auto* page = Gtk::make_managed<OnboardingPage>(
      OnboardingPageParams{.heading = body, .children = {cancel}, .stage = 0});
  setKey(*page, "setup_restore_waiting");
  return page;
}

Gtk::Widget* SetupScreen::buildTour() { return Gtk::make_managed<OnboardingTour>(store_, *flow_, tourShell_); }

// ---------------------------------------------------------------- host

void SetupScreen::snack(std::string text, int ms) {
  SnackBarData data{.text = std::move(text)};
  if (ms > 0) data.durationMs = ms;
  showSnackBar(*this, std::move(data));
}

void SetupScreen::markWhatsNewSeen() { WhatsNewService::markSeen(&prefs_); }

Task<bool> SetupScreen::setStrictMode(bool enabled) { return store_.setStrictMode(enabled); }

Task<bool> SetupScreen::completeSetup(std::string avatarColor, std::string displayName, std::string role) {
  return store_.completeSetup(std::move(avatarColor), std::move(displayName), std::move(role));
}

std::optional<std::string> SetupScreen::setupError() { return store_.setupError(); }

void SetupScreen::handOver(std::optional<std::string> notice) {
  Navigator* nav = Navigator::maybeOf(*this);
  if (!nav || !args_.makeRunningRouter) return;
  Gtk::Widget* router = args_.makeRunningRouter();
  nav->replaceAll(router); // this screen goes with it
  if (notice) showSnackBar(*router, SnackBarData{.text = *notice, .durationMs = 10'000});
}

bool SetupScreen::connected() { return store_.connectionState() == WsConnectionState::connected; }

bool SetupScreen::hasIdentity() { return store_.identityHash().has_value(); }

Task<std::optional<setup::RestoredBackup>> SetupScreen::openImportPage(setup::RestoreSendFn send,
                                                                       bool deviceHasIdentity) {
  auto opening = showImportBackupDialog(*this, ImportBackupOptions{.recoveryMode = false,
                                                                   .deviceHasIdentity = deviceHasIdentity,
                                                                   .onboarding = true,
                                                                   .send = std::move(send)});
  const std::optional<ImportBackupResult> result = co_await std::move(opening);
  if (!result) co_return std::nullopt;
  co_return setup::RestoredBackup{result->masterKeyB64, result->transactionId};
}

Task<Json> SetupScreen::sendRequest(std::string name, Json payload) {
  return store_.ws().sendRequest(std::move(name), std::move(payload));
}

void SetupScreen::markRestoreStatusUnknown() { store_.markRestoreStatusUnknown(); }

namespace {
Task<std::optional<std::string>> applyKey(setup::RestoredBackup restored) {
  return applyRestoredDatabaseKey(ImportBackupResult{restored.masterKeyB64, restored.transactionId});
}
} // namespace

setup::SetupFlowHost::RestoreSettlement SetupScreen::restoreSettlement() {
  QuarnProvider* store = &store_; // the application's, outlives this screen
  return {&applyKey, [store] { return store->retryRestoreKey(); }, [store] { return store->fetchNetworkStatus(); }};
}

Task<void> SetupScreen::showKeyNotice(std::string sentence) {
  auto* ok = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "OK"});
  Gtk::Widget* dialog = alertDialog(AlertDialogParts{.title = "Restore", .body = sentence, .actions = {ok}});
  ok->setOnPressed([ok] { closePopup(*ok); });
  auto showing = showQuarnDialog(*this, dialog, DialogOptions{.barrierDismissible = false, .key = "setup_key_notice"});
  co_await std::move(showing);
}


} // namespace quarn
