#include "lib/open_source_notices.hpp"

#include "lib/services/backend_process.hpp"
#include "lib/services/license_registry.hpp"

namespace quarn {

void registerVendoredPythonLicenses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The client's own notices first, then those the bundled back end ships
  // beside itself. Neither is read before the notices page asks.
  addLicenseCollector([] { return clientLicenses(); });
  addLicenseCollector([] { return readNoticesFile(executableDir() + "/backend/app/notices.json"); });
}

} // namespace quarn
