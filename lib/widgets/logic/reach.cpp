/*
 * Reduces a path flag and hop count to a Reach, and turns that into texts, meter bars and ring
 * colours. Both factories end in `from`, so its rules hold for every Reach they build. The peer's
 * liveness is not part of a Reach; it is passed separately to linkLineFor and reachMeterLook,
 * which let it override the distance.
 */
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

Reach Reach::from(bool hasPath, std::optional<std::int64_t> hops) {
  // The path flag outranks the hop count: without a path, known hops are ignored.
  if (!hasPath) return Reach(ReachLevel::finding, 0);
  if (!hops || *hops < 2) return Reach(ReachLevel::direct, 0);
  // The last hop is the peer itself, so 3 hops mean 2 relays; at least 1 results here.
  return Reach(ReachLevel::relay, *hops - 1);
}

Reach Reach::ofPeer(const Peer* peer, const Conversation* conversation) {
  std::optional<std::int64_t> hops;
  // The hop count falls back to the conversation when the peer has none, but the path flag does so
  // only when there is no peer. A peer without a path thus reads as finding even if the
  // conversation has one.
  if (peer && peer->hops) {
    hops = peer->hops;
  } else if (conversation) {
    hops = conversation->hops;
  }
  // A peer record always carries its path flag (absent reads as false).
  const bool hasPath = peer ? peer->hasPath : conversation ? conversation->hasPath : false;
  return from(hasPath, hops);
}

std::string Reach::label() const {
  switch (level_) {
  case ReachLevel::direct: return "Direct";
  case ReachLevel::relay: return relays_ <= 1 ? "1 relay" : std::to_string(relays_) + " relays";
  case ReachLevel::finding: return "Finding…";
  }
  return "Finding…";
}

std::string Reach::linkLine() const {
  switch (level_) {
  case ReachLevel::direct: return "Connected directly · strong link";
  case ReachLevel::relay:
    return relays_ <= 1 ? "Through 1 relay · a short delay" : "Through " + std::to_string(relays_) + " relays";
  case ReachLevel::finding: return "Finding a route…";
  }
  return "Finding a route…";
}

std::string Reach::linkLineFor(PeerLink link) const {
  switch (link) {
  case PeerLink::noRoute: return "Finding a route…";
  // Uses the short label, so a direct peer reads "Direct · not heard recently".
  case PeerLink::quiet: return label() + " · not heard recently";
  case PeerLink::idle:
  case PeerLink::online: return linkLine();
  }
  return linkLine();
}

ReachMeterLook reachMeterLook(const QuarnTokens& t, const Reach& reach, std::optional<PeerLink> link) {
  if (reach.level() == ReachLevel::finding || link == PeerLink::noRoute) {
    return ReachMeterLook{.syncIcon = true, .color = t.inkFaint, .filled = 0};
  }
  // Tested before the level, so a quiet peer shows one warning bar even when it is direct. An
  // empty `link` equals neither value and leaves the choice to the level.
  if (link == PeerLink::quiet) return ReachMeterLook{.syncIcon = false, .color = t.warn, .filled = 1};
  if (reach.level() == ReachLevel::direct) return ReachMeterLook{.syncIcon = false, .color = t.ok, .filled = 4};
  return ReachMeterLook{.syncIcon = false, .color = t.warn, .filled = 2};
}

ReachRingColors reachRingColors(const QuarnTokens& t, ReachLevel level) {
  switch (level) {
  case ReachLevel::direct: return {t.accentSoft, t.accent, t.ok};
  case ReachLevel::relay: return {t.accentSoft, t.accent, t.warn};
  case ReachLevel::finding: return {t.surfaceAlt, t.inkFaint, t.borderStrong};
  }
  return {t.surfaceAlt, t.inkFaint, t.borderStrong};
}

} // namespace quarn
