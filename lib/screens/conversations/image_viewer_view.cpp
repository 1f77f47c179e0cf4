// The full-window picture viewer: a layer over the whole navigator that
// fades in, with the picture fitted, zoomable (Control+scroll, pinch, + and
// −) and pannable while zoomed, and a vertical drag that dismisses it when
// not zoomed. A click beside the picture, Escape or the close button closes
// it; "Share / save" runs the same flow as a file tile.
#include <cmath>

#include "lib/screens/conversations/attachment_views.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/logic/image_viewer_state.hpp"
#include "lib/screens/conversations/logic/media_names.hpp"
#include "lib/services/image_decode.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// The limit for both width and height when the picture is prepared. Zooming enlarges these pixels
// and does not decode again, so a lower value makes a zoomed picture coarser.
constexpr int kViewerFit = 2048;
// Pointer travel up to this length still counts as a tap: an offset of (3, 2) is about 3.6 and
// stays a tap, (3, 3) is about 4.2 and becomes a drag.
constexpr double kTapSlop = 4;

// Turns gestures, scrolling and keys into calls on state_, which holds scale, pan, drag offset and
// opacity, and draws from it. Anything that changes state_ must also queue a draw.
class ImageViewer : public Gtk::DrawingArea {
public:
  explicit ImageViewer(std::function<void()> close) : close_(std::move(close)) {
    set_can_focus(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
               Gdk::KEY_PRESS_MASK | Gdk::POINTER_MOTION_MASK | Gdk::TOUCH_MASK);
    drag_ = Gtk::GestureDrag::create(*this);
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect([this](double x, double y) {
      last_ = {0, 0};
      start_ = {x, y};
      moved_ = false;
    });
    drag_->signal_drag_update().connect([this](double dx, double dy) {
      // Once set, moved_ stays set until the next press, so dragging away and back to the start is
      // not taken for a tap.
      if (std::hypot(dx, dy) > kTapSlop) moved_ = true;
      // The gesture reports the offset from its start, while dragBy() takes steps, so the previous
      // offset is subtracted: reports of 5 and then 8 pass on 5 and then 3.
      state_.dragBy(dx - last_.x, dy - last_.y);
      last_ = {dx, dy};
      queue_draw();
    });
    drag_->signal_drag_end().connect([this](double, double) {
      if (!moved_) {
        // A tap beside the picture reaches the backdrop.
        if (!pictureRect().contains(start_.x, start_.y)) close_();
        return;
      }
      // A true result means the drag dismisses the viewer. Otherwise the picture is drawn again
      // where the state has left it.
      if (state_.endDrag()) {
        close_();
        return;
      }
      queue_draw();
    });
    zoom_ = Gtk::GestureZoom::create(*this);
    // The gesture's scale is relative to its own start, so the scale at that moment is kept and
    // multiplied: starting at 2, a pinch of 1.5 asks for 3.
    zoom_->signal_begin().connect([this](GdkEventSequence*) { zoomStart_ = state_.scale(); });
    zoom_->signal_scale_changed().connect([this](double scale) {
      // The centre of the widget is the fallback, kept if the gesture has no bounding box to
      // report.
      double x = get_allocated_width() / 2.0, y = get_allocated_height() / 2.0;
      zoom_->get_bounding_box_center(x, y);
      state_.zoomTo(zoomStart_ * scale, {x, y});
      queue_draw();
    });
  }

  // Comes from decodeInto() once the picture is ready. The geometry has to be set first, as it
  // could not be worked out without a picture.
  void setImage(ImageHandle image) {
    image_ = std::move(image);
    updateGeometry();
    queue_draw();
  }
  ImageViewerState& state() { return state_; }

protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::DrawingArea::on_size_allocate(allocation);
    // The fitted size depends on the widget's size, so each allocation works it out again.
    updateGeometry();
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    if (!image_) return true;
    const Rect r = pictureRect();
    const double w = gdk_pixbuf_get_width(image_.get());
    cr->save();
    cr->translate(r.x, r.y);
    // One factor serves both axes because pictureRect() keeps the proportions: a picture 1000 wide
    // in a rect 500 wide is drawn at 0.5.
    cr->scale(r.width / w, r.width / w);
    // Cairo fixes the source's position by the transform in force now, so this follows translate
    // and scale; the filter belongs to this source and must be set after it.
    gdk_cairo_set_source_pixbuf(cr->cobj(), image_.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint_with_alpha(state_.opacity());
    cr->restore();
    return true;
  }

  bool on_scroll_event(GdkEventScroll* event) override {
    // Without Control the event is left for others to handle.
    if (!(event->state & GDK_CONTROL_MASK)) return false;
    double factor = 1;
    if (event->direction == GDK_SCROLL_UP) factor = 1.15;
    else if (event->direction == GDK_SCROLL_DOWN) factor = 1 / 1.15;
    else if (event->direction == GDK_SCROLL_SMOOTH) factor = std::pow(1.15, -event->delta_y);
    state_.zoomBy(factor, {event->x, event->y});
    queue_draw();
    return true;
  }

  bool on_key_press_event(GdkEventKey* event) override {
    const ViewerPoint centre{get_allocated_width() / 2.0, get_allocated_height() / 2.0};
    switch (event->keyval) {
    case GDK_KEY_plus:
    // On many layouts plus is Shift and this key, so it zooms in without Shift too.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      state_.zoomBy(1.25, centre);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      state_.zoomBy(1 / 1.25, centre);
      break;
    case GDK_KEY_0:
      // Scale 1 is the fitted size, not the picture's own pixel size.
      state_.zoomTo(1, centre);
      break;
    default:
      return Gtk::DrawingArea::on_key_press_event(event);
    }
    queue_draw();
    return true;
  }

private:
  void updateGeometry() {
    if (!image_) return;
    const double pw = get_allocated_width(), ph = get_allocated_height();
    const double w = gdk_pixbuf_get_width(image_.get()), h = gdk_pixbuf_get_height(image_.get());
    // The smaller ratio makes the whole picture fit: 2000 by 1000 in a 1000 by 800 pane gives
    // min(0.5, 0.8), so 1000 by 500. It is not capped at 1, so small pictures are enlarged.
    const double fit = std::min(pw / w, ph / h);
    state_.setGeometry({pw, ph}, {w * fit, h * fit});
  }

  // Where the picture is now, for both drawing and the tap test. Its fit must match
  // updateGeometry(). With that 2000 by 1000 picture at scale 2 and no pan, the rect starts at
  // (-500, -100) and is 2000 by 1000.
  Rect pictureRect() const {
    if (!image_) return {};
    const double pw = get_allocated_width(), ph = get_allocated_height();
    const double w = gdk_pixbuf_get_width(image_.get()), h = gdk_pixbuf_get_height(image_.get());
    const double size = std::min(pw / w, ph / h) * state_.scale();
    const double cx = pw / 2 + state_.pan().x, cy = ph / 2 + state_.pan().y + state_.dragOffset();
    return {cx - w * size / 2, cy - h * size / 2, w * size, h * size};
  }

  std::function<void()> close_;
  ImageHandle image_;
  ImageViewerState state_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  Glib::RefPtr<Gtk::GestureZoom> zoom_;
  ViewerPoint last_{}, start_{};
  bool moved_ = false;
  double zoomStart_ = 1;
};

Gtk::Widget* roundButton(const char* icon, const char* tooltip, const char* key, std::function<void()> onTap) {
  auto* button = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens&) { return FrameLook{.fill = Color(0x66000000u), .radius = 20}; });
  // Twice the frame's radius of 20, which makes the button a circle.
  button->set_size_request(40, 40);
  auto* glyph = Gtk::make_managed<KitIcon>(icon, 22, Paint(kWhite));
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  button->setContent(glyph);
  button->setFeedbackColor(Paint(kWhite));
  button->setOnTap(std::move(onTap));
  setQuarnTooltip(*button, tooltip);
  setKey(*button, key);
  return button;
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// canvas is a bare pointer and may be gone after a wait, so it is touched only once life has been
// checked.
Task<void> decodeInto(ImageViewer* canvas, WeakLife life, ImageHandle source, MediaBytesPtr bytes) {
  ImageHandle image;
  if (source) {
    // An image that is already decoded only needs fitting, which runs on a worker to keep the
    // window responsive.
    auto fitting = runOnWorker([source]() { return fitImageNow(source, kViewerFit, kViewerFit); });
    image = co_await std::move(fitting);
  } else {
    auto decoding = decodeImage(bytes, kViewerFit, kViewerFit);
    image = (co_await std::move(decoding)).image;
  }
  // If no image came out, the canvas stays empty and the viewer can still be closed.
  if (life.alive() && image) canvas->setImage(image);
}

} // namespace

void _openImageViewer(CommsScreen& screen, const Message& message, MediaBytesPtr bytes) {
  auto* root = Gtk::make_managed<Gtk::Overlay>();
  setKey(*root, "image_viewer");
  Gtk::Overlay* rootPtr = root;
  auto close = [rootPtr]() { closePopup(*rootPtr); };
  auto* canvas = Gtk::make_managed<ImageViewer>(close);
  setKey(*canvas, "image_viewer_backdrop");
  root->add(*canvas);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  buttons->set_valign(Gtk::ALIGN_START);
  buttons->set_margin_top(12);
  buttons->set_margin_end(12);
  CommsScreen* s = &screen;
  WeakLife screenLife = widgetLife(screen);
  // The button can be pressed long after this function returns, so it keeps its own copy of the
  // message; screenLife guards the screen pointer in the same way.
  const Message copy = message;
  buttons->pack_start(*roundButton("share", "Share / save", "image_viewer_share",
                                   [s, screenLife, copy]() {
                                     if (screenLife.alive()) spawn(_saveAndOpenMedia(s, copy), "share / save");
                                   }),
                      Gtk::PACK_SHRINK);
  buttons->pack_start(*roundButton("close", "Close", "image_viewer_close", close), Gtk::PACK_SHRINK);
  root->add_overlay(*buttons);
  // Whose picture it is, at the top: the viewer's title, which names it.
  const std::string title = pictureAccessName(
      message, message.isSent() ? std::string() : screen.store().getPeerName(message.peerHash));
  auto* caption = Gtk::make_managed<KitLabel>(title, sansStyle(13.5, 600), Paint(kWhite));
  ellipsizeLine(*caption);
  caption->set_halign(Gtk::ALIGN_START);
  caption->set_valign(Gtk::ALIGN_START);
  caption->set_margin_top(22);
  caption->set_margin_start(16);
  // Leaves room for the buttons: two of 40, the gap of 8 and the margin of 12 take 100, so a long
  // title is cut short before reaching them.
  caption->set_margin_end(120);
  setKey(*caption, "image_viewer_title");
  root->add_overlay(*caption);
  // Presses on the title go through to the canvas, so they act like presses on the backdrop.
  root->set_overlay_pass_through(*caption, true);
  setAccessibleName(*canvas, title);

  ImageHandle source = screen.store().decodedImageIfAny(message.id);
  // Started without waiting, so the layer opens at once and the picture appears when it is ready.
  spawn(decodeInto(canvas, widgetLife(*canvas), source, bytes), "image viewer");

  PopupRequest request;
  request.kind = RouteKind::dialog;
  request.content = root;
  request.dismissible = true;
  request.barrier = Color(0xE6000000u);
  request.enterMs = 180;
  request.exitMs = 150;
  request.fade = true;
  request.place = [](Size size, Gtk::Widget&, double) { return Rect{0, 0, size.width, size.height}; };
  request.name = "image_viewer_layer";
  Navigator::of(screen).pushPopup(std::move(request));
  // The zoom keys reach the canvas only while it has the focus, which it can take once the layer
  // is in the window.
  afterFrame(*canvas, [canvas]() { canvas->grab_focus(); });
}

} // namespace quarn
