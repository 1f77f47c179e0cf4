#pragma once
// A sender the user trusts personally.
#include <cstdint>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

struct TrustedPeer {
  std::string sourceHash;
  std::int64_t trustedAt = 0; // seconds since the Unix epoch

  // Reads one row of "trusted_peers"; throws JsonTypeError unless
  // "source_hash" is a text and "trusted_at" an integer.
  static TrustedPeer fromMap(const Json& map);
};

} // namespace quarn
