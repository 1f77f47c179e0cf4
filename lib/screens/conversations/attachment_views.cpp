/*
 * Shows a message's attachment as a picture bubble or a file tile. A picture bubble takes its
 * picture from a shared cache, or shows a spinner while a coroutine gets the bytes, decodes and
 * scales them on workers, fills the cache and swaps the result in. A press on a picture opens the
 * viewer; a press on a file tile runs the save-and-open flow, which reaches the screen through
 * callbacks. Widgets can go while a coroutine waits, so the picture load checks a WeakLife after
 * its waits, before it touches the bubble again.
 */
#include "lib/screens/conversations/attachment_views.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/logic/media_names.hpp"
#include "lib/screens/conversations/logic/media_open.hpp"
#include "lib/services/image_decode.hpp"
#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/file_size.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {
namespace {

constexpr double kPictureMaxWidth = 250, kPictureMaxHeight = 300, kPictureRadius = 10;

// A picture decoded to fit its largest box at `density` pixels per point,
// and the copy of it scaled to its box, made on the worker.
struct BubblePicture {
  ImageHandle image;
  // Null when scaling failed; pictureView then scales `image` itself while drawing.
  ImageHandle shown;
  int density = 1;
};

// Decoded bubble pictures by message, so a row that is rebuilt (a status or
// a reaction changed) keeps its picture instead of decoding again.
class BubblePictureCache {
public:
  // Returns a copy whose handles share the pixbufs, so a picture on screen outlives its eviction
  // from the cache. A lookup doesn't renew an entry: the oldest insertion goes first, however
  // often it is used.
  std::optional<BubblePicture> find(const QuarnProvider& store, const std::string& id) const {
    auto it = images_.find(key(store, id));
    if (it == images_.end()) return std::nullopt;
    return it->second;
  }
  void put(const QuarnProvider& store, const std::string& id, BubblePicture image) {
    const std::string k = key(store, id);
    // emplace keeps an entry that is already there, and the key joins order_ only when it was new.
    // So both containers hold the same keys, and the 49th key pushes out the first.
    if (images_.emplace(k, image).second) order_.push_back(k);
    while (order_.size() > kEntries) {
      images_.erase(order_.front());
      order_.pop_front();
    }
  }

private:
  static constexpr std::size_t kEntries = 48;
  static std::string key(const QuarnProvider& store, const std::string& id) {
    // The store's address comes first, so that the same message id in two stores makes two
    // entries.
    return std::to_string(reinterpret_cast<std::uintptr_t>(&store)) + ":" + id;
  }
  std::unordered_map<std::string, BubblePicture> images_;
  std::deque<std::string> order_;
};

BubblePictureCache& pictureCache() {
  // One cache for the whole process. It has no lock, so calls to it stay outside the functions
  // given to runOnWorker.
  static BubblePictureCache cache;
  return cache;
}

// The box a picture is shown in: the picture scaled down to fit 250 × 300.
std::pair<double, double> pictureBox(const ImageHandle& image) {
  const double w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
  // The 1.0 keeps small pictures at their own size. A 1000 × 600 picture gets min(1, 0.25, 0.5) =
  // 0.25 and a box of 250 × 150. A 4000 × 4 one gets 0.0625, and its height of 0.25 rounds to 0
  // and is raised to 1.
  const double fit = std::min({1.0, kPictureMaxWidth / w, kPictureMaxHeight / h});
  return {std::max(1.0, std::round(w * fit)), std::max(1.0, std::round(h * fit))};
}

// Rounds up so that the pixels cover the whole length: 101 points at density 1.5 are 151.5, so 152
// pixels.
int pixels(double points, double density) { return std::max(1, static_cast<int>(std::ceil(points * density))); }

// The picture scaled to its box at `density` (runs on a worker).
ImageHandle boxCopy(const ImageHandle& image, int density) {
  const auto [bw, bh] = pictureBox(image);
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(image.get(), pixels(bw, density), pixels(bh, density), GDK_INTERP_BILINEAR);
  // The handle takes over the reference that the scaling returned and drops it with
  // g_object_unref; a failed scaling gives an empty handle.
  return scaled ? ImageHandle(scaled, g_object_unref) : nullptr;
}

// The picture drawn to cover its box, corners clipped. Windowless, so a
// press on it reaches the tappable frame around it. Frames paint a copy
// scaled to the box at the screen's pixel density, made on the worker when
// it can be (`picture.shown`) and here otherwise: scaling the decoded
// picture down on every frame made scrolling a thread of pictures several
// times slower than one of text.
Gtk::Widget* pictureView(BubblePicture picture) {
  const ImageHandle image = picture.image;
  const double w = gdk_pixbuf_get_width(image.get()), h = gdk_pixbuf_get_height(image.get());
  const auto [boxWidth, boxHeight] = pictureBox(image);
  // The draw function can't change what it captured, so the surface lives in a shared holder,
  // where it survives from one frame to the next.
  auto scaled = std::make_shared<Cairo::RefPtr<Cairo::ImageSurface>>();
  return Gtk::make_managed<KitCanvas>(
      boxWidth, boxHeight,
      [picture, w, h, scaled](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens&, double bw, double bh) {
        double sx = 1, sy = 1;
        cairo_surface_get_device_scale(cairo_get_target(cr->cobj()), &sx, &sy);
        const int pw = pixels(bw, sx), ph = pixels(bh, sy);
        Cairo::RefPtr<Cairo::ImageSurface>& copy = *scaled;
        // Rebuilt only when the size in pixels changes, for example on a move to a screen of
        // another density.
        if (!copy || copy->get_width() != pw || copy->get_height() != ph) {
          copy = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pw, ph);
          auto painter = Cairo::Context::create(copy);
          const ImageHandle& shown = picture.shown;
          // The worker's copy serves only at the exact pixel size, 500 × 300 for a 250 × 150 box
          // at density 2. Any other size is scaled from the decoded picture.
          if (shown && gdk_pixbuf_get_width(shown.get()) == pw && gdk_pixbuf_get_height(shown.get()) == ph) {
            gdk_cairo_set_source_pixbuf(painter->cobj(), shown.get(), 0, 0);
          } else {
            // The larger ratio covers the box and the overhang is split between both sides. A 333
            // × 200 picture in 250 × 150 pixels takes 250 / 333, which makes it about 150.15 high,
            // so it is shifted up by about 0.075.
            const double scale = std::max(pw / w, ph / h);
            painter->translate((pw - w * scale) / 2, (ph - h * scale) / 2);
            painter->scale(scale, scale);
            gdk_cairo_set_source_pixbuf(painter->cobj(), picture.image.get(), 0, 0);
            // The filter belongs to the current source pattern, so it has to be set after the
            // source.
            cairo_pattern_set_filter(cairo_get_source(painter->cobj()), CAIRO_FILTER_GOOD);
          }
          painter->paint();
          // Set after painting: until here the surface is measured in pixels, from now on in
          // points, so that it fits the box when drawn at 0, 0 below.
          cairo_surface_set_device_scale(copy->cobj(), sx, sy);
        }
        roundedRectPath(cr, 0, 0, bw, bh, kPictureRadius);
        cr->clip();
        cr->set_source(copy, 0, 0);
        cr->paint();
      });
}

KitFrame* tile(int width, int height, Gtk::Widget* child) {
  auto* frame = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{.fill = t.surfaceAlt, .radius = kPictureRadius}; });
  frame->set_size_request(width, height);
  child->set_halign(Gtk::ALIGN_CENTER);
  child->set_valign(Gtk::ALIGN_CENTER);
  frame->setContent(child);
  return frame;
}

void setHandCursor(Gtk::Widget& widget) {
  // The window exists only once the widget is realized, so the cursor is set then, and again if
  // the widget is realized anew.
  widget.signal_realize().connect([&widget]() {
    if (auto window = widget.get_window()) {
      window->set_cursor(Gdk::Cursor::create(widget.get_display(), "pointer"));
    }
  });
}

class ImageBubble : public Gtk::Box {
public:
  ImageBubble(CommsScreen& screen, const Message& message) : screen_(screen), message_(message) {
    QuarnProvider& store = screen.store();
    accessName_ = pictureAccessName(message, message.isSent() ? std::string() : store.getPeerName(message.peerHash));
    // A hit shows the picture at once, with no spinner and no coroutine.
    if (std::optional<BubblePicture> picture = pictureCache().find(store, message.id)) {
      showPicture(std::move(*picture));
      return;
    }
    // The spinner goes in before load is started, so that the result replaces it and not the other
    // way round.
    showSlot(tile(200, 150, Gtk::make_managed<KitSpinner>(22, 2.5, &QuarnTokens::inkMuted)));
    spawn(load(this, widgetLife(*this), &screen, message.id), "image bubble");
  }

private:
  // Static, with the id by value: the bubble may be destroyed during a wait, and what the
  // coroutine needs until its next life check must not live in it.
  static Task<void> load(ImageBubble* self, WeakLife life, CommsScreen* screen, std::string id) {
    QuarnProvider& store = screen->store();
    MediaBytesPtr bytes = store.getCachedMedia(id);
    if (!bytes) {
      auto fetching = store.fetchMedia(id);
      bytes = co_await std::move(fetching);
      if (!life.alive()) co_return;
    }
    ImageHandle image;
    bool tooLarge = false;
    const int density = std::max(1, self->get_scale_factor());
    // Decoded no larger than it is shown: a JPEG is scaled while decoding,
    // and a thread of pictures holds a few hundred pixels a side for each.
    const int fitWidth = pixels(kPictureMaxWidth, density), fitHeight = pixels(kPictureMaxHeight, density);
    if (bytes) {
      // A picture the store has already decoded is only fitted to the box, which spares decoding
      // the bytes again.
      ImageHandle source = store.decodedImageIfAny(id);
      if (source) {
        auto fitting = runOnWorker([source, fitWidth, fitHeight]() { return fitImageNow(source, fitWidth, fitHeight); });
        image = co_await std::move(fitting);
      } else {
        auto decoding = decodeImage(bytes, fitWidth, fitHeight, kMaxPreviewPixels);
        ImageDecodeResult decoded = co_await std::move(decoding);
        image = decoded.image;
        tooLarge = decoded.overCap;
      }
      // Covers both branches above; a result for a bubble that is gone is dropped without being
      // cached.
      if (!life.alive()) co_return;
    }
    if (!image && tooLarge) {
      // Too many pixels to preview in a bubble; the viewer may still show it.
      self->showTooLarge();
      co_return;
    }
    // Reached when no bytes arrived or they didn't decode. Neither this tile nor the too-large one
    // is cached, so a rebuilt row tries again.
    if (!image) {
      auto* text = Gtk::make_managed<KitLabel>("[Image unavailable]", sansStyle(12.5), &QuarnTokens::inkFaint);
      self->showSlot(tile(200, 40, text));
      co_return;
    }
    BubblePicture picture{.image = image, .shown = nullptr, .density = density};
    // The worker gets its own copy of the handles, which keeps the pixbuf alive even if the bubble
    // goes meanwhile.
    auto scaling = runOnWorker([picture]() { return boxCopy(picture.image, picture.density); });
    picture.shown = co_await std::move(scaling);
    if (!life.alive()) co_return;
    // The cache takes a copy first, because the next line moves the picture away.
    pictureCache().put(store, id, picture);
    self->showPicture(std::move(picture));
  }

  void showPicture(BubblePicture picture) {
    auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{.radius = kPictureRadius}; });
    frame->setContent(pictureView(std::move(picture)));
    opensViewer(*frame);
    frame->setAccessibleName(accessName_);
    frame->setAccessibleDescription(ownDeliveryWords(message_));
    showSlot(frame);
  }

  void showTooLarge() {
    auto* text = Gtk::make_managed<KitLabel>("[Image too large to preview]", sansStyle(12.5), &QuarnTokens::inkFaint);
    KitFrame* slot = tile(200, 40, text);
    opensViewer(*slot);
    slot->setAccessibleName(accessName_);
    slot->setAccessibleDescription("Too large to preview");
    showSlot(slot);
  }

  void opensViewer(KitFrame& frame) {
    CommsScreen* screen = &screen_;
    // The handler holds the screen and a copy of the message, not the bubble. The bytes are looked
    // up at the press, and without cached bytes nothing opens.
    const Message message = message_;
    frame.setOnTap([screen, message]() {
      MediaBytesPtr bytes = screen->store().getCachedMedia(message.id);
      if (bytes) _openImageViewer(*screen, message, bytes);
    });
    setHandCursor(frame);
  }

  // The key goes on what stands in the slot, so that the picture a press
  // opens carries it.
  void showSlot(Gtk::Widget* child) {
    replaceContent(*this);
    setKey(*child, "image_bubble_" + message_.id);
    // Keeps the child at its own width; by default it would be stretched across the box.
    child->set_halign(Gtk::ALIGN_START);
    pack_start(*child, Gtk::PACK_SHRINK);
    show_all();
  }

  CommsScreen& screen_;
  Message message_;
  std::string accessName_;
};

// The file tile; a sent one takes the own bubble's text colour, which
// follows the theme.
class FileTile : public KitFrame {
public:
  FileTile(CommsScreen& screen, const Message& message, bool sent)
      : KitFrame(nullptr, Insets{10, 8, 10, 8}), store_(screen.store()), sent_(sent) {
    setKey(*this, "file_bubble_" + message.id);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    fileIcon_ = Gtk::make_managed<KitIcon>("insert_drive_file", 22, Paint(&QuarnTokens::inkFaint));
    fileIcon_->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*fileIcon_, Gtk::PACK_SHRINK);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    name_ = Gtk::make_managed<KitLabel>(message.attachmentName.value_or("Unknown file"), sansStyle(13.5, 600));
    name_->set_ellipsize(Pango::ELLIPSIZE_END);
    name_->set_single_line_mode(true);
    name_->set_xalign(0);
    name_->set_max_width_chars(28);
    column->pack_start(*name_, Gtk::PACK_SHRINK);
    // Without a known size size_ stays null, which recolor checks.
    if (message.attachmentSize) {
      size_ = Gtk::make_managed<Mono>(formatFileSize(*message.attachmentSize), 11);
      size_->set_xalign(0);
      column->pack_start(*size_, Gtk::PACK_SHRINK);
    }
    column->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    download_ = Gtk::make_managed<KitIcon>("download", 20, Paint(&QuarnTokens::inkFaint));
    download_->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*download_, Gtk::PACK_SHRINK);
    setContent(row);
    CommsScreen* s = &screen;
    // The flow runs on after the press, so it gets its own message and nothing that belongs to the
    // tile.
    const Message copy = message;
    setOnTap([s, copy]() { spawn(_saveAndOpenMedia(s, copy), "save and open"); });
    setAccessibleName(fileAccessName(message));
    setAccessibleDescription(sent ? ownDeliveryWords(message)
                                  : "From " + screen.store().getPeerName(message.peerHash));
    setHandCursor(*this);
    // The frame was made without a look, so the first colours are set here; the subscription
    // repeats this on later theme changes.
    recolor();
    theme_ = onThemeChanged([this]() { recolor(); });
  }

private:
  void recolor() {
    // The own text colour is a fixed value once resolved, so it is resolved anew on each run. A
    // sent tile uses it at three strengths: full for the name, 190 for the icons and the size, 30
    // for the fill.
    const Color own = store_.bubbleTheme().resolve(t(*this)).ownText;
    const bool sent = sent_;
    setLook([sent, own](const QuarnTokens& t) {
      return FrameLook{.fill = sent ? own.withAlpha(30) : t.surfaceAlt, .radius = 10};
    });
    const Paint soft = sent ? Paint(own.withAlpha(190)) : Paint(&QuarnTokens::inkFaint);
    name_->setColor(sent ? Paint(own) : Paint(&QuarnTokens::ink));
    fileIcon_->setPaint(soft);
    download_->setPaint(soft);
    if (size_) size_->setColor(soft);
  }

  const QuarnProvider& store_;
  bool sent_;
  KitIcon* fileIcon_ = nullptr;
  KitLabel* name_ = nullptr;
  Mono* size_ = nullptr;
  KitIcon* download_ = nullptr;
  Subscription theme_;
};

Task<bool> confirmSaveWithoutOpening(CommsScreen* screen, SaveWithoutOpeningPrompt prompt) {
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel",
                                                                  .variant = QuarnButtonVariant::ghost});
  cancel->setOnPressed([cancel]() { closePopup(*cancel, false); });
  setKey(*cancel, "save_attachment_cancel");
  auto* save = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Save file"});
  save->setOnPressed([save]() { closePopup(*save, true); });
  setKey(*save, "save_attachment_confirm");
  auto asking = showQuarnDialog<bool>(
      *screen, alertDialog({.title = prompt.title, .body = prompt.body, .actions = {cancel, save}}));
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog closed without an answer gives an empty optional, which counts as "Cancel".
  co_return answer == true;
}

} // namespace

Gtk::Widget* _buildImageAttachment(CommsScreen& screen, const Message& message) {
  return Gtk::make_managed<ImageBubble>(screen, message);
}

Gtk::Widget* _buildFileAttachment(CommsScreen& screen, const Message& message, bool sent) {
  return Gtk::make_managed<FileTile>(screen, message, sent);
}

Task<void> _saveAndOpenMedia(CommsScreen* screen, Message message) {
  // Taken before the flow starts; it lets notices be dropped once the screen is gone and lets the
  // flow ask through env.alive.
  WeakLife life = widgetLife(*screen);
  QuarnProvider* store = &screen->store();
  MediaOpenEnv env;
  env.fetch = [store](std::string id) { return store->fetchMedia(std::move(id)); };
  env.confirm = [screen](SaveWithoutOpeningPrompt prompt) { return confirmSaveWithoutOpening(screen, std::move(prompt)); };
  env.notice = [screen, life](const CommsNotice& n) {
    if (life.alive()) screen->_showSnack(n);
  };
  env.alive = [life]() { return life.alive(); };
  auto flow = saveAndOpenMedia(std::move(env), std::move(message));
  co_await std::move(flow);
}

} // namespace quarn
