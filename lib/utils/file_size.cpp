/*
 * Turns a byte count into display text in steps of 1024: 1536 gives "1.5 KB", and anything below
 * 1024, negatives included, stays in whole bytes.
 */
#include "lib/utils/file_size.hpp"

#include <cstdio>

namespace quarn {

std::string formatFileSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  char buf[64];
  if (bytes < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return buf;
}

} // namespace quarn
