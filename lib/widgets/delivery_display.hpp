#pragma once
// The drawn delivery track and the message-times line.
#include <optional>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/delivery.hpp"

namespace quarn {

// Three 10 px nodes joined by 20 × 2 connectors, an 8 px gap and the label
// (11 px, weight 500, one line) in the stage colour. Parts: "delivery_nodes",
// "delivery_label".
class DeliveryTrack : public Gtk::Box {
public:
  DeliveryTrack(Delivery delivery, std::optional<DateTime> deliveredAt = std::nullopt);
  void set(Delivery delivery, std::optional<DateTime> deliveredAt = std::nullopt);

private:
  void update();
  Delivery delivery_;
  std::optional<DateTime> deliveredAt_;
  KitCanvas* nodes_;
  KitLabel* label_;
  Subscription theme_;
};

// When a message was sent and received (10.5 px, inkFaint).
class MessageTimes : public KitLabel {
public:
  MessageTimes(const Message& message, bool expanded);
};

} // namespace quarn
