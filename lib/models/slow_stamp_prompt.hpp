#pragma once
// A message whose proof-of-work stamp is taking long, waiting for the user
// to decide whether to keep going.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

struct SlowStampPrompt {
  std::string messageId; // never empty
  std::optional<std::string> peerHash;
  std::optional<std::string> peerName; // trimmed, never empty
  bool viaRelay = false;
  std::int64_t waitingSecs = 0;

  // Nothing unless "message_id" is a non-empty text. Other keys of the wrong
  // type read as absent ("waiting_secs" must be an integer, else 0).
  static std::optional<SlowStampPrompt> fromMap(const Json& map);

  // The name, else "This contact" without a usable hash, else
  // "Quarn user · " and the first six characters of the hash.
  std::string recipientLabel() const;
};

} // namespace quarn
