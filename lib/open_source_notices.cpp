#include "lib/open_source_notices.hpp"

namespace quarn {

void registerVendoredPythonLicenses() {
  // The notices page and its registry are not built yet, so there is
  // nothing to register with; the call stays in its place in the start-up.
  static bool registered = false;
  if (registered) return;
  registered = true;
}

} // namespace quarn
