/*
 * Turns a status word into a DeliveryStage, from which the label, colour and track progress are
 * derived by switches, and formats message times. The word is read once, in from; after that the
 * stage alone decides what is shown, apart from the delivery time a label may carry. The time text
 * compares the sender's clock with the receive time and grows to two lines when they differ
 * enough.
 */
#include "lib/widgets/logic/delivery.hpp"

#include <cstdio>
#include <cstdlib>

namespace quarn {

Delivery Delivery::from(std::optional<std::string_view> status) {
  if (!status) return Delivery(DeliveryStage::inTransit);
  const std::string_view s = *status;
  if (s == "sending") return Delivery(DeliveryStage::sending);
  if (s == "path_requested") return Delivery(DeliveryStage::findingPath);
  if (s == "propagated") return Delivery(DeliveryStage::relayed);
  if (s == "retrying" || s == "queued") return Delivery(DeliveryStage::retrying);
  if (s == "delivered") return Delivery(DeliveryStage::delivered);
  if (s == "failed" || s == "failed_permanent" || s == "timeout" || s == "path_timeout" || s == "too_large") {
    return Delivery(DeliveryStage::failed);
  }
  if (s == "denied") return Delivery(DeliveryStage::denied);
  if (s == "awaiting_review") return Delivery(DeliveryStage::awaitingReview);
  if (s == "cancelled") return Delivery(DeliveryStage::cancelled);
  if (s == "partial") return Delivery(DeliveryStage::partial);
  if (s == "unreachable") return Delivery(DeliveryStage::unreachable);
  return Delivery(DeliveryStage::inTransit);
}

std::string Delivery::label(std::optional<DateTime> deliveredAt) const {
  switch (stage_) {
  case DeliveryStage::sending: return "Sending…";
  case DeliveryStage::inTransit: return "In transit";
  case DeliveryStage::findingPath: return "Finding a path…";
  case DeliveryStage::relayed: return "Held on relay";
  case DeliveryStage::retrying: return "Retrying…";
  case DeliveryStage::delivered: return deliveredAt ? "Delivered · " + formatHm(*deliveredAt) : "Delivered";
  case DeliveryStage::failed: return "Not delivered";
  case DeliveryStage::denied: return "Not accepted";
  case DeliveryStage::awaitingReview: return "Waiting to be accepted";
  case DeliveryStage::cancelled: return "Cancelled";
  case DeliveryStage::partial: return "Delivered to some";
  case DeliveryStage::unreachable: return "Couldn't reach them";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "In transit";
}

Color Delivery::color(const QuarnTokens& t) const {
  switch (stage_) {
  case DeliveryStage::sending:
  case DeliveryStage::cancelled: return t.inkFaint;
  case DeliveryStage::inTransit:
  case DeliveryStage::findingPath:
  case DeliveryStage::retrying: return t.info;
  case DeliveryStage::relayed:
  case DeliveryStage::awaitingReview:
  case DeliveryStage::partial:
  case DeliveryStage::unreachable: return t.warn;
  case DeliveryStage::delivered: return t.ok;
  case DeliveryStage::failed:
  case DeliveryStage::denied: return t.danger;
  }
  return t.info;
}

int Delivery::doneNodes() const {
  switch (stage_) {
  case DeliveryStage::sending: return 1;
  case DeliveryStage::delivered:
  case DeliveryStage::denied:
  case DeliveryStage::awaitingReview:
  case DeliveryStage::partial: return 3;
  // Failed, cancelled and unreachable stages also land here: the track stops at the second node
  // and the colour tells the outcome.
  default: return 2;
  }
}

DeliveryTrackLook deliveryTrackLook(const QuarnTokens& t, const Delivery& delivery) {
  const int done = delivery.doneNodes();
  // The first node is done at every stage, and a connector fills together with the node it leads
  // to: 2 done gives nodes {true, true, false} and connectors {true, false}.
  DeliveryTrackLook look{delivery.color(t), {true, done >= 2, done >= 3}, {done >= 2, done >= 3}};
  return look;
}

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

std::string formatHm(DateTime time) {
  const CivilTime c = time.civil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", c.hour, c.minute);
  return buf;
}

std::string formatDateAndTime(DateTime time) {
  const CivilTime c = time.civil();
  char buf[64];
  // Months count from 1, so January reads index 0 and December index 11.
  std::snprintf(buf, sizeof buf, "%s %d, %lld %02d:%02d", kMonths[(c.month - 1) % 12], c.day,
                static_cast<long long>(c.year), c.hour, c.minute);
  return buf;
}

std::string messageTimesText(const Message& message, bool expanded) {
  const DateTime received = message.timestamp;
  const std::int64_t skewSeconds =
      message.sentAt ? (*message.sentAt - received).count() / 1'000'000 : 0; // whole seconds, toward zero
  const bool disagree = message.sentAt && std::llabs(skewSeconds) >= 60;
  if (!expanded && !disagree) return formatHm(received);

  std::string out;
  if (message.sentAt) {
    out = "Sent " + formatDateAndTime(*message.sentAt);
    // The notes are not symmetric: 90 seconds ahead is named at once, two hours behind shows both
    // times without a note, and eight days behind adds "(their clock)", since a late arrival alone
    // can explain a smaller lag.
    if (skewSeconds >= 60) {
      out += " — sender's clock is ahead";
    } else if (std::llabs(skewSeconds) > 7 * 24 * 3600) {
      out += " (their clock)";
    }
    out += "\n";
  }
  // An expanded message without a sent time gets this line alone.
  out += "Received " + formatDateAndTime(received);
  return out;
}

} // namespace quarn
