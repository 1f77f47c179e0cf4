#pragma once
#include <cstdint>
#include <string>

namespace quarn {

// A byte count as people read it: "1023 B", "1.0 KB", "2.5 MB" (binary
// units, one decimal).
std::string formatFileSize(std::int64_t bytes);

} // namespace quarn
