/*
 * Prepares the texts of the message details: sender, time, status, round-trip time and one line
 * for each group member. memberStatusLines brings the helpers together, taking the look from
 * perMemberStatusVisual, softening its capitals with sentenceCase and formatting times with
 * secondsText.
 */
#include "lib/screens/conversations/logic/message_detail.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <glib.h>

namespace quarn {

std::string detailSenderName(const Message& message, const std::string& ownName, const PeerNameFn& nameOf) {
  if (message.direction == "sent") return ownName.empty() ? "You" : ownName;
  // Without a lookup function the peer's hash stands in for the name.
  return nameOf ? nameOf(message.peerHash) : message.peerHash;
}

std::string formatHms(DateTime time) {
  const CivilTime c = time.toLocal().civil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return buf;
}

namespace {
std::string upper(const std::string& s) {
  // GLib returns a newly allocated string, so it is copied and then released with g_free, which
  // accepts null.
  gchar* up = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = up ? up : s;
  g_free(up);
  return out;
}
std::string lower(const std::string& s) {
  gchar* down = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = down ? down : s;
  g_free(down);
  return out;
}
} // namespace

std::string detailStatusLine(const std::string& status) { return "STATUS: " + upper(status); }

std::string secondsText(double seconds) {
  char buf[64];
  if (!std::isfinite(seconds)) return "\u2014s";
  // to_chars never looks at the locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 2);
  // A finite number too long for the buffer gets the same dash as infinity or NaN.
  if (ec != std::errc()) return "\u2014s";
  // to_chars writes no terminating zero, so the end pointer sets the length: 1.234 becomes
  // "1.23s".
  return std::string(buf, end) + "s";
}

std::optional<std::string> detailRttLine(std::optional<double> rtt) {
  if (!rtt) return std::nullopt;
  return "RTT: " + secondsText(*rtt);
}

std::string sentenceCase(const std::string& text) {
  if (text.empty()) return text;
  // Steps over one whole UTF-8 character, so a multi-byte first letter is not split. "DELIVERED"
  // becomes "Delivered"; a text of one character is returned as it is.
  const gchar* second = g_utf8_next_char(text.c_str());
  const auto head = static_cast<std::size_t>(second - text.c_str());
  if (head >= text.size()) return text;
  return text.substr(0, head) + lower(text.substr(head));
}

MemberStatusVisual perMemberStatusVisual(const std::string& status) {
  if (status == "delivered") return {&QuarnTokens::ok, "check_circle", "DELIVERED"};
  if (status == "propagated") return {&QuarnTokens::warn, "cloud_done", "PROPAGATED"};
  if (status == "failed") return {&QuarnTokens::danger, "error", upper(status)};
  if (status == "sending" || status == "queued" || status == "retrying") {
    return {&QuarnTokens::inkFaint, "schedule", upper(status)};
  }
  if (status == "unreachable") return {&QuarnTokens::warn, "person_off_outlined", "UNREACHABLE"};
  // A status not known here still shows its own text in capitals, under a neutral icon.
  return {&QuarnTokens::inkFaint, "help_outline", upper(status)};
}

// Lines follow the order of statuses, and a null map gives none. A round-trip time without a
// matching status is not shown.
std::vector<MemberStatusLine> memberStatusLines(const InsertionOrderedMap<std::string>* statuses,
                                                const InsertionOrderedMap<std::optional<double>>* rtts,
                                                const PeerNameFn& nameOf) {
  std::vector<MemberStatusLine> out;
  if (!statuses) return out;
  for (const auto& [hash, status] : *statuses) {
    MemberStatusLine line;
    line.memberHash = hash;
    line.name = nameOf ? nameOf(hash) : hash;
    line.visual = perMemberStatusVisual(status);
    line.label = sentenceCase(line.visual.label);
    if (rtts) {
      // Two things can be absent: the member's entry, which leaves a null pointer, and the time
      // inside it. Either way line.rtt is left unset.
      if (const std::optional<double>* rtt = rtts->find(hash); rtt && *rtt) line.rtt = secondsText(**rtt);
    }
    out.push_back(std::move(line));
  }
  return out;
}

} // namespace quarn
