#include "lib/widgets/delivery_display.hpp"

#include <cmath>

#include "lib/theme/theme_host.hpp"

namespace quarn {
namespace {
constexpr double kNode = 10, kConnector = 20, kConnectorHeight = 2, kRing = 1.5;
}

DeliveryTrack::DeliveryTrack(Delivery delivery, std::optional<DateTime> deliveredAt)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), delivery_(delivery), deliveredAt_(deliveredAt) {
  set_halign(Gtk::ALIGN_START);
  nodes_ = Gtk::make_managed<KitCanvas>(
      3 * kNode + 2 * kConnector, kNode,
      [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
        const DeliveryTrackLook look = deliveryTrackLook(tk, delivery_);
        for (int i = 0; i < 2; ++i) {
          const double x = kNode + i * (kNode + kConnector);
          cr->rectangle(x, (kNode - kConnectorHeight) / 2, kConnector, kConnectorHeight);
          setSourceColor(cr, look.connectorDone[i] ? look.stage : tk.border);
          cr->fill();
        }
        for (int i = 0; i < 3; ++i) {
          const double cx = kNode / 2 + i * (kNode + kConnector);
          const double cy = kNode / 2;
          if (look.nodeDone[i]) {
            cr->arc(cx, cy, kNode / 2, 0, 2 * M_PI);
            setSourceColor(cr, look.stage);
            cr->fill();
          } else {
            cr->arc(cx, cy, kNode / 2, 0, 2 * M_PI);
            setSourceColor(cr, tk.surface);
            cr->fill();
            cr->arc(cx, cy, kNode / 2 - kRing / 2, 0, 2 * M_PI);
            setSourceColor(cr, tk.inkFaint);
            cr->set_line_width(kRing);
            cr->stroke();
          }
        }
      });
  nodes_->set_name("delivery_nodes");
  nodes_->set_valign(Gtk::ALIGN_CENTER);
  nodes_->show();
  pack_start(*nodes_, Gtk::PACK_SHRINK);
  label_ = Gtk::make_managed<KitLabel>("", sansStyle(11, 500));
  label_->set_name("delivery_label");
  label_->set_margin_start(8);
  label_->set_ellipsize(Pango::ELLIPSIZE_END);
  label_->set_single_line_mode(true);
  label_->show();
  pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);
  theme_ = onThemeChanged([this]() { update(); });
  update();
}

void DeliveryTrack::set(Delivery delivery, std::optional<DateTime> deliveredAt) {
  delivery_ = delivery;
  deliveredAt_ = deliveredAt;
  update();
}

void DeliveryTrack::update() {
  label_->set_text(delivery_.label(deliveredAt_));
  label_->setColor(delivery_.color(t(*this)));
  nodes_->queue_draw();
}

MessageTimes::MessageTimes(const Message& message, bool expanded)
    : KitLabel(messageTimesText(message, expanded), sansStyle(10.5), &QuarnTokens::inkFaint) {}

} // namespace quarn
