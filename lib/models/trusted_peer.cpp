/*
 * Builds a trusted peer from a JSON row, checking for an object before reading its keys.
 */
#include "lib/models/trusted_peer.hpp"

#include "lib/models/model_support.hpp"

namespace quarn {

TrustedPeer TrustedPeer::fromMap(const Json& map) {
  model_support::requireObject(map, "trusted peer");
  return TrustedPeer{json::requireText(map, "source_hash"), json::requireInt(map, "trusted_at")};
}

} // namespace quarn
