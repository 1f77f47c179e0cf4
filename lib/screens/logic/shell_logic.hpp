#pragma once
// The application shell's decisions without a display: the layout for a
// width, where a notification tap leads, when a one-time offer may appear,
// which tab is on screen, the connection banner, and the SOS overlay's
// detail lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/models/gps_position.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

inline constexpr int kShellTabCount = 5;
inline constexpr int kShellWideMinWidth = 900;      // the navigation rail from here on
inline constexpr int kShellBottomBarMinWidth = 700; // below: an open conversation takes the full height

struct NavDestination {
  std::string_view label;
  std::string_view icon;
  std::string_view selectedIcon;
};
// Chats, Map, People, Pages, Settings.
const std::array<NavDestination, kShellTabCount>& navDestinations();

// The bottom bar's height for a text scale: 30 scaled, plus 40.
double bottomNavigationHeight(double textScale);

struct ShellLayout {
  bool wide = false;          // navigation rail; otherwise the bottom bar
  bool showBottomBar = false; // only in the narrow layout
  // A back action closes the open conversation instead of leaving.
  bool backClosesThread = false;
};
ShellLayout shellLayout(int width, int tab, bool threadOpen);

// Where a tapped notification leads: "peer:" or "group:" and an identifier.
enum class ChatKind { peer, group };
struct ChatTarget {
  ChatKind kind = ChatKind::peer;
  std::string id;
  bool operator==(const ChatTarget&) const = default;
};
std::optional<ChatTarget> notificationTarget(std::string_view payload);

// The gate of the feature introduction and the update notice.
struct OfferGateInputs {
  bool inTour = false;
  bool connected = false;
  std::optional<bool> setupComplete;
  std::optional<AppLifecycleState> lifecycle; // nothing: no state reported yet
  bool shellIsCurrentPage = false;            // no dialog or page above the shell
};
bool offerGateOpen(const OfferGateInputs& in);

// The application counts as visible unless paused, hidden or detached.
bool appVisibleIn(std::optional<AppLifecycleState> state);
// Per tab: selected and the application visible.
std::array<bool, kShellTabCount> tabVisibility(bool appVisible, int tab);

struct ConnectionBannerContent {
  QuarnBannerTone tone = QuarnBannerTone::warn;
  std::string icon;
  std::string title;
  std::optional<std::string> actionLabel; // "RETRY": connect the link again
  bool operator==(const ConnectionBannerContent&) const = default;
};
ConnectionBannerContent connectionBanner(WsConnectionState state, bool hasAuthenticated);

// The running build number as a whole number; nothing when it is not one.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

// ---------------------------------------------------------------- SOS overlay

// "acquiring…" without an own position; else latitude and longitude with
// four decimals.
std::string sosLocationText(const std::optional<GpsPosition>& position);
// "no confirmation yet", "1 node", "3 nodes".
std::string sosRelayedText(std::size_t reached);
// Whole minutes (at least two digits, not capped) and seconds since the
// start; "00:00" without one.
std::string sosElapsedText(const std::optional<DateTime>& startedAt, DateTime now);
// The title's dot: fully opaque in even seconds of the clock.
bool sosDotBright(DateTime now);
// One pulse ring at pulse value t and phase: (scale, opacity).
std::pair<double, double> sosRing(double pulse, double phase);

} // namespace quarn
