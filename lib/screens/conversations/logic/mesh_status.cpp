/*
 * Turns peer routes, link health and reason codes into the words and choices shown above the
 * conversation list. meshStats does the counting, and the summary, banner and sheet title all test
 * its reachable count, so they agree on when a route exists. The degraded text is built from
 * reason codes in two parts, a cause for each code and one piece of advice, and bannerChange then
 * compares the finished look with the one on screen.
 */
#include "lib/screens/conversations/logic/mesh_status.hpp"

#include <glib.h>

#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

MeshStats meshStats(const std::vector<PeerPtr>& peers) {
  MeshStats s;
  for (const PeerPtr& p : peers) {
    // Null entries are skipped, and a peer still being looked for adds to no count, so reachable
    // is exactly direct plus relay.
    if (!p) continue;
    switch (Reach::from(p->hasPath, p->hops).level()) {
    case ReachLevel::direct:
      ++s.direct;
      break;
    case ReachLevel::relay:
      ++s.relay;
      break;
    case ReachLevel::finding:
      break;
    }
  }
  s.reachable = s.direct + s.relay;
  return s;
}

ConnectionSummary connectionSummary(bool connected, const MeshStats& stats) {
  // A lost service outranks the counts, which may still hold routes from before.
  if (!connected) return {false, "Messaging service unavailable"};
  if (stats.reachable >= 1) return {true, "Contact routes available"};
  return {false, "Looking for contact routes"};
}

StatusBanner statusBannerFor(bool meshDegraded, const MeshStats& stats) {
  if (meshDegraded) return StatusBanner::degraded;
  return stats.reachable >= 1 ? StatusBanner::none : StatusBanner::noPaths;
}

std::string meshSheetTitle(const MeshStats& stats) {
  return stats.reachable < 1 ? "Finding people" : "You're on the mesh";
}

std::string meshReasonCopy(const std::string& code) {
  if (code == "tcp_announce_wedge") return "an internet link stopped responding";
  if (code == "autointerface_stale_bind") return "the local network changed";
  if (code == "tcp_wedge_protection_inactive") return "link recovery is unavailable";
  // An unknown code is shown as its own words: "link_down" becomes "link down".
  std::string out = code;
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

std::string meshFixCopy(const std::string& code) {
  if (code == "tcp_announce_wedge") {
    return "Quarn is reconnecting. If this stays, check your internet connection or turn Wi-Fi off and on.";
  }
  if (code == "autointerface_stale_bind") {
    return "Quarn is reconnecting to Wi-Fi. If this stays, turn Wi-Fi off and on, or close and reopen Quarn.";
  }
  if (code == "tcp_wedge_protection_inactive") return "Close and reopen Quarn. If this keeps appearing, update Quarn.";
  return "If this stays, close and reopen Quarn.";
}

// Joins a cause for each code but gives advice for the first alone, so the order of the codes
// matters. {"tcp_announce_wedge", "link_down"} gives "An internet link stopped responding · link
// down. Quarn is reconnecting." and the rest of that advice.
std::string meshDegradedMessage(const std::vector<std::string>& given) {
  // An empty code names nothing: it is left out rather than read as an
  // empty phrase (a sentence starting with its full stop).
  std::vector<std::string> reasons;
  for (const std::string& code : given) {
    // Codes made up of just spaces and underscores are dropped too, since meshReasonCopy would
    // turn them into blanks.
    if (code.find_first_not_of(" _") != std::string::npos) reasons.push_back(code);
  }
  if (reasons.empty()) {
    return "Some links are unhealthy, so messages may take longer. If this stays, close and reopen Quarn.";
  }
  std::string joined;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i) joined += " \u00B7 ";
    joined += meshReasonCopy(reasons[i]);
  }
  if (!joined.empty()) {
    // Upper-case the first character, which may be more than one byte.
    std::size_t i = 0;
    // nextCodePoint moves i past the character it reads, so substr(i) below is the rest of the
    // text without it.
    const char32_t first = nextCodePoint(joined, i);
    std::string head;
    appendUtf8(head, static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(first))));
    joined = head + joined.substr(i);
  }
  return joined + ". " + meshFixCopy(reasons.front());
}

StatusBannerLook statusBannerLook(bool meshDegraded, const MeshStats& stats, const std::vector<std::string>& reasons) {
  const StatusBanner kind = statusBannerFor(meshDegraded, stats);
  // Reasons are put into words for the degraded banner alone; the other kinds keep an empty
  // subtitle, so two looks of such a kind compare equal.
  return {kind, kind == StatusBanner::degraded ? meshDegradedMessage(reasons) : std::string()};
}

BannerChange bannerChange(const std::optional<StatusBannerLook>& shown, const StatusBannerLook& next) {
  // Equality has to be tested before the kind, or an unchanged banner would be given its subtitle
  // again.
  if (shown && *shown == next) return BannerChange::none;
  if (shown && shown->kind == next.kind) return BannerChange::subtitle;
  return BannerChange::rebuild;
}

std::string quarantineBadgeLabel(std::optional<bool> strictMode, const std::optional<std::string>& orgsError) {
  // An empty strictMode does not equal true, so it falls through and orgsError decides between the
  // plain label and "unknown".
  if (strictMode == true) return "Message requests \u00B7 Strict mode";
  if (!orgsError) return "Message requests";
  return "Message requests \u00B7 Strict mode unknown";
}

std::string quarantineSubtitle(std::int64_t held) {
  if (held < 1) return "Nothing is held right now. Open it to see why, and to let someone new reach you.";
  return std::to_string(held) + " message" + (held == 1 ? "" : "s") + " waiting for your review";
}

std::string announceCooldownText(std::chrono::milliseconds remaining) {
  // Whole seconds plus one, so the text never counts down to 0s: 12,400 ms gives 13 and 300 ms
  // gives 1.
  const std::int64_t seconds = remaining.count() / 1000 + 1;
  return "Already announced \u2014 you can announce again in " + std::to_string(seconds) + "s";
}

std::vector<HomeMenuEntry> homeMenuEntries(bool connected, bool announcing) {
  return {
      {HomeAction::mesh, "cell_tower", "Mesh status", true},
      {HomeAction::requests, "warning_amber", "Message requests", true},
      {HomeAction::announce, "campaign_outlined", "Announce presence", connected && !announcing},
      {HomeAction::share, "ios_share", "Share Quarn ID", true},
      {HomeAction::restart, "restart_alt", "Restart networking", connected},
  };
}

} // namespace quarn
