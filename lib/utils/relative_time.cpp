/*
 * Picks a label by testing the elapsed time against rising limits, the first match winning.
 */
#include "lib/utils/relative_time.hpp"

namespace quarn {

std::string relativeTime(DateTime time, DateTime now) {
  using namespace std::chrono;
  const auto elapsed = now - time;
  if (elapsed < seconds(45)) return "just now";
  if (elapsed < hours(1)) return std::to_string(duration_cast<minutes>(elapsed).count()) + " min ago";
  if (elapsed < hours(24)) return std::to_string(duration_cast<hours>(elapsed).count()) + "h ago";
  // 47 hours give 47 / 24 = 1, so "1d ago".
  return std::to_string(duration_cast<hours>(elapsed).count() / 24) + "d ago";
}

} // namespace quarn
