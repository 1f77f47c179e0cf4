/*
 * Builds cards, list rows, a switch and a segmented control as trees of managed widgets that take
 * their colours from the theme tokens. The switch, the switch row and the segmented control are
 * driven by their owner: a press only reports the wanted value or index, and what is shown moves
 * when the owner calls a setter. The switch row holds the value twice, in its params and in its
 * inner switch, and its setters keep the two in step. Handlers and looks read the members when
 * they run, so a setter stores the new state and asks for a redraw rather than rebuilding widgets.
 */
#include "lib/widgets/kit_rows.hpp"

#include <algorithm>
#include <cmath>

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {
namespace {
// Size requests are whole pixels: rounds to the nearest, halves away from zero, so 39.5 gives 40.
int px(double v) { return static_cast<int>(std::lround(v)); }

FrameLook cardLook(const QuarnTokens& tk) {
  return FrameLook{.fill = tk.surface, .border = tk.border, .borderWidth = 1, .radius = 12};
}

// Gives the label back so that it can be packed or stored in the same expression. In the
// single-line case xalign 0 keeps a short text at the left of the width it is given.
KitLabel* wrapping(KitLabel* label, bool wrap = true) {
  if (wrap) {
    wrapLines(*label);
  } else {
    ellipsizeLine(*label);
    label->set_xalign(0);
  }
  label->show();
  return label;
}

// kKnob is a diameter. The height is the knob with an inset above and below, 21 + 2 * 3 = 27, so
// these change together.
constexpr double kSwitchWidth = 46, kSwitchHeight = 27, kSwitchInset = 3, kKnob = 21;
// In microseconds, the unit of g_get_monotonic_time: 150 ms.
constexpr gint64 kSwitchAnimUs = 150'000;
} // namespace

QuarnCard::QuarnCard(Gtk::Widget* child, Insets padding) : KitFrame(cardLook, padding) { setContent(child); }

QuarnColumnCard::QuarnColumnCard(const std::string& title, int spacing)
    : QuarnCard(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing)) {
  // The base constructor has already taken the box, so it is read back from there. The cast holds
  // as long as the content is that very box, not a wrapper around it.
  column_ = static_cast<Gtk::Box*>(content());
  // add() packs into column_, so this comes after column_ is set.
  if (!title.empty()) add(Gtk::make_managed<KitLabel>(title, sansStyle(14, 600)));
}

QuarnRowCard::QuarnRowCard(std::vector<Gtk::Widget*> children, bool padded) : KitFrame(cardLook) {
  setClipContent(true);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  bool first = true;
  for (Gtk::Widget* child : children) {
    // Skipped before any divider is made: {a, null, b} gives a, one divider, b, and a leading null
    // leaves no divider at the top.
    if (!child) continue;
    if (!first) {
      auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
      divider->set_name("quarn_row_divider");
      divider->show();
      column->pack_start(*divider, Gtk::PACK_SHRINK);
    }
    first = false;
    // The row is destroyed with its container from here on; the caller must not delete it.
    Gtk::Widget* row = Gtk::manage(child);
    row->show();
    // The space goes on a box around the row, so margins the caller set on the row itself stay as
    // they are.
    if (padded) {
      auto* pad = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      pad->set_margin_start(14);
      pad->set_margin_end(14);
      pad->set_margin_top(14);
      pad->set_margin_bottom(14);
      pad->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
      pad->show();
      row = pad;
    }
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  setContent(column);
}

// ---------------------------------------------------------------- icon tile and row

IconTile::IconTile(const std::string& icon, double iconSize, Paint color, double edge, double radius)
    : paint_(color) {
  // Reads paint_ each time the look is asked for, so a later setPaint reaches the background too.
  // The radius is copied because the parameter is gone by then.
  setLook([this, radius](const QuarnTokens& tk) {
    return FrameLook{.fill = iconTileFill(tk, paint_.resolve(tk)), .radius = radius};
  });
  icon_ = Gtk::make_managed<KitIcon>(icon, iconSize, color);
  setContent(icon_);
  set_size_request(px(edge), px(edge));
  // A size request is only a minimum; centring keeps a taller or wider parent from stretching the
  // tile.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

// The icon keeps a paint of its own, so the colour is set in both places; otherwise the icon and
// its background would part.
void IconTile::setPaint(Paint color) {
  paint_ = color;
  icon_->setPaint(color);
  queue_draw();
}

QuarnRow::QuarnRow(QuarnRowParams params) {
  setPadding(Insets::symmetric(14, 15));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* tile = Gtk::make_managed<IconTile>(params.icon, 20, params.iconColor.value_or(&QuarnTokens::inkMuted));
  tile->show();
  row->pack_start(*tile, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_margin_start(12);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* title =
      wrapping(Gtk::make_managed<KitLabel>(params.title, sansStyle(14, 600), &QuarnTokens::ink), !params.singleLine);
  title->set_name("quarn_row_title");
  title_ = title;
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  // An empty string still makes a label, which setSubtitle can fill later; with no value subtitle_
  // stays null.
  if (params.subtitle) {
    auto* sub = wrapping(
        Gtk::make_managed<KitLabel>(*params.subtitle, sansStyle(12, std::nullopt, 1.45), &QuarnTokens::inkMuted),
        !params.singleLine);
    sub->set_margin_top(2);
    subtitle_ = sub;
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  texts->show();
  // The texts take all the spare width, which pushes the trailing widget and the chevron to the
  // far edge.
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  if (params.trailing) {
    Gtk::Widget* trailing = Gtk::manage(params.trailing);
    trailing->set_margin_start(8);
    trailing->set_valign(Gtk::ALIGN_CENTER);
    trailing->show();
    row->pack_start(*trailing, Gtk::PACK_SHRINK);
  }
  if (params.onTap && params.showChevron) {
    auto* chevron = Gtk::make_managed<KitIcon>("chevron_right", 17, &QuarnTokens::inkFaint);
    chevron->set_name("quarn_row_chevron");
    chevron->set_margin_start(4);
    chevron->show();
    row->pack_start(*chevron, Gtk::PACK_SHRINK);
  }
  setContent(row);
  if (params.onTap) setOnTap(params.onTap);
}

void QuarnRow::setTitle(const std::string& title) { setTextIfChanged(*title_, title); }

void QuarnRow::setSubtitle(const std::string& subtitle) {
  if (subtitle_) setTextIfChanged(*subtitle_, subtitle);
}

// ---------------------------------------------------------------- switch

QuarnSwitch::QuarnSwitch(bool value, std::function<void(bool)> onChanged)
    : AccessibleControl(static_cast<Gtk::Widget&>(*this)), value_(value), onChanged_(std::move(onChanged)),
      position_(value ? 1 : 0) {
  // Without a visible window the switch draws on its parent's, so the focus ring can reach outside
  // the allocation.
  set_visible_window(false);
  set_above_child(true); // the whole switch takes its presses
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  // Once the grab is lost the matching release may never come here, so the press is forgotten.
  signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
    pressed_ = false;
    return false;
  });
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  canvas_ = Gtk::make_managed<KitCanvas>(
      kSwitchWidth, kSwitchHeight, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
        const double p = position_;
        roundedRectPath(cr, 0, 0, kSwitchWidth, kSwitchHeight, 14);
        setSourceColor(cr, Color::lerp(switchTrack(tk, false), switchTrack(tk, true), p));
        cr->fill();
        // The knob travels 46 - 2 * 3 - 21 = 19, so its centre runs from x = 13.5 when off,
        // through 23 halfway, to 32.5 when on.
        const double travel = kSwitchWidth - 2 * kSwitchInset - kKnob;
        const double cx = kSwitchInset + travel * p + kKnob / 2;
        const double cy = kSwitchInset + kKnob / 2;
        // The knob's shadow (offset 1 down, blur 3): a few widening rings of
        // falling opacity stand in for the blur.
        for (int i = 3; i >= 1; --i) {
          // Widest first: radii 12.75, 12 and 11.25 at a fifth, a quarter and a third of the
          // shadow's alpha. The smaller discs lie over the larger, so the shade deepens towards
          // the knob.
          cr->arc(cx, cy + 1, kKnob / 2 + i * 0.75, 0, 2 * M_PI);
          setSourceColor(cr, kSwitchKnobShadow.withAlpha(kSwitchKnobShadow.alpha() / (i + 2)));
          cr->fill();
        }
        cr->arc(cx, cy + 1, kKnob / 2, 0, 2 * M_PI);
        setSourceColor(cr, kSwitchKnobShadow);
        cr->fill();
        cr->arc(cx, cy, kKnob / 2, 0, 2 * M_PI);
        setSourceColor(cr, kWhite);
        cr->fill();
      });
  canvas_->show();
  add(*canvas_);
  setAccessibleRole(AccessRole::toggleButton);
  setAccessibleChecked(value_);
  set_can_focus(static_cast<bool>(onChanged_));
}

QuarnSwitch::~QuarnSwitch() { releaseAccessible(); }

Glib::RefPtr<Atk::Object> QuarnSwitch::get_accessible_vfunc() { return controlAccessible(); }

// There is no way back: from here on setValue leaves the accessible state alone and setOnChanged
// keeps the switch out of the focus order. Mouse presses on it still work.
void QuarnSwitch::foldIntoRow() {
  inRow_ = true;
  setAccessibleRole(AccessRole::panel);
  set_can_focus(false);
}

// Does not call onChanged_, so the owner can call it from inside that handler without a loop.
// Setting the same value again leaves a running animation alone.
void QuarnSwitch::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  if (!inRow_) setAccessibleChecked(value);
  animateTo(value ? 1 : 0);
}

void QuarnSwitch::setOnChanged(std::function<void(bool)> onChanged) {
  // Taken before the handler is replaced, since the answer depends on it. Only going from none to
  // some, or back, is announced; swapping one handler for another is not.
  const bool was = accessiblePressable();
  onChanged_ = std::move(onChanged);
  set_can_focus(!inRow_ && static_cast<bool>(onChanged_));
  if (was != accessiblePressable()) pressableChanged();
}

// The focus ring stands 2 px around the track: the clip reaches past the
// allocation so that the switch keeps its measured size.
void QuarnSwitch::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  Gtk::Allocation clip = allocation;
  // The ring's path lies 2 outside and half of its 2 px line adds 1, hence 3 on every side: a 46 x
  // 27 allocation gets a 52 x 33 clip.
  clip.set_x(allocation.get_x() - 3);
  clip.set_y(allocation.get_y() - 3);
  clip.set_width(allocation.get_width() + 6);
  clip.set_height(allocation.get_height() + 6);
  set_clip(clip);
}

bool QuarnSwitch::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::EventBox::on_draw(cr);
  if (has_visible_focus()) {
    // The track's corner radius of 14 plus the distance of 2, so that the ring runs parallel to
    // the track round the corners.
    roundedRectPath(cr, -2, -2, get_allocated_width() + 4, get_allocated_height() + 4, 16);
    setSourceColor(cr, t(*this).accent.withOpacity(0.6));
    cr->set_line_width(2);
    cr->stroke();
  }
  return false;
}

void QuarnSwitch::animateTo(double target) {
  // An unmapped widget cannot count on frame ticks, so the knob goes straight to its end.
  if (!get_mapped()) {
    position_ = target;
    queue_draw();
    return;
  }
  // Starts from where the knob is drawn now, so a change of mind halfway turns it round without a
  // jump. A callback already running reads these fields on its next frame, so no second one is
  // added.
  from_ = position_;
  to_ = target;
  startUs_ = g_get_monotonic_time();
  if (!tick_) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      // Capped at 1, so a late frame lands on the target instead of passing it.
      const double f = std::min(1.0, static_cast<double>(g_get_monotonic_time() - startUs_) / kSwitchAnimUs);
      // Slow at both ends: 37.5 ms in, f is 0.25 and the knob has gone about 0.16 of the way; at
      // 75 ms it is exactly halfway.
      const double eased = f * f * (3 - 2 * f);
      position_ = from_ + (to_ - from_) * eased;
      canvas_->queue_draw();
      if (f >= 1) {
        // Returning false removes the callback, so its id is cleared with it; a stale id would
        // keep the next animation from starting and be removed again on unmap.
        tick_ = 0;
        return false;
      }
      return true;
    });
  }
}

void QuarnSwitch::on_unmap() {
  if (tick_) {
    remove_tick_callback(tick_);
    tick_ = 0;
  }
  // An animation cut short ends at the value, so the knob is not found halfway when the switch is
  // shown again.
  position_ = value_ ? 1 : 0;
  pressed_ = false;
  Gtk::EventBox::on_unmap();
}

void QuarnSwitch::toggle() {
  // Runs a copy, because the handler may call setOnChanged and replace the function while it is
  // executing.
  const std::function<void(bool)> fn = onChanged_;
  if (fn) guarded("switch change", [&]() { fn(!value_); });
}

bool QuarnSwitch::on_button_press_event(GdkEventButton* event) {
  // With no handler the press is left for the widgets around the switch.
  if (!onChanged_) return false;
  // A double click also sends a GDK_2BUTTON_PRESS between its plain presses and releases; that one
  // is swallowed below without arming anything.
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    pressed_ = true;
    pressPoint_.down(*event);
    focusOnPress(*this);
  }
  return true;
}

bool QuarnSwitch::on_button_release_event(GdkEventButton* event) {
  if (!onChanged_) return false;
  // A release counts only after a press seen here that neither a broken grab nor an unmap has
  // cancelled.
  if (event->button != 1 || !pressed_) return true;
  pressed_ = false;
  if (pressPoint_.endsTap(*this, *event)) toggle();
  return true;
}

bool QuarnSwitch::on_key_press_event(GdkEventKey* event) {
  if (onChanged_ && (event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_Return ||
                     event->keyval == GDK_KEY_KP_Enter)) {
    toggle();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

// ---------------------------------------------------------------- switch row

QuarnSwitchRow::QuarnSwitchRow(QuarnSwitchRowParams params) : params_(std::move(params)) {
  setPadding(Insets::symmetric(14, 12));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  if (!params_.icon.empty()) {
    auto* tile = Gtk::make_managed<IconTile>(params_.icon, 20, &QuarnTokens::inkMuted);
    tile->set_margin_end(12);
    tile->show();
    row->pack_start(*tile, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_valign(Gtk::ALIGN_CENTER);
  title_ = wrapping(Gtk::make_managed<KitLabel>(params_.title, sansStyle(13.5, 600), &QuarnTokens::ink));
  title_->set_name("quarn_switch_row_title");
  texts->pack_start(*title_, Gtk::PACK_SHRINK);
  if (params_.subtitle) {
    subtitle_ = wrapping(
        Gtk::make_managed<KitLabel>(*params_.subtitle, sansStyle(11.5, std::nullopt, 1.35), &QuarnTokens::inkFaint));
    subtitle_->set_margin_top(2);
    texts->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  texts->show();
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // Shares the row's callback. A press on the switch is consumed there and does not go on to the
  // row, so one press is not reported twice.
  switch_ = Gtk::make_managed<QuarnSwitch>(params_.value, params_.onChanged);
  switch_->foldIntoRow();
  switch_->set_name("quarn_switch_row_switch");
  switch_->set_margin_start(12);
  switch_->show();
  row->pack_start(*switch_, Gtk::PACK_SHRINK);
  setContent(row);
  setAccessibleRole(AccessRole::toggleButton);
  setAccessibleChecked(params_.value);
  update();
}

// The row's tap works from params_.value and the switch's from its own value; if only one were
// set, the two would ask for different things.
void QuarnSwitchRow::setValue(bool value) {
  params_.value = value;
  setAccessibleChecked(value);
  switch_->setValue(value);
}

void QuarnSwitchRow::setOnChanged(std::function<void(bool)> onChanged) {
  params_.onChanged = std::move(onChanged);
  // Copied from params_, as the argument has been moved from.
  switch_->setOnChanged(params_.onChanged);
  update();
}

void QuarnSwitchRow::setSubtitle(const std::string& subtitle) {
  params_.subtitle = subtitle;
  if (subtitle_) setTextIfChanged(*subtitle_, subtitle);
}

void QuarnSwitchRow::update() {
  title_->setColor(enabled() ? &QuarnTokens::ink : &QuarnTokens::inkFaint);
  if (enabled()) {
    // Reads the value and the callback at the time of the press, so setValue need not install a
    // new tap handler.
    setOnTap([this]() {
      const std::function<void(bool)> fn = params_.onChanged;
      if (fn) fn(!params_.value);
    });
  } else {
    setOnTap(nullptr);
  }
}

// ---------------------------------------------------------------- segmented control

SegmentedControl::SegmentedControl(std::vector<SegmentSpec> specs, int selectedIndex, std::function<void(int)> onPressed)
    : selected_(selectedIndex), onPressed_(std::move(onPressed)) {
  setLook([](const QuarnTokens& tk) {
    return FrameLook{.fill = tk.surfaceAlt, .border = tk.border, .borderWidth = 1, .radius = 10};
  });
  setPadding(Insets::all(3));
  auto* row = Gtk::make_managed<FlexRow>();
  row_ = row;
  // Asked through a function, so the mode follows the alignment the control has then, not the one
  // it had when built.
  row->setFlexMode([this]() { return get_halign() == Gtk::ALIGN_FILL; });
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const int index = static_cast<int>(i);
    // The braces null the pointers; restyle relies on a null icon for segments without one.
    Segment seg{};
    seg.frame = Gtk::make_managed<KitFrame>();
    setKey(*seg.frame, "quarn_segment_" + std::to_string(index));
    seg.frame->setPadding(Insets::all(8));
    // Compares with selected_ whenever the look is asked for, so a new selection needs only a
    // redraw.
    seg.frame->setLook([this, index](const QuarnTokens& tk) {
      return FrameLook{.fill = segmentColors(tk, index == selected_).fill, .radius = 7};
    });
    seg.label = Gtk::make_managed<FittedLabel>(specs[i].label, sansStyle(12.5, 600), &QuarnTokens::inkMuted);
    seg.label->show();
    if (specs[i].icon.empty()) {
      // Centred as the box around an icon and a label is: a box for the
      // label alone would be one widget more to make, style and walk.
      seg.label->set_halign(Gtk::ALIGN_CENTER);
      seg.frame->setContent(seg.label);
    } else {
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      content->set_halign(Gtk::ALIGN_CENTER);
      seg.icon = Gtk::make_managed<KitIcon>(specs[i].icon, 15, &QuarnTokens::inkMuted);
      seg.icon->show();
      content->pack_start(*seg.icon, Gtk::PACK_SHRINK);
      content->pack_start(*seg.label, Gtk::PACK_EXPAND_WIDGET);
      seg.frame->setContent(content);
    }
    seg.frame->setOnTap([this, index]() {
      // Looked up at the press: QuarnSegmented builds this control with no handler and sets its
      // own afterwards. The copy lets the handler be replaced while it runs.
      const std::function<void(int)> fn = onPressed_;
      if (fn) fn(index);
    });
    seg.frame->setAccessibleRole(AccessRole::radioButton);
    seg.frame->show();
    row->append(seg.frame, segmentFlex(specs[i].label, !specs[i].icon.empty()));
    segments_.push_back(seg);
  }
  setContent(row);
  // Needs the full segments_ list; until now every label and icon is in the unselected colour.
  restyle();
}

void SegmentedControl::setEqualWidths() { row_->setEqualFlex(); }

// Does not call onPressed_. An index outside the list, such as the -1 QuarnSegmented gives for a
// value not among its options, leaves no segment selected.
void SegmentedControl::setSelectedIndex(int index) {
  if (index == selected_) return;
  selected_ = index;
  restyle();
}

KitFrame* SegmentedControl::segment(int index) const {
  if (index < 0 || index >= segmentCount()) return nullptr;
  return segments_[static_cast<std::size_t>(index)].frame;
}

// Goes over every segment, so the one losing the selection is reset in the same pass. The fill is
// not set here: the redraw fetches it from the frame's look.
void SegmentedControl::restyle() {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const bool on = static_cast<int>(i) == selected_;
    const Paint fg = on ? Paint(&QuarnTokens::onAccent) : Paint(&QuarnTokens::inkMuted);
    if (segments_[i].icon) segments_[i].icon->setPaint(fg);
    segments_[i].label->setColor(fg);
    segments_[i].frame->setFeedbackColor(fg);
    segments_[i].frame->setAccessibleChecked(on);
    segments_[i].frame->queue_draw();
  }
}

} // namespace quarn
