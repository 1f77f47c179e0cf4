#pragma once
// The application's fonts: IBM Plex Sans and Mono from the staged assets,
// and Material Icons from Debian's package, registered with fontconfig so
// the families "IBMPlexSans", "IBMPlexMono" and "Material Icons" resolve.
#include <string>
#include <vector>

namespace quarn {

struct FontRegistration {
  std::vector<std::string> registered; // font files added
  std::vector<std::string> missing;    // files that could not be added
  bool ok() const { return missing.empty(); }
};

// Registers the fonts with the current fontconfig configuration and makes
// Pango see them. Idempotent: later calls return the first call's outcome.
// Call before the first window is shown (it is cheap either way).
const FontRegistration& registerAppFonts();

} // namespace quarn
