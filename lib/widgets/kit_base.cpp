#include "lib/widgets/kit_base.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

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

KitFrame::KitFrame() : AccessibleControl(static_cast<Gtk::Widget&>(*this)), pad_(Gtk::ORIENTATION_VERTICAL) {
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

KitFrame::~KitFrame() { releaseAccessible(); }

Glib::RefPtr<Atk::Object> KitFrame::get_accessible_vfunc() { return controlAccessible(); }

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
    // Taken out before it is deleted: a drawn widget (a spinner) deleted in
    // place stayed in the box, and the next content was laid out below it.
    pad_.remove(*old);
    delete old;
  }
  if (!content) return;
  content_ = Gtk::manage(content);
  pad_.pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
  content_->show();
}

void KitFrame::setOnTap(std::function<void()> onTap) {
  const bool was = tappable();
  onTap_ = std::move(onTap);
  set_can_focus(tappable());
  if (was != tappable()) pressableChanged();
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

namespace {

// The content inside the rounded outline. A clip to a curved path sends
// every drawing operation under it through a mask: in a card of list rows
// that cost about as much as drawing them. The outline covers whole pixels
// everywhere but in its corner squares, so there a clip of boxes gives the
// same pixels for nearly nothing; the content is drawn under that, then
// again in each corner square in view, clipped to the outline there (the
// toolkit skips every child that lies outside the square).
template <typename DrawContent>
void drawClipped(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r, DrawContent drawContent) {
  const double c = std::ceil(std::max(0.0, std::min(r, std::min(w, h) / 2)));
  cr->save();
  cr->begin_new_path();
  if (c > 0 && 2 * c < w && 2 * c < h) {
    cr->rectangle(c, 0, w - 2 * c, c);
    cr->rectangle(0, c, w, h - 2 * c);
    cr->rectangle(c, h - c, w - 2 * c, c);
  } else {
    roundedRectPath(cr, 0, 0, w, h, r);
  }
  cr->clip();
  drawContent();
  cr->restore();
  if (c <= 0 || 2 * c >= w || 2 * c >= h) return;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cr->get_clip_extents(x1, y1, x2, y2);
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {w - c, 0.0}, {0.0, h - c}, {w - c, h - c}}) {
    if (x >= x2 || x + c <= x1 || y >= y2 || y + c <= y1) continue;
    cr->save();
    cr->begin_new_path();
    cr->rectangle(x, y, c, c);
    cr->clip();
    roundedRectPath(cr, 0, 0, w, h, r);
    cr->clip();
    drawContent();
    cr->restore();
  }
}

} // namespace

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

  if (clip_) {
    drawClipped(cr, w, h, r, [this, &cr]() { Gtk::EventBox::on_draw(cr); });
  } else {
    Gtk::EventBox::on_draw(cr);
  }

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
    setSourceColor(cr, focusRingColor(tk, look.fill));
    cr->set_line_width(2);
    cr->stroke();
  }
  return false;
}

bool KitFrame::on_button_press_event(GdkEventButton* event) {
  if (!tappable()) return false; // an enclosing pressable frame may take it
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    pressed_ = true;
    pressPoint_.down(*event);
    focusOnPress(*this);
    queue_draw();
  }
  return true;
}

bool KitFrame::on_button_release_event(GdkEventButton* event) {
  if (!tappable()) return false;
  if (event->button != 1 || !pressed_) return true;
  pressed_ = false;
  queue_draw();
  if (pressPoint_.endsTap(*this, *event) && is_sensitive()) activateTap();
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

} // namespace quarn
