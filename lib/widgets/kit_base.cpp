#include "lib/widgets/kit_base.hpp"

#include <atk/atk.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

Subscription onThemeChanged(std::function<void()> fn) {
  ThemeHost* host = ThemeHost::instance();
  if (!host) return {};
  return host->changed().addListener(std::move(fn));
}

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, Color c) {
  cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  cr->begin_new_sub_path();
  if (r <= 0) {
    cr->rectangle(x, y, w, h);
    return;
  }
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

TextStyle sansStyle(double size, std::optional<int> weight, std::optional<double> height,
                    std::optional<double> letterSpacing) {
  return QuarnType::sans({.fontSize = size, .fontWeight = weight, .height = height, .letterSpacing = letterSpacing});
}

TextStyle monoStyle(double size, std::optional<int> weight, std::optional<double> letterSpacing) {
  return QuarnType::mono({.fontSize = size, .fontWeight = weight, .letterSpacing = letterSpacing});
}

// ---------------------------------------------------------------- PlainBox

PlainBox::PlainBox(Gtk::Orientation orientation, int spacing) : Gtk::Box(orientation, spacing) {}

bool PlainBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  struct Painting {
    GtkContainer* box;
    cairo_t* cr;
    GtkAllocation own;
    double x1, y1, x2, y2;
  } p{GTK_CONTAINER(gobj()), cr->cobj(), {}, 0, 0, 0, 0};
  cairo_clip_extents(p.cr, &p.x1, &p.y1, &p.x2, &p.y2);
  gtk_widget_get_allocation(GTK_WIDGET(gobj()), &p.own);
  // Walked in C: wrapping every child for C++, or listing them, costs more
  // than drawing one.
  gtk_container_forall(
      p.box,
      [](GtkWidget* child, gpointer data) {
        const Painting& p = *static_cast<const Painting*>(data);
        if (!gtk_widget_get_visible(child)) return;
        // Allocations are in the window's coordinates, the context in ours.
        GtkAllocation clip{};
        gtk_widget_get_clip(child, &clip);
        const double left = clip.x - p.own.x, top = clip.y - p.own.y;
        if (left >= p.x2 || left + clip.width <= p.x1 || top >= p.y2 || top + clip.height <= p.y1) return;
        gtk_container_propagate_draw(p.box, child, p.cr);
      },
      &p);
  return false;
}

// ---------------------------------------------------------------- KitFrame

KitFrame::KitFrame() : pad_(Gtk::ORIENTATION_VERTICAL) {
  set_visible_window(false);
  set_above_child(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK |
             Gdk::KEY_PRESS_MASK);
  add(pad_);
  pad_.show();
  theme_ = onThemeChanged([this]() { queue_draw(); });
  // A press that another window took the pointer from will not end here.
  signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
    clearPress();
    return false;
  });
  signal_state_flags_changed().connect([this](Gtk::StateFlags) {
    if (!is_sensitive()) {
      pressed_ = false;
      hovered_ = false;
    }
    queue_draw();
  });
}

KitFrame::KitFrame(LookFn look, Insets padding) : KitFrame() {
  look_ = std::move(look);
  setPadding(padding);
}

KitFrame::~KitFrame() = default;

void KitFrame::setLook(LookFn look) {
  look_ = std::move(look);
  queue_draw();
}

void KitFrame::setPadding(Insets p) {
  pad_.set_margin_start(static_cast<int>(std::lround(p.left)));
  pad_.set_margin_top(static_cast<int>(std::lround(p.top)));
  pad_.set_margin_end(static_cast<int>(std::lround(p.right)));
  pad_.set_margin_bottom(static_cast<int>(std::lround(p.bottom)));
}

void KitFrame::setContent(Gtk::Widget* content) {
  if (Gtk::Widget* old = content_) {
    content_ = nullptr;
    delete old;
  }
  if (!content) return;
  content_ = Gtk::manage(content);
  pad_.pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
  content_->show();
}

void KitFrame::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  set_can_focus(tappable());
  if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_role(acc, tappable() ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_PANEL);
  }
  if (!tappable()) clearPress();
  queue_draw();
}

void KitFrame::setFeedbackColor(Paint color) {
  feedback_ = color;
  queue_draw();
}

void KitFrame::setClipContent(bool clip) {
  clip_ = clip;
  queue_draw();
}

void KitFrame::clearPress() {
  if (pressed_ || hovered_) queue_draw();
  pressed_ = false;
}

bool KitFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const QuarnTokens& tk = t(*this);
  const FrameLook look = look_ ? look_(tk) : FrameLook{};
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const double r = look.radius;

  if (look.fill.alpha() > 0) {
    roundedRectPath(cr, 0, 0, w, h, r);
    setSourceColor(cr, look.fill);
    cr->fill();
  }
  if (tappable() && is_sensitive() && (pressed_ || hovered_)) {
    roundedRectPath(cr, 0, 0, w, h, r);
    setSourceColor(cr, feedback_.resolve(tk).withOpacity(pressed_ ? 0.12 : 0.08));
    cr->fill();
  }

  cr->save();
  if (clip_) {
    roundedRectPath(cr, 0, 0, w, h, r);
    cr->clip();
  }
  Gtk::EventBox::on_draw(cr);
  cr->restore();

  if (look.borderWidth > 0 && look.border.alpha() > 0) {
    const double bw = look.borderWidth;
    setSourceColor(cr, look.border);
    cr->set_line_width(bw);
    if (look.bottomLineOnly) {
      cr->move_to(0, h - bw / 2);
      cr->line_to(w, h - bw / 2);
    } else {
      roundedRectPath(cr, bw / 2, bw / 2, w - bw, h - bw, r - bw / 2);
    }
    cr->stroke();
  }
  if (tappable() && has_visible_focus()) {
    roundedRectPath(cr, 1, 1, w - 2, h - 2, r - 1);
    setSourceColor(cr, tk.accent.withOpacity(0.6));
    cr->set_line_width(2);
    cr->stroke();
  }
  return false;
}

bool KitFrame::on_button_press_event(GdkEventButton* event) {
  if (!tappable()) return false; // an enclosing pressable frame may take it
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    pressed_ = true;
    queue_draw();
  }
  return true;
}

bool KitFrame::on_button_release_event(GdkEventButton* event) {
  if (!tappable()) return false;
  if (event->button != 1 || !pressed_) return true;
  pressed_ = false;
  queue_draw();
  const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                      event->y < get_allocated_height();
  if (inside && is_sensitive()) activateTap();
  return true;
}

bool KitFrame::on_enter_notify_event(GdkEventCrossing* event) {
  hovered_ = true;
  queue_draw();
  return Gtk::EventBox::on_enter_notify_event(event);
}

bool KitFrame::on_leave_notify_event(GdkEventCrossing* event) {
  hovered_ = false;
  queue_draw();
  return Gtk::EventBox::on_leave_notify_event(event);
}

bool KitFrame::on_key_press_event(GdkEventKey* event) {
  if (tappable() && is_sensitive()) {
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      activateTap();
      return true;
    default: break;
    }
  }
  return Gtk::EventBox::on_key_press_event(event);
}

void KitFrame::on_unmap() {
  pressed_ = false;
  hovered_ = false;
  Gtk::EventBox::on_unmap();
}

void KitFrame::activateTap() {
  // A copy: the callback may replace it, or destroy this frame.
  const std::function<void()> fn = onTap_;
  if (fn) guarded("kit control tap", fn);
}

// ---------------------------------------------------------------- KitLabel, KitIcon

KitLabel::KitLabel(const std::string& text, TextStyle style, std::optional<Paint> color)
    : Gtk::Label(text), style_(std::move(style)), color_(color) {
  set_xalign(0);
  restyle();
  theme_ = onThemeChanged([this]() { restyle(); });
}

void KitLabel::setStyle(TextStyle style) {
  style_ = std::move(style);
  restyle();
}

void KitLabel::setColor(std::optional<Paint> color) {
  color_ = color;
  restyle();
}

void KitLabel::restyle() {
  TextStyle s = style_;
  if (color_) s.color = color_->resolve(t(*this));
  applyTextStyle(*this, s);
}

void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text().raw() != text) label.set_text(text);
}

void wrapLines(Gtk::Label& label) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_width_chars(8);
}

KitIcon::KitIcon(std::string_view name, double size, Paint color) : QuarnIcon(name, size), paint_(color) {
  restyle();
  theme_ = onThemeChanged([this]() { restyle(); });
}

void KitIcon::setPaint(Paint color) {
  paint_ = color;
  restyle();
}

void KitIcon::restyle() { setColor(paint_.resolve(t(*this))); }

// ---------------------------------------------------------------- KitCanvas, KitSpinner

KitCanvas::KitCanvas(double width, double height, Painter painter)
    : width_(width), height_(height), painter_(std::move(painter)) {
  set_has_window(false);
  theme_ = onThemeChanged([this]() { queue_draw(); });
}

void KitCanvas::setPainter(Painter painter) {
  painter_ = std::move(painter);
  queue_draw();
}

void KitCanvas::setCanvasSize(double width, double height) {
  width_ = width;
  height_ = height;
  queue_resize();
}

bool KitCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (painter_) {
    cr->save();
    painter_(cr, t(*this), get_allocated_width(), get_allocated_height());
    cr->restore();
  }
  return false;
}

Gtk::SizeRequestMode KitCanvas::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void KitCanvas::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(width_));
}
void KitCanvas::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(height_));
}
void KitCanvas::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}
void KitCanvas::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

KitSpinner::KitSpinner(double diameter, double stroke, Paint color)
    : KitCanvas(diameter, diameter, nullptr), paint_(color), stroke_(stroke) {
  setPainter([this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h) {
    const gint64 now = g_get_monotonic_time();
    const double turns = static_cast<double>(now - startUs_) / 1'000'000.0 * 1.2; // 1.2 turns a second
    const double start = std::fmod(turns, 1.0) * 2 * M_PI - M_PI / 2;
    const double radius = std::min(w, h) / 2 - stroke_ / 2;
    setSourceColor(cr, paint_.resolve(tk));
    cr->set_line_width(stroke_);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->arc(w / 2, h / 2, radius, start, start + 1.5 * M_PI);
    cr->stroke();
  });
}

void KitSpinner::setPaint(Paint color) {
  paint_ = color;
  queue_draw();
}

void KitSpinner::on_map() {
  KitCanvas::on_map();
  startUs_ = g_get_monotonic_time();
  if (!tick_) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      return true;
    });
  }
}

void KitSpinner::on_unmap() {
  if (tick_) {
    remove_tick_callback(tick_);
    tick_ = 0;
  }
  KitCanvas::on_unmap();
}

// ---------------------------------------------------------------- FittedLabel

FittedLabel::FittedLabel(std::string text, TextStyle style, Paint color)
    : text_(std::move(text)), style_(std::move(style)), color_(color) {
  set_has_window(false);
  style_.color.reset();
  theme_ = onThemeChanged([this]() { queue_draw(); });
}

void FittedLabel::setColor(Paint color) {
  color_ = color;
  queue_draw();
}

Glib::RefPtr<Pango::Layout> FittedLabel::layout() const {
  return styledLayout(*const_cast<FittedLabel*>(this), text_, style_);
}

bool FittedLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto l = layout();
  int lw = 0, lh = 0;
  l->get_pixel_size(lw, lh);
  const double w = get_allocated_width(), h = get_allocated_height();
  const double scale = lw > 0 ? std::min(1.0, w / lw) : 1.0;
  lastScale_ = scale;
  cr->save();
  cr->translate((w - lw * scale) / 2, (h - lh * scale) / 2);
  cr->scale(scale, scale);
  setSourceColor(cr, color_.resolve(t(*this)));
  l->show_in_cairo_context(cr);
  cr->restore();
  return false;
}

Gtk::SizeRequestMode FittedLabel::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void FittedLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int lw = 0, lh = 0;
  layout()->get_pixel_size(lw, lh);
  minimum = 1;
  natural = lw;
}
void FittedLabel::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int lw = 0, lh = 0;
  layout()->get_pixel_size(lw, lh);
  minimum = natural = lh;
}
void FittedLabel::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}
void FittedLabel::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

// ---------------------------------------------------------------- KitContainer

KitContainer::KitContainer() {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

KitContainer::~KitContainer() {
  // Deleted from C++ (not destroyed by a parent): let the children go while
  // this class's overrides still run.
  const auto kids = children_;
  for (Gtk::Widget* c : kids) c->unparent();
  children_.clear();
}

void KitContainer::append(Gtk::Widget* child) {
  if (!child) return;
  add(*Gtk::manage(child));
}

void KitContainer::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  const auto kids = children_; // the callback may remove a child
  for (Gtk::Widget* c : kids) callback(c->gobj(), data);
}

void KitContainer::on_add(Gtk::Widget* widget) {
  if (!widget) return;
  children_.push_back(widget);
  widget->set_parent(*this);
  queue_resize();
}

void KitContainer::on_remove(Gtk::Widget* widget) {
  auto it = std::find(children_.begin(), children_.end(), widget);
  if (it == children_.end()) return;
  const bool visible = widget->get_visible();
  const auto index = it - children_.begin();
  children_.erase(it);
  widget->unparent();
  onChildRemoved(static_cast<std::size_t>(index));
  if (visible) queue_resize();
}

GType KitContainer::child_type_vfunc() const { return Gtk::Widget::get_type(); }

std::vector<Gtk::Widget*> KitContainer::visibleChildren() const {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* c : children_) {
    if (c->get_visible()) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------- WrapBox

WrapBox::WrapBox(double spacing, double runSpacing, WrapAlign align, CrossAlign cross)
    : spacing_(spacing), runSpacing_(runSpacing), align_(align), cross_(cross) {}

namespace {
struct Measured {
  Gtk::Widget* child;
  int w, h;
};

Measured measure(Gtk::Widget* c, int maxWidth) {
  int minW = 0, natW = 0;
  c->get_preferred_width(minW, natW);
  int w = std::max(minW, std::min(natW, std::max(maxWidth, 0)));
  int minH = 0, natH = 0;
  c->get_preferred_height_for_width(w, minH, natH);
  return Measured{c, w, natH};
}
} // namespace

std::vector<std::vector<int>> WrapBox::runsFor(int width) const {
  std::vector<std::vector<int>> runs;
  const auto kids = visibleChildren();
  double x = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const Measured m = measure(kids[i], width);
    if (runs.empty() || (x > 0 && x + spacing_ + m.w > width + 0.5)) {
      runs.emplace_back();
      x = 0;
    } else if (!runs.back().empty()) {
      x += spacing_;
    }
    runs.back().push_back(static_cast<int>(i));
    x += m.w;
  }
  return runs;
}

std::vector<WrapBox::Placed> WrapBox::layoutFor(int width, int& height) const {
  std::vector<Placed> out;
  const auto kids = visibleChildren();
  double y = 0;
  bool firstRun = true;
  for (const auto& run : runsFor(width)) {
    std::vector<Measured> ms;
    double runWidth = 0;
    int runHeight = 0;
    for (int i : run) {
      ms.push_back(measure(kids[static_cast<std::size_t>(i)], width));
      runWidth += ms.back().w;
      runHeight = std::max(runHeight, ms.back().h);
    }
    runWidth += spacing_ * static_cast<double>(ms.size() - 1);
    const double free = std::max(0.0, width - runWidth);
    double x = 0;
    double gap = spacing_;
    switch (align_) {
    case WrapAlign::start: break;
    case WrapAlign::end: x = free; break;
    case WrapAlign::center: x = free / 2; break;
    case WrapAlign::spaceBetween:
      if (ms.size() > 1) gap = spacing_ + free / static_cast<double>(ms.size() - 1);
      break;
    }
    if (!firstRun) y += runSpacing_;
    firstRun = false;
    for (const Measured& m : ms) {
      double cy = 0;
      if (cross_ == CrossAlign::center) cy = (runHeight - m.h) / 2.0;
      if (cross_ == CrossAlign::end) cy = runHeight - m.h;
      out.push_back(Placed{m.child, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y + cy)), m.w, m.h});
      x += m.w + gap;
    }
    y += runHeight;
  }
  height = static_cast<int>(std::ceil(y));
  return out;
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  double sum = 0;
  const auto kids = visibleChildren();
  for (std::size_t i = 0; i < kids.size(); ++i) {
    int minW = 0, natW = 0;
    kids[i]->get_preferred_width(minW, natW);
    minimum = std::max(minimum, minW);
    sum += natW + (i > 0 ? spacing_ : 0);
  }
  natural = std::max(minimum, static_cast<int>(std::ceil(sum)));
}

void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int h = 0;
  layoutFor(width, h);
  minimum = natural = h;
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  int h = 0;
  for (const Placed& p : layoutFor(allocation.get_width(), h)) {
    Gtk::Allocation a(allocation.get_x() + p.x, allocation.get_y() + p.y, std::max(1, p.w), std::max(1, p.h));
    p.child->size_allocate(a);
  }
}

// ---------------------------------------------------------------- FlexRow

FlexRow::FlexRow(double spacing) : spacing_(spacing) {}

void FlexRow::append(Gtk::Widget* child, int flex) {
  if (!child) return;
  flex_.push_back(std::max(1, flex));
  KitContainer::append(child);
}

void FlexRow::setEqualFlex() {
  std::fill(flex_.begin(), flex_.end(), 1);
  queue_resize();
}

void FlexRow::onChildRemoved(std::size_t index) {
  if (index < flex_.size()) flex_.erase(flex_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FlexRow::setFlexMode(std::function<bool()> flexMode) {
  flexMode_ = std::move(flexMode);
  queue_resize();
}

Gtk::SizeRequestMode FlexRow::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void FlexRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const bool flex = flexMode_ && flexMode_();
  double minSum = 0, natSum = 0, natFlex = 0;
  int total = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->get_visible()) total += flexOf(i);
  }
  int n = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    Gtk::Widget* c = children_[i];
    if (!c->get_visible()) continue;
    int minW = 0, natW = 0;
    c->get_preferred_width(minW, natW);
    minSum += minW;
    natSum += natW;
    // The width at which this child's share reaches its natural width.
    if (total > 0) natFlex = std::max(natFlex, static_cast<double>(natW) * total / flexOf(i));
    ++n;
  }
  const double gaps = n > 1 ? spacing_ * (n - 1) : 0;
  minimum = static_cast<int>(std::ceil(minSum + gaps));
  natural = std::max(minimum, static_cast<int>(std::ceil((flex ? natFlex : natSum) + gaps)));
}

void FlexRow::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* c : children_) {
    if (!c->get_visible()) continue;
    int minH = 0, natH = 0;
    c->get_preferred_height(minH, natH);
    minimum = std::max(minimum, minH);
    natural = std::max(natural, natH);
  }
}

void FlexRow::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void FlexRow::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void FlexRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const bool flex = flexMode_ && flexMode_();
  std::vector<std::size_t> idx;
  int total = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]->get_visible()) continue;
    idx.push_back(i);
    total += flexOf(i);
  }
  if (idx.empty()) return;
  const double avail = std::max(0.0, allocation.get_width() - spacing_ * static_cast<double>(idx.size() - 1));
  std::vector<double> widths;
  std::vector<int> mins;
  double natSum = 0, minSum = 0;
  for (std::size_t i : idx) {
    int minW = 0, natW = 0;
    children_[i]->get_preferred_width(minW, natW);
    mins.push_back(minW);
    widths.push_back(natW);
    natSum += natW;
    minSum += minW;
  }
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (flex) {
      widths[k] = std::max<double>(mins[k], avail * flexOf(idx[k]) / total);
    } else if (natSum > avail && natSum > minSum) {
      // Not enough room: every child gives up the same share of its slack.
      const double f = std::max(0.0, (avail - minSum) / (natSum - minSum));
      widths[k] = mins[k] + (widths[k] - mins[k]) * f;
    }
  }
  double x = allocation.get_x();
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const int left = static_cast<int>(std::lround(x));
    const int right = static_cast<int>(std::lround(x + widths[k]));
    Gtk::Allocation a(left, allocation.get_y(), std::max(1, right - left), allocation.get_height());
    children_[idx[k]]->size_allocate(a);
    x += widths[k] + spacing_;
  }
}

} // namespace quarn
