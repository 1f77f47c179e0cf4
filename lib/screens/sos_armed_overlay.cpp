/*
 * Draws a full-window alarm layer and keeps its text current from the store. The constructor
 * builds the widget tree once and keeps pointers to the parts that change; refresh() then fills
 * the labels and sets the blinking dot. Two sources drive it between on_map and on_unmap: a
 * one-second timer calls refresh(), and a frame callback advances pulse_, which on_draw turns into
 * two rings. The rings are painted on the overlay itself beneath the child widgets, so on_draw and
 * the frame callback both look up where the emblem currently sits.
 */
#include "lib/screens/sos_armed_overlay.hpp"

#include <cmath>

#include "lib/screens/logic/shell_logic.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/max_width_box.hpp"

namespace quarn {
namespace {

constexpr double kPulsePeriodUs = 1'800'000;

KitLabel* whiteLabel(const std::string& text, const TextStyle& style, double opacity) {
  return Gtk::make_managed<KitLabel>(text, style, Paint(kWhite.withOpacity(opacity)));
}

// One row of the detail card: label left, value right (one line, ellipsis).
KitLabel* detailRow(Gtk::Box& card, const std::string& label, const std::string& key) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_margin_top(3);
  row->set_margin_bottom(3);
  row->pack_start(*whiteLabel(label, monoStyle(12, 500), 0.78), Gtk::PACK_SHRINK);
  // Starts empty and is returned to the caller, since refresh() sets the text later.
  auto* value = whiteLabel("", monoStyle(12, 500), 1.0);
  setKey(*value, key);
  value->set_xalign(1);
  // Ellipsizing lets a long value give way inside the card instead of forcing it wider.
  value->set_ellipsize(Pango::ELLIPSIZE_END);
  value->set_single_line_mode(true);
  row->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
  card.pack_start(*row, Gtk::PACK_SHRINK);
  return value;
}

} // namespace

// A null clock selects the system one; either way only a reference is kept, so the clock, like the
// store, must outlive the overlay. The same clock times the one-second tick. refresh() comes last
// because it writes to the labels and the dot made above it.
SosArmedOverlay::SosArmedOverlay(QuarnProvider& store, Clock* clock)
    : store_(store), clock_(clock ? *clock : Clock::system()) {
  setKey(*this, "sos_overlay");
  set_visible_window(true);
  set_app_paintable(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_start(28);
  column->set_margin_end(28);
  column->set_margin_top(40);
  column->set_margin_bottom(40);

  // The emblem: two rings a half period apart under a white disc with the
  // warning triangle.
  auto* emblem = Gtk::make_managed<Gtk::Overlay>();
  emblem->set_halign(Gtk::ALIGN_CENTER);
  // The rings grow beyond the emblem's box, so the overlay draws them
  // itself (on_draw); the box holds the disc.
  emblem_ = Gtk::make_managed<KitCanvas>(120, 120, [](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens&,
                                                      double w, double h) {
    cr->arc(w / 2, h / 2, 37, 0, 2 * M_PI);
    cr->set_source_rgba(1, 1, 1, 1);
    cr->fill();
  });
  emblem->add(*emblem_);
  auto* triangle = Gtk::make_managed<KitIcon>("warning_amber", 38, &QuarnTokens::danger);
  triangle->set_halign(Gtk::ALIGN_CENTER);
  triangle->set_valign(Gtk::ALIGN_CENTER);
  emblem->add_overlay(*triangle);
  column->pack_start(*emblem, Gtk::PACK_SHRINK);

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 9);
  titleRow->set_halign(Gtk::ALIGN_CENTER);
  titleRow->set_margin_top(26);
  auto* title = whiteLabel("SOS ACTIVE", sansStyle(26, 700), 1.0);
  setKey(*title, "sos_title");
  titleRow->pack_start(*title, Gtk::PACK_SHRINK);
  dot_ = Gtk::make_managed<KitCanvas>(9, 9, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens&,
                                                   double w, double h) {
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    // dotBright_ is read when the dot is drawn, so a change shows only after a redraw is queued.
    cr->set_source_rgba(1, 1, 1, dotBright_ ? 1.0 : 0.25);
    cr->fill();
  });
  dot_->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*dot_, Gtk::PACK_SHRINK);
  column->pack_start(*titleRow, Gtk::PACK_SHRINK);

  auto* text = whiteLabel("Broadcasting distress beacon on every radio. Your location and node ID are being relayed "
                          "across the mesh.",
                          sansStyle(14, std::nullopt, 1.5), 0.86);
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  auto* textBox = Gtk::make_managed<MaxWidthBox>(280, text);
  textBox->set_margin_top(8);
  column->pack_start(*textBox, Gtk::PACK_SHRINK);

  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  location_ = detailRow(*rows, "LOCATION", "sos_location");
  relayed_ = detailRow(*rows, "RELAYED TO", "sos_relayed");
  elapsed_ = detailRow(*rows, "ELAPSED", "sos_elapsed");
  auto* card = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens&) { return FrameLook{.fill = kWhite.withOpacity(0.14), .radius = 12}; },
      Insets::symmetric(16, 14));
  card->setContent(rows);
  auto* cardBox = Gtk::make_managed<MaxWidthBox>(280, card);
  cardBox->set_margin_top(22);
  column->pack_start(*cardBox, Gtk::PACK_SHRINK);

  auto* cancel = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens&) { return FrameLook{.fill = kWhite, .radius = 10}; });
  auto* cancelLabel = Gtk::make_managed<KitLabel>("Cancel broadcast", sansStyle(15, 700), &QuarnTokens::danger);
  cancelLabel->set_halign(Gtk::ALIGN_CENTER);
  cancelLabel->set_hexpand(true);
  cancel->setContent(cancelLabel);
  cancel->set_size_request(-1, 52);
  setKey(*cancel, "sos_cancel");
  cancel->setFeedbackColor(&QuarnTokens::danger);
  // The store clears the state before it sends anything, so a second tap
  // finds SOS inactive and sends nothing.
  cancel->setOnTap([this]() {
    if (store_.sosActive()) spawn(store_.deactivateSos(), "SOS stand-down");
  });
  auto* cancelBox = Gtk::make_managed<MaxWidthBox>(280, cancel);
  cancelBox->set_margin_top(26);
  column->pack_start(*cancelBox, Gtk::PACK_SHRINK);

  auto* footer = whiteLabel("Stays active until you stand down or help acknowledges", sansStyle(11), 0.86);
  footer->set_margin_top(12);
  footer->set_line_wrap(true);
  footer->set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(*footer, Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*column);
  // A box cannot scroll by itself, so GTK wraps it in a viewport on add(); that viewport's own
  // frame would show on the alarm colour.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  add(*scroll);
  refresh();
}

// The timer's lambda holds this, so it must not fire after destruction.
SosArmedOverlay::~SosArmedOverlay() { second_.cancel(); }

void SosArmedOverlay::refresh() {
  const DateTime now = DateTime::now(clock_);
  location_->set_text(sosLocationText(store_.myPosition()));
  relayed_->set_text(sosRelayedText(store_.sosReachedCount()));
  elapsed_->set_text(sosElapsedText(store_.sosStartedAt(), now));
  dotBright_ = sosDotBright(now);
  dot_->queue_draw();
}

// Paints from back to front: the danger colour, the rings, then the child widgets through the base
// class. Calling the base first would let the fill cover them.
bool SosArmedOverlay::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const QuarnTokens* tokens = ThemeHost::instance() ? &ThemeHost::instance()->tokens() : &kLightTokens;
  setSourceColor(cr, tokens->danger);
  cr->paint();
  int x = 0, y = 0;
  // The emblem moves when the column scrolls or the window is resized, so its position is looked
  // up on each draw.
  if (emblem_->get_mapped() && emblem_->translate_coordinates(*this, 0, 0, x, y)) {
    const double cx = x + emblem_->get_allocated_width() / 2.0;
    const double cy = y + emblem_->get_allocated_height() / 2.0;
    for (double phase : {0.0, 0.5}) {
      const auto [scale, opacity] = sosRing(pulse_, phase);
      // Scale 1 is a radius of 60, the edge of the emblem's box; scale 2 would be 120, well
      // outside it.
      cr->arc(cx, cy, 60 * scale, 0, 2 * M_PI);
      cr->set_source_rgba(1, 1, 1, opacity);
      cr->fill();
    }
  }
  return Gtk::EventBox::on_draw(cr);
}

void SosArmedOverlay::on_map() {
  Gtk::EventBox::on_map();
  // The one-second tick and the pulse run only while the overlay is shown.
  second_ = Timer::periodic(1000, [this]() { refresh(); }, clock_);
  // Restarts the pulse from zero each time the overlay is mapped; frame times count on the same
  // monotonic clock.
  pulseStartUs_ = g_get_monotonic_time();
  // A non-zero id means the callback is already attached; a second one would be lost to on_unmap,
  // which removes a single id.
  if (!tick_) {
    tick_ = gtk_widget_add_tick_callback(
        GTK_WIDGET(gobj()),
        +[](GtkWidget*, GdkFrameClock* frameClock, gpointer self) -> gboolean {
          auto* overlay = static_cast<SosArmedOverlay*>(self);
          const gint64 us = gdk_frame_clock_get_frame_time(frameClock) - overlay->pulseStartUs_;
          // Position within the period, from 0 up to 1: after 2,700,000 microseconds the remainder
          // is 900,000, which gives 0.5.
          overlay->pulse_ = std::fmod(static_cast<double>(us), kPulsePeriodUs) / kPulsePeriodUs;
          // Only the rings' square needs drawing again.
          int x = 0, y = 0;
          if (overlay->emblem_->translate_coordinates(*overlay, 0, 0, x, y)) {
            // 60 * 24 / 10 is 144, the radius at scale 2.4; with a margin of 2 the area reaches
            // 146 pixels each way from the centre. Multiplying before dividing keeps the integer
            // arithmetic exact.
            const int reach = 60 * 24 / 10 + 2;
            overlay->queue_draw_area(x + 60 - reach, y + 60 - reach, 2 * reach, 2 * reach);
          }
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }
}

void SosArmedOverlay::on_unmap() {
  // Clearing the id lets the next on_map attach the callback again.
  if (tick_) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
    tick_ = 0;
  }
  second_.cancel();
  Gtk::EventBox::on_unmap();
}

} // namespace quarn
