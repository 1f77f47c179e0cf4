// The staged-attachment card above the composer's input row, and the
// play-and-pause preview of a staged voice note.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/composer_view.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"
#include "quarn_engine/platform/audio_player.hpp"

namespace quarn {
namespace {

// Draws the card for the attachment waiting in the composer, and plays a staged voice note.
// StagedPreview listens to the ComposerState, gathers its changes into one idle refresh, and
// rebuilds its content when the image bytes, the compressing flag or the tier differ from what it
// last drew. An image is decoded at reduced size into a Thumb, and a voice note gets a
// StagedVoicePlayer that creates its audio player on the first tap. The card's buttons only call
// the composer; the card itself changes through the refresh that follows.
void onThumbSize(GdkPixbufLoader* loader, int w, int h, gpointer data) {
  const int edge = *static_cast<const int*>(data);
  // An unusable size leaves the loader's own choice in place and keeps the division below from
  // dividing by zero.
  if (w <= 0 || h <= 0) return;
  // Cover the square: the shorter side becomes the edge.
  const double scale = std::min(1.0, static_cast<double>(edge) / std::min(w, h));
  // With edge 88, a 1408x704 image has scale 88/704 = 0.125 and is decoded at 176x88. A 60x40
  // image keeps its size, because the scale is capped at 1. The casts round down, so max() keeps
  // both sides at one pixel or more.
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale)));
}

// The staged JPEG at thumbnail size (the loader scales while decoding).
GdkPixbuf* thumbnail(const ImageBytes& bytes, int edge) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The signal handler gets the address of this local. That works because the loader emits while
  // it is fed and closed here, and is released before the function returns.
  int want = edge;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onThumbSize), &want);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  // The close call stands first in the expression so that it runs even after a failed write; with
  // ok in front, && would skip it. A loader has to be closed before its last reference is dropped.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* out = nullptr;
  if (ok) {
    // The loader owns the pixbuf it returns, so a reference is taken before the loader is
    // released. The caller must drop that reference; on a decoding failure it gets null.
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out = GDK_PIXBUF(g_object_ref(p));
  }
  g_object_unref(loader);
  return out;
}

// A 44 by 44 square filled by the centre of the image. The image is decoded for an edge of 88,
// which gives one image pixel per device pixel at window scale 2. This object owns the pixbuf
// reference, and pixbuf_ is null when decoding failed.
class Thumb : public KitCanvas {
public:
  explicit Thumb(const ImageBytes& bytes)
      : KitCanvas(44, 44, nullptr), pixbuf_(thumbnail(bytes, 88)) {
    setPainter([this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h) {
      roundedRectPath(cr, 0, 0, w, h, 8);
      cr->clip();
      // The border colour goes down first, so a failed decode still shows a rounded tile, and it
      // lies behind any transparent pixels.
      setSourceColor(cr, t.border);
      cr->paint();
      if (!pixbuf_) return;
      const double pw = gdk_pixbuf_get_width(pixbuf_);
      const double ph = gdk_pixbuf_get_height(pixbuf_);
      // The larger ratio covers the square and the clip cuts off the rest. A 176x88 pixbuf in
      // 44x44 gives max(0.25, 0.5) = 0.5, so it is drawn 88x44 and shifted by (44 - 88) / 2 = -22
      // horizontally. The shift is in widget units, so it must precede the scaling.
      const double scale = std::max(w / pw, h / ph);
      cr->translate((w - pw * scale) / 2, (h - ph * scale) / 2);
      cr->scale(scale, scale);
      gdk_cairo_set_source_pixbuf(cr->cobj(), pixbuf_, 0, 0);
      cr->paint();
    });
    setKey(*this, "staged_thumbnail");
  }
  ~Thumb() override {
    if (pixbuf_) g_object_unref(pixbuf_);
  }

private:
  GdkPixbuf* pixbuf_;
};

// A play and pause button that owns the audio player for one file. playing_ is written only by
// show(), so the icon, the tooltip and the branch taken by the next tap stay in step. Playback may
// end or fail long after a tap, so the player's callbacks check the widget's life before they
// touch it.
class StagedVoicePlayer : public KitFrame {
public:
  explicit StagedVoicePlayer(std::string path)
      : KitFrame([](const QuarnTokens& t) { return FrameLook{.fill = t.accentSoft, .radius = 10}; }),
        path_(std::move(path)) {
    set_size_request(44, 44);
    setKey(*this, "staged_voice_play");
    icon_ = Gtk::make_managed<KitIcon>("play_arrow", 22, &QuarnTokens::accent);
    icon_->set_halign(Gtk::ALIGN_CENTER);
    icon_->set_valign(Gtk::ALIGN_CENTER);
    setContent(icon_);
    setOnTap([this]() { spawn(toggle(), "staged voice preview"); });
    show(false);
  }
  ~StagedVoicePlayer() override {
    // The callbacks hold this, so they are removed before the members are torn down.
    if (player_) player_->setEvents({});
  }

private:
  // This overload hides Gtk::Widget::show() within the class. Each call puts in a new icon, which
  // needs its own show() because a new widget starts hidden.
  void show(bool playing) {
    playing_ = playing;
    auto* fresh = Gtk::make_managed<KitIcon>(playing ? "pause" : "play_arrow", 22, &QuarnTokens::accent);
    fresh->set_halign(Gtk::ALIGN_CENTER);
    fresh->set_valign(Gtk::ALIGN_CENTER);
    icon_ = fresh;
    setContent(fresh);
    fresh->show();
    setQuarnTooltip(*this, playing ? "Pause preview" : "Play voice note");
  }

  // The first tap creates the player, waits for the source to load and then starts it. Later taps
  // reuse the player and switch between pause and play, so a paused preview is not loaded again.
  Task<void> toggle() {
    // This is taken before the first suspension, because the widget can be destroyed while the
    // source loads. After a resume, and in the catch block, it must be asked before any member is
    // used.
    WeakLife life = widgetLife(*this);
    try {
      if (!player_) {
        // Without an audio factory the throw lands in the catch block below, so the user sees it
        // like other playback errors.
        auto factory = platform::find<engine::AudioPlayerFactory>();
        if (!factory) throw std::runtime_error("no audio output");
        player_ = factory->createPlayer();
        player_->setEvents({.stateChanged = nullptr,
                            .completed =
                                [this, life]() {
                                  if (!life.alive()) return;
                                  // Going back to the start lets the next tap play the note again
                                  // from the beginning, and show(false) makes that tap take the
                                  // play branch.
                                  player_->seek(0);
                                  show(false);
                                },
                            .failed =
                                [this, life](engine::PlatformError e) {
                                  if (life.alive()) fail(e.message);
                                }});
        // The start function captures the player pointer and a copy of the path, not this, so it
        // does not read the widget's members.
        engine::AudioPlayer* p = player_.get();
        const std::string path = path_;
        std::function<void(engine::Completion<std::optional<std::int64_t>>)> start =
            [p, path](engine::Completion<std::optional<std::int64_t>> done) { p->setSource(path, std::move(done)); };
        auto loading = platform::call<std::optional<std::int64_t>>(start);
        co_await std::move(loading);
        if (!life.alive()) co_return;
      }
      if (playing_) {
        player_->pause();
        show(false);
      } else {
        player_->play();
        show(true);
      }
    } catch (const std::exception& e) {
      if (life.alive()) fail(e.what());
    }
  }

  void fail(const std::string& error) {
    consoleLog("Staged voice preview failed: " + error);
    show(false);
    // The error is logged in any case, but the snack bar is shown only when a Navigator is found
    // for this widget.
    if (Navigator::maybeOf(*this)) showSnackBar(*this, {.text = "Playback failed: " + error});
  }

  std::string path_;
  KitIcon* icon_;
  std::unique_ptr<engine::AudioPlayer> player_;
  bool playing_ = false;
};

// The card keeps a small record of what it last drew (bytes_, compressing_, tier_, voicePath_) and
// compares the composer with it on each refresh. It does not own the composer, which must outlive
// it.
class StagedPreview : public KitFrame {
public:
  explicit StagedPreview(CommsScreen& screen)
      : KitFrame(
            [](const QuarnTokens& t) {
              return FrameLook{.fill = t.surfaceAlt, .border = t.border, .borderWidth = 1, .radius = 12};
            },
            Insets{10, 8, 6, 8}),
        composer_(screen.state().composer()) {
    setKey(*this, "staged_preview");
    // A refresh can destroy the very button or switch whose handler changed the composer. Waiting
    // for idle lets that handler return first, and several changes in a row cost one rebuild.
    sub_ = composer_.changed().addListener([this]() { refreshSoon_.schedule(); });
    refresh();
  }

private:
  void refresh() {
    const auto& staged = composer_.staged();
    const bool compressing = composer_.compressing();
    // Images are told apart by the address of their bytes, not by content, which avoids comparing
    // whole pictures. A missing buffer counts as null and a missing tier as -1.
    const void* bytes = staged ? staged->bytes.get() : nullptr;
    const int tier = staged && staged->tier ? static_cast<int>(*staged->tier) : -1;
    if (built_ && bytes == bytes_ && compressing == compressing_ && tier == tier_) return;
    // This has to be worked out before voicePath_ is overwritten below.
    const bool sameVoice = built_ && staged && staged->voicePath && voicePath_ == staged->voicePath;
    built_ = true;
    bytes_ = bytes;
    compressing_ = compressing;
    tier_ = tier;
    // A rebuild would destroy the player widget and cut off a running preview. So when, say, only
    // the compressing flag changes while the same voice note is staged, the card is left as it is.
    if (sameVoice && player_) return;
    voicePath_ = staged ? staged->voicePath : std::nullopt;
    // The old player goes away with the old content, so the pointer is cleared first and is set
    // again only if the new card has a voice note.
    player_ = nullptr;

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    // With nothing staged there is no name, thumbnail or remove button to show, so the card is
    // just the spinner row.
    if (!staged) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      row->set_margin_top(4);
      row->set_margin_bottom(4);
      row->pack_start(*Gtk::make_managed<KitSpinner>(20, 2, &QuarnTokens::accent), Gtk::PACK_SHRINK);
      auto* text = Gtk::make_managed<KitLabel>("Compressing photo\u2026", sansStyle(13, 600), &QuarnTokens::ink);
      setKey(*text, "staged_compressing");
      row->pack_start(*text, Gtk::PACK_SHRINK);
      column->pack_start(*row, Gtk::PACK_SHRINK);
      setContent(column);
      column->show_all();
      return;
    }
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    Gtk::Widget* lead = nullptr;
    // The kind alone does not decide the lead widget: an image without bytes or a voice note
    // without a path falls through to the plain file tile.
    if (staged->kind == "image" && staged->bytes) {
      auto* overlay = Gtk::make_managed<Gtk::Overlay>();
      overlay->add(*Gtk::make_managed<Thumb>(*staged->bytes));
      // An image can be staged while compression runs, for example after a quality change. Its
      // thumbnail then stays visible under the spinner.
      if (compressing) {
        auto* spin = Gtk::make_managed<KitSpinner>(20, 2, &QuarnTokens::accent);
        spin->set_halign(Gtk::ALIGN_CENTER);
        spin->set_valign(Gtk::ALIGN_CENTER);
        overlay->add_overlay(*spin);
      }
      lead = overlay;
    } else if (staged->kind == "voice" && staged->voicePath) {
      player_ = Gtk::make_managed<StagedVoicePlayer>(*staged->voicePath);
      lead = player_;
    } else {
      lead = Gtk::make_managed<IconTile>("description", 22, &QuarnTokens::accent, 44, 10);
    }
    lead->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*lead, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::make_managed<KitLabel>(staged->kind == "voice" ? "Voice message" : staged->name,
                                              sansStyle(13, 600), &QuarnTokens::ink);
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*title, "staged_title");
    auto* subtitle = Gtk::make_managed<KitLabel>(staged->subtitle, sansStyle(11), &QuarnTokens::inkFaint);
    subtitle->set_xalign(0);
    subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*subtitle, "staged_subtitle");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    // The handlers below capture the composer pointer instead of this, so they use nothing of the
    // card, whose content may be replaced after they run.
    ComposerState* c = &composer_;
    KitFrame* remove = makeIconButton("close", 18, &QuarnTokens::inkMuted, [c]() { c->removeStaged(); }, 32, 8);
    remove->set_valign(Gtk::ALIGN_CENTER);
    setKey(*remove, "staged_remove");
    setQuarnTooltip(*remove, "Remove attachment");
    row->pack_start(*remove, Gtk::PACK_SHRINK);
    column->pack_start(*row, Gtk::PACK_SHRINK);

    // The switch appears only while the staged image carries both its source bytes and a tier. The
    // new tier is part of the comparison at the top of refresh(), so a change of tier redraws the
    // card with the new selection.
    if (staged->kind == "image" && staged->sourceBytes && staged->tier) {
      auto* quality = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      quality->set_margin_end(4);
      auto* label = Gtk::make_managed<KitLabel>("Quality", sansStyle(11), &QuarnTokens::inkFaint);
      label->set_valign(Gtk::ALIGN_CENTER);
      quality->pack_start(*label, Gtk::PACK_SHRINK);
      std::vector<QuarnSegmentedOption<ImageTier>> options;
      for (ImageTier t : {ImageTier::lora, ImageTier::medium, ImageTier::high}) {
        options.push_back({t, tierSpec(t).label});
      }
      auto* segmented = Gtk::make_managed<QuarnSegmented<ImageTier>>(
          std::move(options), *staged->tier, [c](ImageTier t) { c->_restageImageTier(t); });
      setKey(*segmented, "staged_quality");
      quality->pack_start(*segmented, Gtk::PACK_EXPAND_WIDGET);
      column->pack_start(*quality, Gtk::PACK_SHRINK);
    }
    setContent(column);
    column->show_all();
  }

  ComposerState& composer_;
  bool built_ = false;
  const void* bytes_ = nullptr;
  bool compressing_ = false;
  int tier_ = -1;
  std::optional<std::string> voicePath_;
  StagedVoicePlayer* player_ = nullptr;
  Subscription sub_;
  IdleOnce refreshSoon_{"staged refresh", RefreshRank::staged, [this]() { refresh(); }};
};

} // namespace

// The card is managed, so the container it is packed into owns it and destroys it.
Gtk::Widget* stagedPreview(CommsScreen& screen) { return Gtk::make_managed<StagedPreview>(screen); }

} // namespace quarn
