#pragma once
// The open-source notices of the back end's packages, registered once before
// the root view runs.
namespace quarn {

void registerVendoredPythonLicenses();

} // namespace quarn
