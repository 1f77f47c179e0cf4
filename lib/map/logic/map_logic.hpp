#pragma once
// The map screen's decisions, without a display: which positions are shown
// and how fresh they look, the banner and counts of the geographic layer,
// the star layout and edge styles of the mesh layer, the own-device card's
// placement, and the ticker that polls only while the tab is on screen.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/map/logic/camera.hpp"
#include "lib/models/gps_position.hpp"
#include "lib/models/peer.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn::map {

// ---------------------------------------------------------------- positions

enum class Freshness { fresh, ageing, stale };
Freshness freshnessFor(std::int64_t ageSecs);
// "12s ago", "5m ago", "3h ago" (rounded down).
std::string ageText(std::int64_t ageSecs);

inline constexpr std::int64_t kMaxShownPositionAge = 600;

struct ShownPosition {
  PeerPtr peer;
  GpsPosition position;
  std::int64_t ageSecs = 0;
};

// Positions at most 600 s old whose peer exists, is a contact and is not
// hidden; `peerByHash` looks up without regard to case.
std::vector<ShownPosition> shownPositions(const std::map<std::string, GpsPosition>& positions,
                                          const std::function<PeerPtr(const std::string&)>& peerByHash, DateTime now);

struct ReachCounts {
  int direct = 0;
  int relay = 0;
};
ReachCounts reachCounts(const std::vector<PeerPtr>& peers);

struct GeoBannerInputs {
  bool basemapFailed = false;
  bool locationOff = false;
  bool fixNoticeHeld = true;
  bool hasOwnPosition = false;
  std::size_t shownPositions = 0;
  std::size_t allPositions = 0;
};
std::optional<std::string> geoBannerText(const GeoBannerInputs& in);
// The banner reacts to a tap only to ask for the location grant.
bool geoBannerTappable(const GeoBannerInputs& in);

// "3 positions · 2 direct · 1 relay".
struct CountsText {
  std::string before; // "3 positions · "
  std::string direct; // "2 direct" (drawn in the success colour)
  std::string after;  // " · 1 relay"
};
CountsText countsText(std::size_t positions, ReachCounts counts);

// A connection line from the own position to a peer's.
struct GeoLineStyle {
  enum class Tone { ok, warn, faint } tone = Tone::faint;
  bool dashed = false;
  double width = 2.5;
};
GeoLineStyle geoLineStyle(const Peer& peer, PeerLink link);

// The detail limit: the basemap's deepest zoom, 7 until it has opened.
inline int detailLimit(std::optional<int> basemapMaxZoom) { return basemapMaxZoom.value_or(7); }
// The initial zoom with a page location: the smaller of 13 and limit + 3.
inline double pageLocationZoom(int limit) { return std::min(13, limit + 3); }
inline bool showZoomNotice(double zoom, int limit) { return zoom > limit + 4; }

// How the camera last moved: by the person's zoom or pan, or placed by the
// app (on opening, "Show my position", a fit to the positions).
enum class CameraMove { zoomIn, zoomOut, pan, placed };
CameraMove cameraMoveBetween(double fromZoom, double toZoom, bool byPerson);
// Whether the note that zooming further adds no map detail shows after a
// move. It answers a zoom-in that goes past the data: shown when one takes
// the camera beyond the limit, kept while the person pans there, gone on a
// zoom out or when the app places the camera, however deep.
bool zoomNoticeAfter(bool shown, CameraMove move, double zoom, int limit);

// ---------------------------------------------------------------- mesh

struct MeshNode {
  std::string id; // "self" or the peer's destination hash
  std::string initials;
  std::string name;
  bool isSelf = false;
  bool direct = false;
  bool quiet = false;
  bool transport = false;
  bool reachable = true;
  ScreenPoint center;
};

// The own node at the centre, then the peers on one ring of radius
// 0.32 · min(w, h): one straight above, two at −60° and 120°, more evenly
// from −90° clockwise. Empty when the canvas has no area.
struct MeshPeerInput {
  PeerPtr peer;
  std::string name;
  PeerLink link = PeerLink::noRoute;
};
std::vector<MeshNode> meshLayout(double w, double h, const std::string& ownName, bool ownTransport,
                                 const std::vector<MeshPeerInput>& peers);

struct MeshEdgeStyle {
  enum class Tone { ok, warn, borderStrong } tone = Tone::ok;
  double width = 2.7;
  std::optional<std::pair<double, double>> dash; // on, off
  double opacity = 0.85;
  bool relayBadge = false;
};
MeshEdgeStyle meshEdgeStyle(const MeshNode& peer);

struct MeshNodeLook {
  double fade = 1;
  double radius = 23;
  enum class Ring { ok, warn, borderStrong } ring = Ring::ok;
};
MeshNodeLook meshNodeLook(const MeshNode& peer);

// Where the 220-wide own-device card stands for an own centre (x, y) in a
// w × h canvas: centred above, flipped below when there is no room.
ScreenPoint ownCardOrigin(double x, double y, double w, double h);

// Keyboard travel between the nodes: the node an arrow key moves to from
// node `from` is the nearest one lying within about 60° of the arrow's
// direction, nearer to its line counting more; `from` when there is none.
enum class MeshArrow { left, right, up, down };
std::size_t meshNodeTowards(const std::vector<MeshNode>& nodes, std::size_t from, MeshArrow arrow);

// Dash stretches along a line of `length` from its start: (from, to) pairs.
std::vector<std::pair<double, double>> dashStretches(double length, double on, double off);

// ---------------------------------------------------------------- ticker

// A periodic action that runs only while a tab is on screen. The first
// start only starts the timer; every later return to the screen also runs
// `onResume` at once.
class VisibleTicker {
public:
  VisibleTicker(std::int64_t periodMs, std::function<void()> onTick, std::function<void()> onResume, Clock& clock);
  ~VisibleTicker();
  VisibleTicker(const VisibleTicker&) = delete;
  VisibleTicker& operator=(const VisibleTicker&) = delete;

  // Follows the notifier (another one replaces it; the same one changes
  // nothing) and brings the timer in line at once.
  void attach(ValueNotifier<bool>* visible);
  void dispose();
  bool running() const { return timer_.active(); }

private:
  void sync();

  std::int64_t periodMs_;
  std::function<void()> onTick_;
  std::function<void()> onResume_;
  Clock& clock_;
  ValueNotifier<bool>* visible_ = nullptr;
  Subscription subscription_;
  Timer timer_;
  bool startedBefore_ = false;
};

} // namespace quarn::map
