/*
 * Stacks a live shell, a dimming layer, the skip button and the card with its pointer in one
 * overlay and keeps them in step with the current stop. Buttons, dots and keys go through
 * TourMoves; the tab listener or the next tick then calls showStop, which fills the card. The tick
 * also advances the pulse and the dots, measures the target again and asks for a repaint where
 * something changed. A new target or a new allocation leads to placeCard, which puts the card
 * along the bottom or beside the item. Painting and layout read the measured target and do not
 * look for it themselves.
 */
#include "lib/screens/setup/onboarding_tour.hpp"

#include <algorithm>
#include <cmath>

#include "lib/theme/logic/tokens.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {
namespace {

using setup::kTourStopCount;
using setup::tourStops;

constexpr double kDotSmall = 7;
constexpr double kDotWide = 18;
constexpr double kDotMs = 180;
constexpr int kPointerStrip = 9;
// Side of the square that stands on its corner to form the pointer. Half its diagonal is 14 /
// sqrt(2), about 9.9, a little more than the 9 of the strip it is drawn in.
constexpr double kPointerSquare = 14;

// Asked for at each use and not kept, so a changed accent shows up in the tick's comparison.
// Without a theme host the light tokens serve.
const QuarnTokens& tokens() { return ThemeHost::instance() ? ThemeHost::instance()->tokens() : kLightTokens; }

} // namespace

OnboardingTour::OnboardingTour(QuarnProvider& store, setup::SetupFlow& flow, AppShellEnv shellEnv)
    : hooks_(std::make_unique<AppShellTourHooks>()), flow_(flow) {
  setKey(*this, "onboarding_tour");
  moves_ = std::make_unique<setup::TourMoves>(flow, hooks_->tab);
  // Whatever held the keyboard focus before keeps none under the tour.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
  // Comes before the shell and before the listener: the hooks already hold the resumed stop's tab
  // when the shell gets them, and showStop is not called while the card's widgets are still null.
  hooks_->tab.set(moves_->stop().tab);

  shell_ = Gtk::make_managed<AppShell>(store, hooks_.get(), false, std::move(shellEnv));
  add(*shell_);
  // After the shell's own listener: the shell has switched when the tour
  // measures the new stop's target.
  tabSub_ = hooks_->tab.addListener([this] { showStop(); });

  // The layer that takes every pointer event and paints the spotlight.
  spotlight_ = Gtk::make_managed<Gtk::DrawingArea>();
  setKey(*spotlight_, "tour-spotlight");
  spotlight_->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                         Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::TOUCH_MASK);
  // Returning true marks an event as handled, so it does not travel on from this layer to the
  // widgets that contain it. The handlers below do the same.
  spotlight_->signal_button_press_event().connect([](GdkEventButton*) { return true; });
  spotlight_->signal_button_release_event().connect([](GdkEventButton*) { return true; });
  spotlight_->signal_motion_notify_event().connect([](GdkEventMotion*) { return true; });
  spotlight_->signal_scroll_event().connect([](GdkEventScroll*) { return true; });
  spotlight_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    paintSpotlight(cr);
    return true;
  });
  // Overlay children stack in the order they are added. The skip button and the card follow later,
  // so they lie above this layer and still get their clicks.
  add_overlay(*spotlight_);

  skip_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = setup::kTourSkipLabel,
                                                           .onPressed = [this] { moves_->finish(); },
                                                           .variant = QuarnButtonVariant::ghost,
                                                           .size = QuarnButtonSize::small});
  setKey(*skip_, "tour-skip");
  skip_->set_halign(Gtk::ALIGN_END);
  skip_->set_valign(Gtk::ALIGN_START);
  skip_->set_margin_top(8);
  skip_->set_margin_end(14);
  add_overlay(*skip_);

  // The card, and the pointer under it.
  column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column_->set_valign(Gtk::ALIGN_END);
  column_->set_margin_start(static_cast<int>(setup::kTourCardInset));
  column_->set_margin_end(static_cast<int>(setup::kTourCardInset));
  card_ = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) {
        return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .radius = 12};
      },
      Insets::all(16));
  setKey(*card_, "tour-card");
  auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  counter_ = Gtk::make_managed<Mono>("", 10, Paint(&QuarnTokens::accent), 600);
  counter_->set_xalign(0);
  setKey(*counter_, "tour_counter");
  title_ = Gtk::make_managed<KitLabel>("", sansStyle(20, 700), Paint(&QuarnTokens::ink));
  title_->set_xalign(0);
  setKey(*title_, "tour_title");
  body_ = Gtk::make_managed<KitLabel>("", sansStyle(13), Paint(&QuarnTokens::inkMuted));
  body_->set_xalign(0);
  body_->set_line_wrap(true);
  body_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  body_->set_max_width_chars(1); // wrap at the card's width, not the text's
  setKey(*body_, "tour_body");
  inside->pack_start(*counter_, Gtk::PACK_SHRINK);
  inside->pack_start(*title_, Gtk::PACK_SHRINK);
  inside->pack_start(*body_, Gtk::PACK_SHRINK);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_margin_top(8);
  auto* dots = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  dots->set_valign(Gtk::ALIGN_CENTER);
  for (int i = 0; i < kTourStopCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    // The colour follows the dot's allocated width, so both change together: 7 px gives the border
    // colour, 18 px the accent, and 12 px a blend of 5 / 11, about 0.45. The slot in dots_ is
    // filled only after the frame is made; until then the small width counts.
    auto* dot = Gtk::make_managed<KitFrame>([this, at](const QuarnTokens& t) {
      const double width = dots_[at] ? dots_[at]->get_allocated_width() : kDotSmall;
      const double wide = std::clamp((width - kDotSmall) / (kDotWide - kDotSmall), 0.0, 1.0);
      return FrameLook{.fill = Color::lerp(t.border, t.accent, wide), .radius = kDotSmall / 2};
    });
    setKey(*dot, "tour-dot-" + std::to_string(i));
    dot->set_size_request(static_cast<int>(kDotSmall), static_cast<int>(kDotSmall));
    dot->set_valign(Gtk::ALIGN_CENTER);
    dot->setOnTap([this, i] { moves_->goTo(i); });
    dots_[at] = dot;
    dotFrom_[at] = kDotSmall;
    dots->pack_start(*dot, Gtk::PACK_SHRINK);
  }
  actions->pack_start(*dots, Gtk::PACK_SHRINK);
  actions->pack_start(*Gtk::make_managed<Gtk::Box>(), Gtk::PACK_EXPAND_WIDGET);
  back_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Back", .onPressed = [this] { moves_->back(); }, .variant = QuarnButtonVariant::secondary});
  setKey(*back_, "tour_back");
  next_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Next", .onPressed = [this] { moves_->next(); }});
  setKey(*next_, "tour_next");
  actions->pack_start(*back_, Gtk::PACK_SHRINK);
  actions->pack_start(*next_, Gtk::PACK_SHRINK);
  inside->pack_start(*actions, Gtk::PACK_SHRINK);
  card_->setContent(inside);
  column_->pack_start(*card_, Gtk::PACK_SHRINK);

  pointer_ = Gtk::make_managed<Gtk::DrawingArea>();
  setKey(*pointer_, "tour_pointer");
  pointer_->set_size_request(-1, kPointerStrip);
  pointer_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    paintPointer(cr);
    return true;
  });
  column_->pack_start(*pointer_, Gtk::PACK_SHRINK);
  add_overlay(*column_);

  // Has to wait until here, since it writes to the card's texts, the Next button and the dots, and
  // its measuring may place the column.
  showStop();
  tick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      +[](GtkWidget*, GdkFrameClock* clock, gpointer self) -> gboolean {
        // Passing true makes the wrapper take a reference of its own; the clock belongs to GTK,
        // and the wrapper would otherwise give up a reference it does not hold.
        return static_cast<OnboardingTour*>(self)->onTick(Glib::wrap(clock, true)) ? G_SOURCE_CONTINUE
                                                                                   : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

OnboardingTour::~OnboardingTour() {
  // The tick must not reach a half-destroyed tour, and the shell holds the
  // hooks: both go before the hooks do.
  if (tick_) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
  tick_ = 0;
  // The key handler sits on the window and the tab listener on the hooks. Both call into the tour,
  // so they are cut before the shell is taken down.
  keyConnection_.disconnect();
  tabSub_.cancel();
  if (shell_) {
    // Deleted by hand because members are destroyed before the base class: left to the overlay,
    // the shell would outlive hooks_, to which it holds a pointer.
    delete std::exchange(shell_, nullptr); // the main child
  }
}

// Moves the key handler to the window the tour now sits in. The old connection goes first, so a
// tour that is moved or taken out leaves no handler on its former window.
void OnboardingTour::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Overlay::on_hierarchy_changed(previousToplevel);
  keyConnection_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    window->unset_focus();
    // Before the window's own handling and every handler the shell's
    // screens connect later: the shell gets no key while the tour runs.
    keyConnection_ = window->signal_key_press_event().connect(sigc::mem_fun(*this, &OnboardingTour::onKey), false);
  }
}

void OnboardingTour::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class goes first, because placeCard reads the widths and heights that this allocation
  // sets.
  Gtk::Overlay::on_size_allocate(allocation);
  placeCard();
}

// Chooses between the two places for the card from the window's size, the target and the card's
// height. The previous choice, kept in beside_, tells whether the column must be turned round or
// only its margins brought up to date.
void OnboardingTour::placeCard() {
  if (!column_) return;
  const int width = get_allocated_width();
  int cardHeight = card_->get_allocated_height();
  // A widget without an allocation reports a size of 1. The height is then asked for at a width of
  // 440, and the minimum height lands in cardHeight.
  if (cardHeight <= 1) {
    int natural = 0;
    card_->get_preferred_height_for_width(440, cardHeight, natural);
  }
  const std::optional<setup::TourCardBeside> beside =
      setup::tourCardBeside(moves_->stop(), target_, width, get_allocated_height(), cardHeight);
  // Writes a margin only where it differs: this also runs from inside a size allocation, and a
  // changed margin asks for another layout pass.
  const auto set = [](Gtk::Widget& w, int start, int top, int end, int bottom) {
    if (w.get_margin_start() != start) w.set_margin_start(start);
    if (w.get_margin_top() != top) w.set_margin_top(top);
    if (w.get_margin_end() != end) w.set_margin_end(end);
    if (w.get_margin_bottom() != bottom) w.set_margin_bottom(bottom);
  };
  const int strip = static_cast<int>(setup::kTourPointerStrip);
  if (beside) {
    if (!beside_) {
      // The pointer strip to the card's left, pointing at the item.
      column_->set_orientation(Gtk::ORIENTATION_HORIZONTAL);
      column_->reorder_child(*pointer_, 0);
      pointer_->set_size_request(strip, -1);
      column_->set_halign(Gtk::ALIGN_START);
      column_->set_valign(Gtk::ALIGN_START);
    }
    set(*column_, static_cast<int>(beside->x), static_cast<int>(beside->y), 0, 0);
    card_->set_size_request(static_cast<int>(beside->width), -1);
  } else {
    if (beside_) {
      column_->set_orientation(Gtk::ORIENTATION_VERTICAL);
      column_->reorder_child(*pointer_, 1);
      pointer_->set_size_request(-1, strip);
      column_->set_halign(Gtk::ALIGN_FILL);
      column_->set_valign(Gtk::ALIGN_END);
      // Lifts the fixed width of the place beside the item, so the card fills the column's width
      // again.
      card_->set_size_request(-1, -1);
    }
    const int inset = static_cast<int>(setup::kTourCardInset);
    set(*column_, inset, 0, inset, static_cast<int>(setup::tourCardBottomOffset(width, 1.0)));
  }
  // Compares the whole placement, so a new pointerY repaints the pointer as well as a switch of
  // place does. The draw is only queued here and runs after beside_ has been stored.
  if (beside != beside_) pointer_->queue_draw();
  beside_ = beside;
}

// Runs once per frame. Frame times are in microseconds and the first one becomes the start, so a
// tick 750000 later passes 750 ms to the pulse. It returns true on both paths, which keeps the
// callback installed until the destructor removes it.
bool OnboardingTour::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const std::int64_t now = clock->get_frame_time();
  if (startUs_ < 0) startUs_ = now;
  pulse_ = setup::tourPulseAt(static_cast<double>(now - startUs_) / 1000.0);
  // The tab listener is one way into showStop; comparing the index catches a move that it did not
  // show, within a frame.
  if (shownIdx_ != moves_->idx()) showStop();
  // showStop has no frame time at hand and leaves -1; the first tick after it becomes the start of
  // the dots' change.
  if (dotsChangedUs_ < 0) dotsChangedUs_ = now;
  animateDots(static_cast<double>(now - dotsChangedUs_) / 1000.0);
  const std::optional<Rect> before = target_;
  measure();
  const TourSpotlightPainter next(target_, pulse_, tokens().accent);
  // painted_ is what paintSpotlight drew last, not what was last asked for, so an unchanged
  // picture costs no drawing.
  if (painted_ && !next.shouldRepaint(*painted_)) return true;
  if (target_ && target_ == before && painted_) {
    // Only the ring pulses: the dimmed rest stays as it was drawn.
    const Rect hole = setup::tourHole(*target_);
    const int pad = 4;
    // The stroke runs along the hole's edge with half its width outside, hence the pad; the extra
    // 1 makes up for the fractions the casts cut off. A hole from 10.7 with width 50.6 ends at
    // 61.3, and the area runs from 6 to 65.
    spotlight_->queue_draw_area(static_cast<int>(hole.x) - pad, static_cast<int>(hole.y) - pad,
                                static_cast<int>(hole.width) + 2 * pad + 1, static_cast<int>(hole.height) + 2 * pad + 1);
  } else {
    spotlight_->queue_draw();
  }
  return true;
}

// Looks up where the current stop's target lies in the tour's coordinates. It runs every tick
// because the shell under the tour can be laid out anew at any time.
void OnboardingTour::measure() {
  const setup::TourStop& stop = moves_->stop();
  const KeyRef& key = stop.targetsMap ? hooks_->mapKey : hooks_->navKeys[static_cast<std::size_t>(stop.tab)];
  std::optional<Rect> target = key.rectIn(*this);
  // A target without an area counts as not known, so no hole is cut for it.
  if (target && (target->width <= 0 || target->height <= 0)) target.reset();
  if (target == target_) return;
  target_ = target;
  std::optional<double> pointer = setup::tourPointerPosition(stop, target_);
  if (pointer != pointerAt_) {
    pointerAt_ = pointer;
    pointer_->queue_draw();
  }
  // Comes after target_ is stored, since placeCard reads the member.
  placeCard();
}

void OnboardingTour::showStop() {
  const int idx = moves_->idx();
  const setup::TourStop& stop = moves_->stop();
  // Setting the tab can bring the listener back into this method; the check keeps that second run
  // from setting it again.
  if (hooks_->tab.value() != stop.tab) hooks_->tab.set(stop.tab);
  counter_->set_text(setup::tourCounter(idx));
  title_->set_text(stop.title);
  body_->set_text(stop.body);
  const bool last = idx == kTourStopCount - 1;
  next_->setLabel(last ? "See support" : "Next");
  next_->setTrailingIcon(last ? "" : "arrow_forward");
  // Each dot starts from the width it has now, so a move in the middle of a change goes on from
  // there: a dot at 12 px does not jump back to 7. One without an allocation counts as small.
  for (std::size_t i = 0; i < dots_.size(); ++i) dotFrom_[i] = dots_[i]->get_allocated_width() > 1
                                                                   ? dots_[i]->get_allocated_width()
                                                                   : kDotSmall;
  dotsChangedUs_ = -1;
  if (shownIdx_ < 0) animateDots(kDotMs); // the first stop shows without a change
  shownIdx_ = idx;
  measure();
}

// Moves each width in a straight line from dotFrom_ to its goal. After 90 of 180 ms, t is 0.5, and
// a dot growing from 7 to 18 is at 12.5, rounded to 13. Past 180 ms the clamp holds it at its
// goal.
void OnboardingTour::animateDots(double elapsedMs) {
  const double t = std::clamp(elapsedMs / kDotMs, 0.0, 1.0);
  const int idx = moves_->idx();
  for (std::size_t i = 0; i < dots_.size(); ++i) {
    const double goal = static_cast<int>(i) == idx ? kDotWide : kDotSmall;
    const int width = static_cast<int>(std::lround(dotFrom_[i] + (goal - dotFrom_[i]) * t));
    int w = 0, h = 0;
    dots_[i]->get_size_request(w, h);
    if (w != width) dots_[i]->set_size_request(width, static_cast<int>(kDotSmall));
    // Queued even when the request stays the same, because the colour depends on the allocated
    // width, which follows the request only after a layout pass.
    dots_[i]->queue_draw();
  }
}

void TourSpotlightPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  cr->save();
  // Under the even-odd rule the hole, lying inside both the canvas rectangle and its own outline,
  // is left unpainted. Without a target the rectangle is alone and the whole canvas is dimmed.
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  cr->rectangle(0, 0, width, height);
  std::optional<Rect> hole;
  if (target_) {
    hole = setup::tourHole(*target_);
    roundedRectPath(cr, hole->x, hole->y, hole->width, hole->height, setup::kTourHoleRadius);
  }
  cr->set_source_rgba(11 / 255.0, 14 / 255.0, 19 / 255.0, 128 / 255.0);
  cr->fill();
  if (hole) {
    const setup::TourRing ring = setup::tourRing(pulse_);
    // The fill used up the path, so the outline is built again for the ring, which is drawn over
    // the dimming.
    roundedRectPath(cr, hole->x, hole->y, hole->width, hole->height, setup::kTourHoleRadius);
    setSourceColor(cr, accent_.withAlpha(ring.alpha));
    cr->set_line_width(ring.width);
    cr->stroke();
  }
  cr->restore();
}

void OnboardingTour::paintSpotlight(const Cairo::RefPtr<Cairo::Context>& cr) {
  const TourSpotlightPainter painter(target_, pulse_, tokens().accent);
  painter.paint(cr, spotlight_->get_allocated_width(), spotlight_->get_allocated_height());
  painted_ = painter;
}

void OnboardingTour::paintPointer(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!pointerAt_) return;
  const double r = kPointerSquare / std::sqrt(2.0);
  const QuarnTokens& t = tokens();
  if (beside_) {
    // Beside a rail item: the square's tip at the strip's left edge, its
    // right half behind the card's left edge.
    const double cx = r;
    // Strip and card share their top edge in the horizontal column, so a height counted from the
    // card's top fits here unchanged.
    const double cy = beside_->pointerY;
    cr->move_to(cx, cy - r);
    cr->line_to(cx - r, cy);
    cr->line_to(cx, cy + r);
    cr->line_to(cx + r, cy);
    cr->close_path();
    setSourceColor(cr, t.surface);
    cr->fill();
    // The border follows the two outer sides only; a line along the others would cut the pointer
    // off from the card.
    cr->move_to(cx, cy - r);
    cr->line_to(cx - r, cy);
    cr->line_to(cx, cy + r);
    setSourceColor(cr, t.border);
    cr->set_line_width(1);
    cr->stroke();
    return;
  }
  const double width = pointer_->get_allocated_width();
  // In the vertical column the strip is as wide as the card, so its width can stand for the card's
  // and the position needs no conversion.
  const double x = setup::clampTourPointer(*pointerAt_, width);
  // The square's top edge 4 above the strip, turned about its centre; its
  // upper half merges with the card's lower edge.
  const double cy = -4 + kPointerSquare / 2;
  cr->move_to(x - r, cy);
  cr->line_to(x, cy + r);
  cr->line_to(x + r, cy);
  cr->line_to(x, cy - r);
  cr->close_path();
  setSourceColor(cr, t.surface);
  cr->fill();
  cr->move_to(x - r, cy);
  cr->line_to(x, cy + r);
  cr->line_to(x + r, cy);
  setSourceColor(cr, t.border);
  cr->set_line_width(1);
  cr->stroke();
}

// child_focus answers false when the card has no further control in that direction. With the
// window's focus cleared, the second call enters the card afresh, at its first control going
// forward and at its last going backward.
bool OnboardingTour::moveFocusInCard(bool forward) {
  const auto direction = forward ? Gtk::DIR_TAB_FORWARD : Gtk::DIR_TAB_BACKWARD;
  if (card_->child_focus(direction)) return true;
  // Past the last control: around to the first one.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
  return card_->child_focus(direction);
}

bool OnboardingTour::onKey(GdkEventKey* event) {
  if (!get_mapped()) return false;
  // Leaves out lock keys such as Caps Lock, so a plain arrow key still counts as having no
  // modifiers.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
  case GDK_KEY_Escape: moves_->finish(); return true;
  case GDK_KEY_Left:
    if (mods == 0) moves_->back();
    return true;
  case GDK_KEY_Right:
    if (mods == 0) moves_->next();
    return true;
  case GDK_KEY_Tab:
  case GDK_KEY_KP_Tab:
  case GDK_KEY_ISO_Left_Tab:
    // Shift+Tab can arrive as a key value of its own or as Tab with the Shift bit; both go
    // backward.
    moveFocusInCard(event->keyval != GDK_KEY_ISO_Left_Tab && (mods & GDK_SHIFT_MASK) == 0);
    return true;
  default: break;
  }
  // Other keys reach a control of the card that has the focus, and nothing
  // else.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (focus && (focus == card_ || focus->is_ancestor(*card_) || focus == skip_ || focus->is_ancestor(*skip_))) {
    // The handler reports the key as handled, which keeps the window from delivering it, so it is
    // passed to the focused control by hand.
    gtk_window_propagate_key_event(window->gobj(), event);
  } else if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    moves_->next(); // the card's primary action
  }
  return true;
}

} // namespace quarn
