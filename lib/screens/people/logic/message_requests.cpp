/*
 * Turns a held message's JSON row into the words on its card, turns decision results into
 * sentences, and tracks which messages are being decided. The row readers accept missing or
 * mistyped fields and fall back to an empty, zero or "unknown" value instead of throwing.
 * RequestGuards keeps two separate sets of message ids and reports changes through one callback,
 * so the caller pairs enter() with leave() and wireOn() with wireOff().
 */
#include "lib/screens/people/logic/message_requests.hpp"

#include <algorithm>

#include "lib/providers/quarn_provider.hpp"

namespace quarn::people {
namespace {

std::string textAt(const Json& row, const char* key) {
  if (!row.is_object()) return "";
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

// A code the client does not know still reads as words ("NEW_RULE" reads
// "NEW RULE"), and a long one cannot stretch the card.
std::string badgeWords(std::string s) {
  constexpr std::size_t kMaxChars = 32;
  // The limit counts bytes, not characters. If a three-byte character fills bytes 31 to 33, s[32]
  // is a continuation byte, so the cut moves back to 31 and the character is dropped whole.
  if (s.size() > kMaxChars) {
    std::size_t cut = kMaxChars;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut; // not inside a character
    s = s.substr(0, cut) + "…";
  }
  // Only ASCII letters change, so the bytes of other characters and of the added "…" stay intact.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '_') c = ' ';
  }
  return s;
}

} // namespace

std::string requestMessageId(const Json& row) { return textAt(row, "message_id"); }
std::string requestSource(const Json& row) { return textAt(row, "source_hash"); }

std::string requestShortSource(const Json& row) {
  const std::string source = requestSource(row);
  return (source.size() > 8 ? source.substr(0, 8) : source) + "…";
}

std::string requestReason(const Json& row) {
  if (!row.is_object() || !row.contains("reason") || !row["reason"].is_string()) return "UNKNOWN";
  const std::string reason = row["reason"].get<std::string>();
  if (reason == "untrusted_source") return "UNTRUSTED SOURCE";
  if (reason == "unknown_source") return "UNKNOWN SENDER";
  if (reason == "rate_limited") return "SENDING TOO OFTEN";
  return badgeWords(reason);
}

bool requestVerified(const Json& row) {
  if (!row.is_object()) return false;
  auto it = row.find("signature_validated");
  if (it == row.end()) return false;
  // Accepts true or the integer 1. Anything else, such as the string "true" or the number 2,
  // counts as not verified.
  return (it->is_boolean() && it->get<bool>()) || (it->is_number_integer() && it->get<std::int64_t>() == 1);
}

std::optional<std::string> requestPreview(const Json& row) {
  std::string preview = textAt(row, "preview_text");
  if (preview.empty()) return std::nullopt;
  return preview;
}

std::int64_t requestReceivedAt(const Json& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("received_at");
  if (it == row.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

std::string requestAge(std::int64_t receivedAt, std::int64_t nowSeconds) {
  if (receivedAt < 1) return "unknown";
  // Clamped at zero in case the sender of the time runs ahead of this clock. Divisions round down:
  // 119 seconds read "1m ago", 7,199 read "1h ago" and 172,799 read "1d ago".
  const std::int64_t s = std::max<std::int64_t>(0, nowSeconds - receivedAt);
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s >= 86'400) return std::to_string(s / 86'400) + "d ago";
  return std::to_string(s / 3600) + "h ago";
}

RequestSender requestSender(const QuarnProvider& store, const Json& row) {
  const std::string shortSource = requestShortSource(row);
  // The source hash is only a claim until the signature is validated, so an unverified row shows
  // the hash even when a known peer has it.
  if (requestVerified(row)) {
    if (PeerPtr peer = store.peerForHash(requestSource(row))) {
      const std::string label = peer->label();
      // label() only decides whether there is a real name to show; the text shown comes from
      // getPeerName().
      if (!label.empty() && label != "Unknown") return {store.getPeerName(peer->destinationHash), shortSource};
    }
  }
  return {std::nullopt, "From: " + shortSource};
}

std::optional<std::string> acceptSnack(const std::optional<std::string>& result) {
  // No result means success here, and it gives no sentence. denyAndBlockSnack() also reads it as
  // success but does confirm it.
  if (!result) return std::nullopt;
  if (*result == "row_kept") {
    return "Message can't be delivered yet — if it belongs to a group, accept the group invite first. It stays in "
           "Quarantine.";
  }
  if (*result == "peer_blocked") {
    return "This sender is blocked, so trusting them would contradict that. Nothing was deleted and nothing was sent "
           "to them — the message is still here. Unblock them under \"Blocked contacts\" on the People tab and trust "
           "them again, or use \"Accept once\" to read just this one.";
  }
  if (*result == "not_found") return "Already handled.";
  return "Failed to accept message.";
}

std::string denyAndBlockSnack(const std::optional<std::string>& result) {
  if (!result) return "Denied; sender blocked.";
  if (*result == "denied_only") return "Message denied, but the sender could not be blocked (identity not known yet).";
  return "Failed to deny and block.";
}

bool RequestGuards::enter(const std::string& id) {
  // insert() tests and takes the id in one step, so a second decision on the same message is
  // turned away. On false the caller must not call leave(), or it would free the id held by the
  // first.
  if (!busy_.insert(id).second) return false;
  if (changed_) changed_();
  return true;
}

void RequestGuards::leave(const std::string& id) {
  // Leaves wire_ alone; an id there is removed only by wireOff(). As in the other methods, the set
  // changes before the callback, so a redraw sees the new state.
  busy_.erase(id);
  if (changed_) changed_();
}

void RequestGuards::wireOn(const std::string& id) {
  wire_.insert(id);
  if (changed_) changed_();
}

void RequestGuards::wireOff(const std::string& id) {
  wire_.erase(id);
  if (changed_) changed_();
}

} // namespace quarn::people
