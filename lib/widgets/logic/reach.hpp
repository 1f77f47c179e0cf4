#pragma once
// How far away a peer is on the mesh, said the same way everywhere: reached
// directly, through some relays, or not reachable yet. Pure functions of the
// back end's hop count and path flag.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/models/conversation.hpp"
#include "lib/models/peer.hpp"
#include "lib/theme/logic/tokens.hpp"

namespace quarn {

enum class ReachLevel { direct, relay, finding };

class Reach {
public:
  // No path: finding. No hop count or fewer than 2 hops: direct (1 hop is a
  // neighbour in range). Otherwise relay through hops - 1 relays.
  static Reach from(bool hasPath, std::optional<std::int64_t> hops);
  // The peer's hop count and path flag, each falling back to the
  // conversation's; no path at all without either.
  static Reach ofPeer(const Peer* peer, const Conversation* conversation);

  ReachLevel level() const { return level_; }
  std::int64_t relays() const { return relays_; }

  // "Direct", "1 relay", "n relays", "Finding…".
  std::string label() const;
  // The longer line of a person's detail.
  std::string linkLine() const;
  // linkLine with the peer's recent liveness taken into account.
  std::string linkLineFor(PeerLink link) const;

  friend bool operator==(const Reach&, const Reach&) = default;

private:
  constexpr Reach(ReachLevel level, std::int64_t relays) : level_(level), relays_(relays) {}
  ReachLevel level_;
  std::int64_t relays_;
};

// What the reach meter draws: a sync icon, or four bars of which the first
// `filled` are opaque (the rest at opacity 0.28).
struct ReachMeterLook {
  bool syncIcon = false;
  Color color;
  int filled = 0;
  friend bool operator==(const ReachMeterLook&, const ReachMeterLook&) = default;
};
ReachMeterLook reachMeterLook(const QuarnTokens& t, const Reach& reach, std::optional<PeerLink> link);

// The ring avatar's colours.
struct ReachRingColors {
  Color fill;
  Color initials;
  Color ring;
  friend bool operator==(const ReachRingColors&, const ReachRingColors&) = default;
};
ReachRingColors reachRingColors(const QuarnTokens& t, ReachLevel level);

} // namespace quarn
