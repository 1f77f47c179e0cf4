#pragma once
// Message requests without a display: how a held message reads on its card,
// its age, the sentences of each decision's outcome, and the two guards that
// make a decision on one message exclusive while it runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

namespace people {

std::string requestMessageId(const Json& row);
std::string requestSource(const Json& row);
// The first 8 characters (whole when shorter) and "…".
std::string requestShortSource(const Json& row);
// "Untrusted source", "Unknown sender", "Sending too often", another reason
// in words (its underscores as spaces, bounded), or "unknown"; upper-cased
// for the badge.
std::string requestReason(const Json& row);
bool requestVerified(const Json& row);
std::optional<std::string> requestPreview(const Json& row);
// "received_at" in whole seconds; 0 when missing or not an integer.
std::int64_t requestReceivedAt(const Json& row);
// "unknown" below 1; a time ahead of now reads as 0 seconds.
std::string requestAge(std::int64_t receivedAt, std::int64_t nowSeconds);

struct RequestSender {
  std::optional<std::string> name; // the resolved name, only for a verified, known sender
  std::string line;                // the short hash, or "From: " and it
};
RequestSender requestSender(const QuarnProvider& store, const Json& row);

std::optional<std::string> acceptSnack(const std::optional<std::string>& result);
std::string denyAndBlockSnack(const std::optional<std::string>& result);

// The busy set (a decision runs, dialogs included) and the on-the-wire set
// (its request is in flight). `changed` redraws.
class RequestGuards {
public:
  explicit RequestGuards(std::function<void()> changed) : changed_(std::move(changed)) {}
  bool busy(const std::string& id) const { return busy_.contains(id); }
  bool onWire(const std::string& id) const { return wire_.contains(id); }
  // False (nothing taken) when the message is already busy.
  bool enter(const std::string& id);
  void leave(const std::string& id);
  void wireOn(const std::string& id);
  void wireOff(const std::string& id);

private:
  std::function<void()> changed_;
  std::set<std::string> busy_;
  std::set<std::string> wire_;
};

} // namespace people
} // namespace quarn
