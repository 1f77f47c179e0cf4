/*
 * Reads the prompt for a waiting message from a JSON map and words the name its recipient is shown
 * by. Without a usable message id there is no prompt at all, while the other keys fall back one by
 * one to the defaults of the struct.
 */
#include "lib/models/slow_stamp_prompt.hpp"

#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

std::optional<SlowStampPrompt> SlowStampPrompt::fromMap(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  const Json* id = json::find(map, "message_id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;

  SlowStampPrompt p;
  p.messageId = id->get<std::string>();
  const Json* waiting = json::find(map, "waiting_secs");
  if (waiting && waiting->is_number_integer()) {
    // An unsigned value beyond the signed range is as good as absent.
    if (!waiting->is_number_unsigned() || waiting->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      p.waitingSecs = waiting->get<std::int64_t>();
  }
  if (const Json* hash = json::find(map, "peer_hash"); hash && hash->is_string()) p.peerHash = hash->get<std::string>();
  if (const Json* name = json::find(map, "peer_name"); name && name->is_string()) {
    // Bounded first, then trimmed, so that blanks left at the cut go too.
    std::string trimmed = trimWhiteSpace(boundRemoteName(name->get_ref<const std::string&>()));
    if (!trimmed.empty()) p.peerName = std::move(trimmed);
  }
  p.viaRelay = json::isTrue(map, "via_relay");
  return p;
}

std::string SlowStampPrompt::recipientLabel() const {
  if (peerName) return *peerName;
  // Counted in characters, not bytes: "a1b2c" is too short to show, while "a1b2c3d4" gives "Quarn
  // user · a1b2c3".
  if (!peerHash || charCount(*peerHash) < 6) return "This contact";
  return "Quarn user · " + firstChars(*peerHash, 6);
}

} // namespace quarn
