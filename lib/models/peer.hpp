#pragma once
// One contact as the back end reports it, and the reachability derived from
// it. Peers are immutable values: a change is a new Peer (copyWith and the
// with... methods) that replaces the old one wherever it is held, which is
// why they are usually shared as PeerPtr.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/models/gps_share_mode.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class Clock;

// The presence the back end reports (wire values 0, 1, 2).
enum class PeerPresence : std::uint8_t { offline = 0, idle = 1, active = 2 };

// The derived reachability. Lists that sort by link put the higher value first.
enum class PeerLink : std::uint8_t { noRoute = 0, quiet = 1, idle = 2, online = 3 };

// "PeerPresence.<name>" / "PeerLink.<name>".
std::string_view toString(PeerPresence presence);
std::string_view toString(PeerLink link);

// A wire presence clamped to 0..2.
PeerPresence peerPresenceFromWire(std::int64_t value);

// A sighting this recent still counts as live...
inline constexpr std::chrono::seconds kPeerLiveWindow{720};
// ...and an offline peer keeps its route this long after it.
inline constexpr std::chrono::seconds kPeerRouteWindow{2 * 720};

struct Peer {
  std::string destinationHash; // always lower case
  std::string displayName;     // as announced; "" when none
  DateTime lastSeen;           // local time
  PeerPresence presence = PeerPresence::offline;
  std::optional<std::string> viaInterface;
  std::optional<std::string> viaInterfaceType;
  std::optional<std::int64_t> hops;
  bool hasPath = false;
  bool isTransport = false;
  std::optional<std::string> observedViaOrgHash; // never "" when read
  std::optional<std::int64_t> protoVersion;
  bool vendorVerified = false;
  GpsShareMode gpsShareMode = GpsShareMode::off;
  bool manuallyAdded = false;
  std::optional<std::string> localName; // the user's own name for the peer; never "" when read
  bool isContact = false;
  std::vector<std::string> contactSources;
  std::vector<std::string> networkHashes; // no duplicates when read
  bool contactHidden = false;
  std::optional<DateTime> lastLiveSeen; // kept in the zone kind it was written in
  // Whether the peer was ever heard on the air (rather than only added by
  // hand). A peer not heard live always reads as offline.
  bool heardLive = false;

  // Reads one element of "peers" (or an event's "peer"). Throws JsonTypeError
  // when a typed key holds the wrong type; never returns a partial Peer.
  // Unreadable times do not fail: "last_seen" falls back to `now`,
  // "last_live_seen" to nothing.
  static Peer fromJson(const Json& map, DateTime now);

  // Fields copyWith can replace; an empty optional keeps the old value.
  struct Changes {
    std::optional<PeerPresence> presence = std::nullopt;
    std::optional<DateTime> lastLiveSeen = std::nullopt;
    std::optional<bool> vendorVerified = std::nullopt;
    std::optional<GpsShareMode> gpsShareMode = std::nullopt;
  };
  Peer copyWith(const Changes& changes) const;
  // Replaces the local name as given; nothing clears it.
  Peer withLocalName(std::optional<std::string> name) const;
  Peer withObservedViaOrgHash(std::optional<std::string> hash) const;

  // The last time the peer was heard live: nothing for a peer added by hand
  // or never heard; else lastLiveSeen, or lastSeen when that is missing.
  std::optional<DateTime> liveSighting() const;

  PeerLink linkAt(DateTime time) const;
  PeerLink link(const Clock& clock) const;
  bool isOnline(DateTime now) const; // online or idle
  bool isIdle(DateTime now) const;
  bool isActive(DateTime now) const; // online

  bool isNetworkContact() const; // contactSources holds "network"

  // The trimmed local name, else the usable announced name, else the
  // fallback "Quarn user · abcdef".
  std::string label() const;

  // Every field equal (times: same instant and zone kind; lists element by
  // element). The store compares refetched lists with this.
  friend bool operator==(const Peer&, const Peer&) = default;
  // Hashes a subset of the fields, consistent with ==.
  std::size_t hash() const;
};

using PeerPtr = std::shared_ptr<const Peer>;

} // namespace quarn

template <>
struct std::hash<quarn::Peer> {
  std::size_t operator()(const quarn::Peer& p) const { return p.hash(); }
};
