/*
 * Packs QUARN_VERSION and QUARN_BUILD_NUMBER into a fresh PackageInfo on each call.
 */
#include "lib/services/package_info.hpp"

namespace quarn {

PackageInfo packageInfo() { return PackageInfo{QUARN_VERSION, QUARN_BUILD_NUMBER}; }

} // namespace quarn
