/*
 * Reads a peer from JSON and works out how reachable it is and what to call it. fromJson settles
 * heardLive before presence, because it overrides the reported value. From those fields
 * liveSighting() gives the last time the peer was heard, linkAt() weighs that against presence,
 * path and the two time windows, and isOnline, isIdle and isActive only test linkAt()'s answer.
 * The link depends on the time passed in, so it is computed on each call and not stored.
 */
#include "lib/models/peer.hpp"

#include <algorithm>

#include "lib/models/model_support.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using namespace model_support;

std::string_view toString(PeerPresence presence) {
  switch (presence) {
  case PeerPresence::idle: return "PeerPresence.idle";
  case PeerPresence::active: return "PeerPresence.active";
  case PeerPresence::offline: break;
  }
  return "PeerPresence.offline";
}

std::string_view toString(PeerLink link) {
  switch (link) {
  case PeerLink::quiet: return "PeerLink.quiet";
  case PeerLink::idle: return "PeerLink.idle";
  case PeerLink::online: return "PeerLink.online";
  case PeerLink::noRoute: break;
  }
  return "PeerLink.noRoute";
}

// Clamped before the cast, since a narrowing cast alone would wrap: 256 would become 0 (offline)
// instead of 2 (active). A negative value such as -3 gives 0.
PeerPresence peerPresenceFromWire(std::int64_t value) {
  return static_cast<PeerPresence>(std::clamp<std::int64_t>(value, 0, 2));
}

namespace {

// The text elements of a list, in order; anything but a list gives none.
std::vector<std::string> textElements(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json& v = valueOrNull(obj, key);
  if (!v.is_array()) return out;
  for (const Json& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Softer than json::optText, which throws on a wrong type: a number under the key reads as nothing
// here.
std::optional<std::string> textOrNothing(const Json& obj, std::string_view key) {
  const Json& v = valueOrNull(obj, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::string> nonEmpty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

} // namespace

Peer Peer::fromJson(const Json& map, DateTime now) {
  requireObject(map, "peer");
  Peer p;
  p.destinationHash = lowerCase(json::text(map, "destination_hash"));
  p.displayName = boundRemoteName(textOrNothing(map, "display_name").value_or(""));
  p.lastSeen = parseWireTimestamp(valueOrNull(map, "last_seen"), now);

  // Read before presence: a peer never heard live is offline whatever the
  // back end says about it.
  p.manuallyAdded = trueOrOne(map, "manually_added");
  // A present key decides alone: null or an unreadable time means not heard live, even for a peer
  // not added by hand. Only when the key is absent does manuallyAdded decide.
  if (hasKey(map, "last_live_seen")) {
    const Json& v = valueOrNull(map, "last_live_seen");
    if (!v.is_null()) p.lastLiveSeen = parseIso8601(wireTimestampText(v));
    p.heardLive = p.lastLiveSeen.has_value();
  } else {
    p.heardLive = !p.manuallyAdded;
  }

  if (hasKey(map, "presence")) {
    p.presence = peerPresenceFromWire(json::integer(map, "presence", 0));
  } else {
    // The plain flag cannot tell idle from active, so true gives the lower of the two.
    p.presence = json::boolean(map, "is_online", false) ? PeerPresence::idle : PeerPresence::offline;
  }
  if (!p.heardLive) p.presence = PeerPresence::offline;

  p.viaInterface = json::optText(map, "via_interface");
  p.viaInterfaceType = json::optText(map, "via_interface_type");
  p.hops = json::optInt(map, "hops");
  p.hasPath = json::boolean(map, "has_path", false);
  p.isTransport = json::boolean(map, "is_transport", false);
  p.observedViaOrgHash = nonEmpty(json::optText(map, "observed_via_org_hash"));
  p.protoVersion = json::optInt(map, "quarn_proto_version");
  // Only the back end's own verification (the number 1) counts; a boolean
  // from elsewhere must not make a peer look verified.
  p.vendorVerified = json::equalsOne(map, "vendor_verified");
  p.gpsShareMode = gpsShareModeFromWire(json::text(map, "gps_share_mode", "off"));
  if (auto local = nonEmpty(textOrNothing(map, "local_name"))) p.localName = boundRemoteName(*local);
  p.isContact = trueOrOne(map, "is_contact");
  p.contactSources = textElements(map, "contact_sources");

  // A list wins over the single "network_hash", even an empty list. Duplicates go and first-seen
  // order stays: a, b, a gives a, b.
  if (valueOrNull(map, "network_hashes").is_array()) {
    for (auto& h : textElements(map, "network_hashes"))
      if (std::find(p.networkHashes.begin(), p.networkHashes.end(), h) == p.networkHashes.end())
        p.networkHashes.push_back(std::move(h));
  } else if (auto single = textOrNothing(map, "network_hash")) {
    p.networkHashes.push_back(std::move(*single));
  }
  p.contactHidden = trueOrOne(map, "contact_hidden");
  return p;
}

Peer Peer::copyWith(const Changes& changes) const {
  Peer p = *this;
  if (changes.presence) p.presence = *changes.presence;
  if (changes.lastLiveSeen) p.lastLiveSeen = *changes.lastLiveSeen;
  if (changes.vendorVerified) p.vendorVerified = *changes.vendorVerified;
  if (changes.gpsShareMode) p.gpsShareMode = *changes.gpsShareMode;
  return p;
}

Peer Peer::withLocalName(std::optional<std::string> name) const {
  Peer p = *this;
  // Kept untrimmed; label() trims it and passes over a blank one.
  p.localName = std::move(name);
  return p;
}

Peer Peer::withObservedViaOrgHash(std::optional<std::string> hash) const {
  Peer p = *this;
  p.observedViaOrgHash = std::move(hash);
  return p;
}

std::optional<DateTime> Peer::liveSighting() const {
  if (!heardLive || manuallyAdded) return std::nullopt;
  return lastLiveSeen ? *lastLiveSeen : lastSeen;
}

// Age here is time minus the sighting; a peer without a sighting has no age and is at best quiet.
// With a path, an active peer heard 600 s ago is online and one heard 900 s ago is quiet. An
// offline peer with a path is quiet up to and including 1440 s, then noRoute despite the path.
PeerLink Peer::linkAt(DateTime time) const {
  const auto sighting = liveSighting();
  if (presence == PeerPresence::offline && sighting && time - *sighting > kPeerRouteWindow) return PeerLink::noRoute;
  if (!hasPath) return PeerLink::noRoute;
  if (!sighting || time - *sighting > kPeerLiveWindow) return PeerLink::quiet;
  switch (presence) {
  case PeerPresence::active: return PeerLink::online;
  case PeerPresence::idle: return PeerLink::idle;
  case PeerPresence::offline: break;
  }
  return PeerLink::quiet;
}

PeerLink Peer::link(const Clock& clock) const { return linkAt(DateTime::now(clock)); }

bool Peer::isOnline(DateTime now) const {
  const PeerLink l = linkAt(now);
  return l == PeerLink::online || l == PeerLink::idle;
}

bool Peer::isIdle(DateTime now) const { return linkAt(now) == PeerLink::idle; }

// PeerPresence::active corresponds to PeerLink::online, hence the different words.
bool Peer::isActive(DateTime now) const { return linkAt(now) == PeerLink::online; }

bool Peer::isNetworkContact() const {
  return std::find(contactSources.begin(), contactSources.end(), "network") != contactSources.end();
}

std::string Peer::label() const {
  // The user's own name skips the usablePeerName check that announced names must pass.
  if (localName) {
    std::string trimmed = trimWhiteSpace(*localName);
    if (!trimmed.empty()) return trimmed;
  }
  if (auto name = usablePeerName(std::string_view(displayName), destinationHash)) return *name;
  return fallbackPeerName(destinationHash);
}

// Peers that differ only in an omitted field, such as vendorVerified or protoVersion, share a hash
// and are told apart by ==. A field added here must also take part in ==, or equal peers could
// hash differently.
std::size_t Peer::hash() const {
  std::size_t h = 0;
  hashCombine(h, hashOf(destinationHash));
  hashCombine(h, hashOf(displayName));
  hashCombine(h, hashOf(lastSeen));
  hashCombine(h, static_cast<std::size_t>(presence));
  hashCombine(h, hashOf(hops));
  hashCombine(h, hashOf(hasPath));
  hashCombine(h, static_cast<std::size_t>(gpsShareMode));
  hashCombine(h, hashOf(localName));
  hashCombine(h, hashOf(isContact));
  hashCombine(h, hashOf(contactHidden));
  hashCombine(h, hashOf(lastLiveSeen));
  for (const auto& s : contactSources) hashCombine(h, hashOf(s));
  for (const auto& s : networkHashes) hashCombine(h, hashOf(s));
  return h;
}

} // namespace quarn
