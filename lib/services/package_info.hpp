#pragma once
// The running package's version and build number, as the build set them.
#include <string>

namespace quarn {

struct PackageInfo {
  std::string version;     // "1.1.0"
  std::string buildNumber; // a whole number as text
};

PackageInfo packageInfo();

} // namespace quarn
