#pragma once
// How far an outgoing message has got, and when it was sent and received.
// Pure functions of the back end's status word and the message's times.
// Times are written in English (United States) whatever the process locale.
#include <optional>
#include <string>
#include <string_view>

#include "lib/models/message.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/date_time.hpp"

namespace quarn {

enum class DeliveryStage {
  sending,
  inTransit,
  findingPath,
  relayed,
  retrying,
  delivered,
  failed,
  denied,
  awaitingReview,
  cancelled,
  partial,
  unreachable,
};

class Delivery {
public:
  constexpr explicit Delivery(DeliveryStage stage) : stage_(stage) {}

  // The stage of a status word (exact, case-sensitive); in transit for any
  // other word and for no status.
  static Delivery from(std::optional<std::string_view> status);

  DeliveryStage stage() const { return stage_; }
  // "Delivered · 09:05" when delivered with a time; the stage's label otherwise.
  std::string label(std::optional<DateTime> deliveredAt = std::nullopt) const;
  Color color(const QuarnTokens& t) const;
  // The nodes of the three-node track that are done (1 to 3).
  int doneNodes() const;

  friend bool operator==(const Delivery&, const Delivery&) = default;

private:
  DeliveryStage stage_;
};

// What the track draws: three nodes and two connectors, each in the stage
// colour when done, else open (nodes) or in the border colour (connectors).
struct DeliveryTrackLook {
  Color stage;
  bool nodeDone[3];
  bool connectorDone[2];
};
DeliveryTrackLook deliveryTrackLook(const QuarnTokens& t, const Delivery& delivery);

// "HH:mm" (24-hour), as the skeleton "Hm" gives in English.
std::string formatHm(DateTime time);
// "Jan 5, 2025 14:03": the skeleton "yMMMd" followed by "Hm".
std::string formatDateAndTime(DateTime time);

// The text of a message's times: the receive time alone, or the sender's
// time and the receive time on two lines when they disagree by a minute or
// more (or when `expanded`).
std::string messageTimesText(const Message& message, bool expanded);

} // namespace quarn
