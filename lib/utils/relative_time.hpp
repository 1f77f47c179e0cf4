#pragma once
// The short age label of a past time ("just now", "5 min ago", "3h ago",
// "2d ago"). Each unit is truncated; a time in the future is "just now".
#include <string>

#include "lib/utils/date_time.hpp"

namespace quarn {

std::string relativeTime(DateTime time, DateTime now);

} // namespace quarn
