/*
 * Builds and refreshes the wide layout of first-run setup: two background glows, a status strip, a
 * title bar, a rail of numbered phases and a centre card with its progress bar. buildDesktop makes
 * the frame and leaves empty slots in the screen's members; fillStatus and fillRail put content in
 * them afterwards, so they need buildDesktop to have run. Both compare what is shown with what is
 * wanted and leave the widgets alone when nothing changed. Buttons and rail rows hand their
 * presses to the flow, which decides what happens.
 */
#include "lib/screens/setup/setup_chrome.hpp"

#include <ctime>

#include "lib/screens/setup/setup_screen.hpp"
#include "lib/screens/setup/setup_steps.hpp"
#include "lib/services/package_info.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/replace_content.hpp"

namespace quarn {
namespace {

void clear(Gtk::Box& box) {
  replaceContent(box);
}

// "dd MMM yyyy" upper-cased, " · ", "HH:mm:ss", in the default locale.
std::string chromeClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r writes into this function's own tm, where plain localtime would return a buffer
  // shared by the whole process.
  localtime_r(&now, &local);
  char date[64] = {0};
  char time[16] = {0};
  std::strftime(date, sizeof date, "%d %b %Y", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  // Month names come from the locale and may hold letters outside ASCII, so the upper-casing goes
  // through Glib::ustring, which works on UTF-8 characters and not on single bytes.
  return Glib::ustring(date).uppercase() + " · " + time;
}

} // namespace

void paintSetupHalo(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
  const auto glow = [&](double cx, double cy, Color c, int alpha) {
    auto g = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, 0.4 * w);
    g->add_color_stop_rgba(0, c.redF(), c.greenF(), c.blueF(), alpha / 255.0);
    // The outer stop keeps the colour and drops its alpha to 0. Cairo extends a gradient with its
    // last stop, so the paint() below covers the whole area yet adds nothing beyond the radius.
    g->add_color_stop_rgba(1, c.redF(), c.greenF(), c.blueF(), 0);
    cr->set_source(g);
    cr->paint();
  };
  // Alphas are out of 255, so 15 is about 6 % at the centre and 13 about 5 %. With w = 1000 the
  // centres lie at x = 200 and x = 800 and both radii are 400; h moves the centres but does not
  // change the size.
  glow(0.2 * w, 0.3 * h, t.accent, 15);
  glow(0.8 * w, 0.75 * h, t.info, 13);
}

namespace {

// Draws a phase's round mark: a tick when done, else its number counted from one, so index 0 reads
// "01". The state is captured by value, so a badge keeps the look it was made with; buildRail
// makes new ones when the current phase moves.
Gtk::Widget* phaseBadge(int index, bool current, bool done) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", index + 1);
  const std::string number = digits;
  return Gtk::make_managed<KitCanvas>(20, 20, [number, current, done](const Cairo::RefPtr<Cairo::Context>& cr,
                                                                      const QuarnTokens& t, double, double) {
    // Radius 9.5 plus half of the 1 px outline makes 10, half the canvas, so the ring is not cut
    // off at the edge.
    cr->arc(10, 10, 9.5, 0, 2 * G_PI);
    setSourceColor(cr, current ? t.accent : done ? t.accentSoft : t.surfaceAlt);
    // The path is kept for the outline stroked below; a plain fill would clear it and leave that
    // stroke nothing to draw.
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
    // An absolute size is in device units, not points, so the digits keep fitting the fixed 20 px
    // circle whatever the font resolution.
    font.set_absolute_size(9 * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_text(number);
    int lw = 0, lh = 0;
    layout->get_pixel_size(lw, lh);
    setSourceColor(cr, current ? kWhite : t.inkFaint);
    // Centres the text on (10, 10) by its measured size: a layout 12 wide and 10 high starts at
    // (4, 5).
    cr->move_to(10 - lw / 2.0, 10 - lh / 2.0);
    layout->show_in_cairo_context(cr);
  });
}

// The room around the centre card, where its soft shadow is drawn.
constexpr int kCardShadow = 18;

// The centre card and, around it, a soft shadow (a little below it): layered
// rounded bands of falling opacity, as the kit draws its knob's shadow.
class CardWithShadow : public Gtk::Box {
public:
  // The margins reserve the room the shadow is painted in: on_draw takes them off the allocation
  // again to find the card's size, so both must use kCardShadow.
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
    // Bands run from the widest inwards (18, 16, down to 2) and overlap, so the shade adds up
    // towards the card. Band i reaches i px past the card at the sides and has radius 14 + i,
    // which keeps its corners concentric with the card's radius of 14.
    for (int i = kCardShadow; i >= 1; i -= 2) {
      roundedRectPath(cr, kCardShadow - i, kCardShadow - i + 4, w + 2 * i, h + 2 * i, 14 + i);
      setSourceColor(cr, shade.withAlpha(t(*this).isDark() ? 10 : 5));
      cr->fill();
    }
    // The children are drawn last, so the card covers the middle of the bands and just their rim
    // shows.
    return Gtk::Box::on_draw(cr);
  }
};

} // namespace

// The height is 3 + 2 * 5 = 13 px, the track with the glow's room on both sides. The width of 10
// is a minimum; the bar expands to its column.
SetupProgressBar::SetupProgressBar()
    : KitCanvas(10, kTrack + 2 * kGlow, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t,
                                               double w, double) { paint(cr, t, w); }) {
  set_hexpand(true);
}

// The tick callback captures this, so it must be gone before the members it reads are.
SetupProgressBar::~SetupProgressBar() {
  if (tick_) remove_tick_callback(tick_);
}

// Takes a stage from 0, where stage 0 fills a quarter and stage 3 the whole track. It is called on
// each desktop refresh, so a repeated target has to return early, or the move would start over
// each time. Quarters are exact in binary, which makes the == on doubles reliable here.
void SetupProgressBar::setStage(int stage) {
  const double target = (stage + 1) / 4.0;
  setKey(*this, "setup_progress_" + std::to_string(stage + 1) + "_of_4");
  if (target == to_) return;
  // A move begins where the fill stands now, even in the middle of another one: on the way from
  // 0.25 to 0.5 it may start at 0.47 and go on to 0.75 without a jump. A bar not yet drawn has no
  // such place and starts at its target.
  from_ = shown_ < 0 ? target : shown_;
  to_ = target;
  startUs_ = g_get_monotonic_time();
  // The first stage, or a change while the bar is off screen, is shown at once.
  if (shown_ < 0 || !get_mapped()) {
    shown_ = target;
    queue_draw();
    return;
  }
  // A running tick reads from_, to_ and startUs_ afresh on each frame, so it follows the new move
  // by itself; a second callback would lose the first one's id.
  if (tick_) return;
  tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double f =
        std::min(1.0, static_cast<double>(g_get_monotonic_time() - startUs_) / (kSetupTransitionMs * 1000.0));
    // Cubic ease-out: at half the time, f = 0.5, the fill has covered 1 - 0.125 = 0.875 of the
    // way.
    const double eased = 1 - (1 - f) * (1 - f) * (1 - f);
    shown_ = from_ + (to_ - from_) * eased;
    queue_draw();
    if (f < 1) return true;
    // Returning false removes the callback, so the id is cleared with it; a stale one would be
    // removed again on unmap or destruction, and would stop the next move from starting.
    tick_ = 0;
    return false;
  });
}

// Ends a move at its target, so that the bar does not come back half way when it is mapped again.
// Before the first setStage both values are -1 and the bar stays empty.
void SetupProgressBar::on_unmap() {
  if (tick_) remove_tick_callback(tick_);
  tick_ = 0;
  shown_ = to_;
  KitCanvas::on_unmap();
}

void SetupProgressBar::paint(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w) {
  const double y = kGlow;
  roundedRectPath(cr, 0, y, w, kTrack, kTrack / 2);
  setSourceColor(cr, t.border);
  cr->fill();
  // The starting value of -1 counts as empty: the track is drawn, the fill and its glow are not.
  const double fill = w * std::max(0.0, shown_);
  if (fill <= 0) return;
  // The glow: widening rounded bands of falling opacity stand in for a blur.
  for (int i = static_cast<int>(kGlow); i >= 1; --i) {
    // The widest band, i = 5, is 3 + 10 = 13 px high and so takes the full height of the widget.
    // Its alpha is 34 / 6, cut to 5, against 17 for the innermost band.
    roundedRectPath(cr, -i / 2.0, y - i, fill + i, kTrack + 2 * i, kTrack / 2 + i);
    setSourceColor(cr, t.brand.withAlpha(static_cast<int>(34 / (i + 1.0))));
    cr->fill();
  }
  // The gradient spans the filled part and not the track, so the fill's end has the pure brand
  // colour at any stage.
  auto g = Cairo::LinearGradient::create(0, 0, fill, 0);
  g->add_color_stop_rgba(0, t.accent.redF(), t.accent.greenF(), t.accent.blueF(), 1);
  g->add_color_stop_rgba(1, t.brand.redF(), t.brand.greenF(), t.brand.blueF(), 1);
  roundedRectPath(cr, 0, y, fill, kTrack, kTrack / 2);
  cr->set_source(g);
  cr->fill();
}

// Makes the frame and returns it unparented; buildMode adds it to the overlay and then has
// refreshParts fill the slots. Each slot set here must also be cleared in buildMode, which deletes
// this whole tree when the mode changes.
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
  // The flow is made once in the constructor and lives until the destructor, so callbacks may hold
  // this plain pointer.
  setup::SetupFlow* flow = flow_.get();
  auto* skip = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Skip",
                                                                .onPressed = [flow] { flow->skipFromChrome(); },
                                                                .variant = QuarnButtonVariant::ghost,
                                                                .size = QuarnButtonSize::small});
  setKey(*skip, "setup_chrome_skip");
  skip->set_valign(Gtk::ALIGN_CENTER);
  // pack_end works inwards from the right edge: Skip, packed first, is outermost and the build
  // label stands to its left.
  titleRow->pack_end(*skip, Gtk::PACK_SHRINK);
  const PackageInfo info = packageInfo();
  // An unknown version leaves the label empty instead of showing a bare "v".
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
  // The shadow's room counts as part of the gap: 32 - 18 = 14 px of margin and 18 px of shadow
  // keep the card 32 px from the edge. The side margins below do the same with 24.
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
  // Set before the bar is mapped, so the first stage appears without a move; the refresh that
  // follows finds the same target and does nothing.
  progress_->setStage(flow_->previewStage());
  cardColumn->pack_start(*progress_, Gtk::PACK_SHRINK);
  bodyStack_ = Gtk::make_managed<Gtk::Stack>();
  bodyStack_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  bodyStack_->set_transition_duration(kSetupTransitionMs);
  // The stack takes the height of the visible step and not of the tallest one it holds, and glides
  // between the two heights during the crossfade.
  bodyStack_->set_vhomogeneous(false);
  bodyStack_->set_interpolate_size(true);
  // The step scrolls inside the card, as tall as it needs up to the room
  // the window leaves; the footer below it (the way on) stays in view.
  auto* scroller = Gtk::make_managed<ContentScroller>();
  setKey(*scroller, "setup_scroller");
  scroller->set_propagate_natural_width(false);
  scroller->add(*bodyStack_);
  // A stack cannot scroll by itself, so GTK wraps it in a viewport, whose default frame would draw
  // a second border inside the card.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  cardColumn->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  noticeSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // Keeps the show_all in buildMode from revealing the empty slot; fillNotice decides when it is
  // seen.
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

// Makes the clock label on the first call after a build and later changes just its text. The timer
// calls this while clockLabel_ is set, which also means that statusSlot_ belongs to the present
// layout.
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

// Joins what the rail draws into one string, such as "1", then a line with key and title for each
// step, and rebuilds when it differs from the last one. Whatever else buildRail comes to read must
// go into this string, or the rail will keep showing the old value.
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
    // With current = 2, rows 0 and 1 are done and get a tick, row 2 is highlighted, and row 3
    // onwards shows its number in the faint ink.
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
    // Rows of done, current and later phases all report their index; whether a tap leads anywhere
    // is for railTap to decide.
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

} // namespace quarn
