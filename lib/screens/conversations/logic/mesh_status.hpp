#pragma once
// How well the client reaches people, said at the top of the conversation
// list: the counts by how peers are reached, the summary line, which banner
// shows, the explanation of degraded mesh health, the message-requests row
// and the home menu's entries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/models/peer.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"

namespace quarn {

struct MeshStats {
  int direct = 0;
  int relay = 0;
  int reachable = 0;
  friend bool operator==(const MeshStats&, const MeshStats&) = default;
};
// Peers without a path count nowhere; fewer than 2 hops (or none known) is
// direct, 2 or more through a relay.
MeshStats meshStats(const std::vector<PeerPtr>& peers);

struct ConnectionSummary {
  bool routesAvailable = false; // the dot in the success colour
  std::string text;
};
ConnectionSummary connectionSummary(bool connected, const MeshStats& stats);

enum class StatusBanner { none, degraded, noPaths };
// Degraded health first; the no-paths banner ignores the link.
StatusBanner statusBannerFor(bool meshDegraded, const MeshStats& stats);

// "Finding people" or "You're on the mesh".
std::string meshSheetTitle(const MeshStats& stats);

std::string meshReasonCopy(const std::string& code);
std::string meshFixCopy(const std::string& code);
// The degraded banner's explanation for the reason codes, in their order.
std::string meshDegradedMessage(const std::vector<std::string>& reasons);

// What the status banner shows: which banner, and for degraded health its
// explanation.
struct StatusBannerLook {
  StatusBanner kind = StatusBanner::none;
  std::string subtitle;
  friend bool operator==(const StatusBannerLook&, const StatusBannerLook&) = default;
};
StatusBannerLook statusBannerLook(bool meshDegraded, const MeshStats& stats, const std::vector<std::string>& reasons);

// What a new look asks of the banner on screen. A back end can send new
// reasons every millisecond: a banner of the same kind keeps its widgets
// and takes the new explanation in place; nothing is touched when what it
// shows is the same.
enum class BannerChange { none, subtitle, rebuild };
BannerChange bannerChange(const std::optional<StatusBannerLook>& shown, const StatusBannerLook& next);

// The message-requests row.
std::string quarantineBadgeLabel(std::optional<bool> strictMode, const std::optional<std::string>& orgsError);
std::string quarantineSubtitle(std::int64_t held);

// "Already announced — you can announce again in 13s".
std::string announceCooldownText(std::chrono::milliseconds remaining);

enum class HomeAction { mesh, requests, announce, share, restart };
struct HomeMenuEntry {
  HomeAction value;
  std::string icon;
  std::string label;
  bool enabled = true;
};
// The five entries with their enabled states of this moment.
std::vector<HomeMenuEntry> homeMenuEntries(bool connected, bool announcing);

} // namespace quarn
