/*
 * Decides what the map and mesh views show, mostly as functions of their arguments alone: which
 * positions appear, what the banner says, how lines and nodes look. The mesh functions build on
 * meshLayout(): its nodes carry the flags that the edge and node styles read and the centres that
 * meshNodeTowards() searches. VisibleTicker is the part that keeps state, a timer that runs only
 * while a notifier says the view is visible.
 */
#include "lib/map/logic/map_logic.hpp"

#include <algorithm>
#include <cmath>

#include "lib/widgets/logic/kit_style.hpp"

namespace quarn::map {

// The limits belong to the older class: 60 s is already ageing and 300 s stale.
Freshness freshnessFor(std::int64_t ageSecs) {
  if (ageSecs < 60) return Freshness::fresh;
  if (ageSecs < 300) return Freshness::ageing;
  return Freshness::stale;
}

// Units are rounded down, so 3599 s reads "59m ago". A position stamped ahead of the clock counts
// as 0 s old.
std::string ageText(std::int64_t ageSecs) {
  const std::int64_t s = std::max<std::int64_t>(0, ageSecs);
  if (s < 60) return std::to_string(s) + "s ago";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  return std::to_string(s / 3600) + "h ago";
}

// The result follows the map's hash order, so it is stable between refreshes. A position is
// dropped when it is too old, when its peer is not found, or when the peer is no contact or a
// hidden one.
std::vector<ShownPosition> shownPositions(const std::map<std::string, GpsPosition>& positions,
                                          const std::function<PeerPtr(const std::string&)>& peerByHash, DateTime now) {
  std::vector<ShownPosition> out;
  for (const auto& [hash, position] : positions) {
    const std::int64_t age = position.ageSecs(now);
    if (age > kMaxShownPositionAge) continue;
    PeerPtr peer = peerByHash(hash);
    if (!peer || !peer->isContact || peer->contactHidden) continue;
    out.push_back({std::move(peer), position, age});
  }
  return out;
}

// Peers at other levels are counted in neither field, so the sum can be less than the list's size.
ReachCounts reachCounts(const std::vector<PeerPtr>& peers) {
  ReachCounts c;
  for (const PeerPtr& p : peers) {
    const ReachLevel level = Reach::from(p->hasPath, p->hops).level();
    if (level == ReachLevel::direct) ++c.direct;
    else if (level == ReachLevel::relay) ++c.relay;
  }
  return c;
}

// The first matching line wins, so the order sets the priority. A failed basemap comes before
// everything else, and an own position silences both location lines. With none shown but three
// held, the text speaks of stale positions.
std::optional<std::string> geoBannerText(const GeoBannerInputs& in) {
  if (in.basemapFailed) return "Offline basemap unavailable. Shared positions are still shown.";
  if (in.locationOff && !in.hasOwnPosition) return "Location is off for Quarn — click to turn it on";
  if (!in.fixNoticeHeld && !in.hasOwnPosition) return "No GPS fix yet — showing peer positions only";
  if (in.shownPositions == 0) {
    return in.allPositions == 0 ? "No peer positions yet — peers appear once they share GPS"
                                : "Peer positions have gone stale — waiting for a fresh share";
  }
  return std::nullopt;
}

bool geoBannerTappable(const GeoBannerInputs& in) { return !in.basemapFailed && in.locationOff; }

CountsText countsText(std::size_t positions, ReachCounts counts) {
  return {std::to_string(positions) + " positions · ", std::to_string(counts.direct) + " direct",
          " · " + std::to_string(counts.relay) + " relay"};
}

GeoLineStyle geoLineStyle(const Peer& peer, PeerLink link) {
  GeoLineStyle s;
  s.tone = link == PeerLink::online ? GeoLineStyle::Tone::ok
           : link == PeerLink::idle ? GeoLineStyle::Tone::warn
                                    : GeoLineStyle::Tone::faint;
  const std::string via = peer.viaInterfaceType.value_or("");
  const bool radio = via.find("RNode") != std::string::npos || via.find("rnode") != std::string::npos ||
                     via.find("LoRa") != std::string::npos;
  // A radio link is dashed even while online; another link only when it is neither online nor
  // idle.
  s.dashed = radio || (link != PeerLink::online && link != PeerLink::idle);
  // An unknown hop count is taken as 0 and gets the wide line; two hops or more get the thin one.
  s.width = peer.hops.value_or(0) > 1 ? 1.5 : 2.5;
  return s;
}

// The own node comes first, in the centre, and peers[i] becomes node i + 1 on a circle around it.
// A view without a size yields no nodes.
std::vector<MeshNode> meshLayout(double w, double h, const std::string& ownName, bool ownTransport,
                                 const std::vector<MeshPeerInput>& peers) {
  std::vector<MeshNode> nodes;
  if (w <= 0 || h <= 0) return nodes;
  const ScreenPoint c{w / 2, h / 2};
  const double r = 0.32 * std::min(w, h);
  nodes.push_back({"self", "YOU", ownName.empty() ? "You" : ownName, true, true, false, ownTransport, true, c});
  const std::size_t n = peers.size();
  for (std::size_t i = 0; i < n; ++i) {
    const MeshPeerInput& in = peers[i];
    double deg;
    // Screen y grows downwards, so -90 degrees is the top. Two peers sit opposite each other on a
    // slant; four stand at the top, right, bottom and left, in input order.
    if (n == 1) deg = -90;
    else if (n == 2) deg = i == 0 ? -60 : 120;
    else deg = static_cast<double>(i) * 360.0 / static_cast<double>(n) - 90;
    const double th = deg * M_PI / 180;
    const ReachLevel level = Reach::from(in.peer->hasPath, in.peer->hops).level();
    // A peer still being found keeps its place in the circle but is marked unreachable, which the
    // edge and node styles test.
    nodes.push_back({in.peer->destinationHash, initialsFor(in.name), in.name, false, level == ReachLevel::direct,
                     in.link != PeerLink::online && in.link != PeerLink::idle, in.peer->isTransport,
                     level != ReachLevel::finding, {c.x + r * std::cos(th), c.y + r * std::sin(th)}});
  }
  return nodes;
}

// Reachability is tested first: an unreachable peer is not direct either and would otherwise get
// the relay style.
MeshEdgeStyle meshEdgeStyle(const MeshNode& peer) {
  if (!peer.reachable) return {MeshEdgeStyle::Tone::borderStrong, 1.5, std::pair{4.0, 4.0}, 0.55, false};
  const double opacity = peer.quiet ? 0.45 : 0.85;
  if (!peer.direct) return {MeshEdgeStyle::Tone::warn, 2.0, std::pair{6.0, 4.0}, opacity, true};
  return {MeshEdgeStyle::Tone::ok, 2.7, std::nullopt, opacity, false};
}

MeshNodeLook meshNodeLook(const MeshNode& peer) {
  MeshNodeLook look;
  look.fade = (peer.quiet || !peer.reachable) ? 0.55 : 1;
  // Quiet is tested first, so a quiet direct peer gets 21 and not 23.
  look.radius = peer.quiet ? 21 : (peer.direct && peer.reachable) ? 23 : 22;
  look.ring = !peer.reachable ? MeshNodeLook::Ring::borderStrong
              : peer.direct   ? MeshNodeLook::Ring::ok
                              : MeshNodeLook::Ring::warn;
  return look;
}

// Puts the card above the point, or below it when the top would be cut off, then pulls it up from
// the bottom edge. For (50, 100) in a view of 400 by 600, left is raised from -60 to 8 and top
// goes from -110 to 140.
ScreenPoint ownCardOrigin(double x, double y, double w, double h) {
  // The inner max keeps clamp's upper bound from falling below its lower one in a narrow view.
  const double left = std::clamp(x - 110, 8.0, std::max(8.0, w - 228));
  double top = y - 210;
  if (top < 8) top = y + 40;
  if (top + 170 > h - 8) top = h - 178;
  return {left, top};
}

// Picks the node with the lowest score, the distance along the arrow plus twice the distance
// across it, and returns `from` when none lies that way. For the right arrow, a node at (100, 0)
// from the start scores 100 and beats one at (60, 30), which scores 120.
std::size_t meshNodeTowards(const std::vector<MeshNode>& nodes, std::size_t from, MeshArrow arrow) {
  if (from >= nodes.size()) return from;
  const double ax = arrow == MeshArrow::right ? 1 : arrow == MeshArrow::left ? -1 : 0;
  const double ay = arrow == MeshArrow::down ? 1 : arrow == MeshArrow::up ? -1 : 0;
  std::size_t best = from;
  double bestScore = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i == from) continue;
    const double dx = nodes[i].center.x - nodes[from].center.x, dy = nodes[i].center.y - nodes[from].center.y;
    const double along = dx * ax + dy * ay;
    const double across = std::abs(dx * ay - dy * ax);
    // Leaves out nodes behind the start or more than about 60 degrees off the arrow's direction.
    if (along <= 0 || across > 1.75 * along) continue;
    const double score = along + 2 * across;
    // `best == from` means that nothing has been found yet; on a tie the earlier node stays.
    if (best == from || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

std::vector<std::pair<double, double>> dashStretches(double length, double on, double off) {
  std::vector<std::pair<double, double>> out;
  if (length <= 0 || on <= 0) return out;
  // The last dash is cut at the end: length 10 with 4 on and 4 off gives 0 to 4 and 8 to 10.
  for (double at = 0; at < length; at += on + off) out.emplace_back(at, std::min(length, at + on));
  return out;
}

// ---------------------------------------------------------------- ticker

VisibleTicker::VisibleTicker(std::int64_t periodMs, std::function<void()> onTick, std::function<void()> onResume,
                             Clock& clock)
    : periodMs_(periodMs), onTick_(std::move(onTick)), onResume_(std::move(onResume)), clock_(clock) {}

VisibleTicker::~VisibleTicker() { dispose(); }

// Attaching the same notifier again adds no second listener. sync() runs in either case, so a view
// that is already visible starts ticking without waiting for a change, and a null notifier stops
// the timer.
void VisibleTicker::attach(ValueNotifier<bool>* visible) {
  if (visible != visible_) {
    visible_ = visible;
    subscription_ = visible_ ? visible_->addListener([this] { sync(); }) : Subscription();
  }
  sync();
}

// The listener and the timer's callback both hold `this`, so both have to go before the object
// does.
void VisibleTicker::dispose() {
  subscription_ = Subscription();
  visible_ = nullptr;
  timer_.cancel();
}

void VisibleTicker::sync() {
  const bool visible = visible_ && visible_->value();
  if (!visible) {
    timer_.cancel();
    return;
  }
  // A running timer is left alone, so a repeated "visible" does not restart its period.
  if (timer_.active()) return;
  timer_ = Timer::periodic(periodMs_, [this] { onTick_(); }, clock_);
  // Only the second and later starts count as a resume; the first one just sets the flag.
  // onResume_ may be empty, but onTick_ is called unchecked and must be set.
  if (startedBefore_ && onResume_) onResume_();
  startedBefore_ = true;
}

// ---------------------------------------------------------------- zoom notice

CameraMove cameraMoveBetween(double fromZoom, double toZoom, bool byPerson) {
  // A move by the layer itself is "placed" even when it changes the zoom.
  if (!byPerson) return CameraMove::placed;
  if (toZoom > fromZoom) return CameraMove::zoomIn;
  if (toZoom < fromZoom) return CameraMove::zoomOut;
  return CameraMove::pan;
}

// Only zooming in can bring the notice up. A pan can keep it but not raise it, and zooming out or
// a placed camera clears it whatever the zoom is.
bool zoomNoticeAfter(bool shown, CameraMove move, double zoom, int limit) {
  switch (move) {
  case CameraMove::zoomIn: return showZoomNotice(zoom, limit);
  case CameraMove::pan: return shown && showZoomNotice(zoom, limit);
  case CameraMove::zoomOut:
  case CameraMove::placed: break;
  }
  return false;
}

} // namespace quarn::map
