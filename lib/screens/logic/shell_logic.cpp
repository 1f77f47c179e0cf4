/*
 * Computes what the shell and the SOS overlay show from the values passed in, and keeps no state
 * between calls; the one static is a constant table. The tab index ties the parts together:
 * shellLayout, tabVisibility and the order of navDestinations must agree on it, with 0 as Chats.
 * Input that is missing or cannot be read gets a defined answer, such as no chat target, a
 * placeholder text or a closed offer gate.
 */
#include "lib/screens/logic/shell_logic.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "lib/services/notification_service.hpp"

namespace quarn {

// The position in this table is the tab index. shellLayout treats index 0 as the conversations
// tab, so moving Chats means changing that test too. The static is built on the first call and
// lives until the program ends, so the reference stays valid.
const std::array<NavDestination, kShellTabCount>& navDestinations() {
  static const std::array<NavDestination, kShellTabCount> destinations{{
      {"Chats", "chat_bubble_outline", "chat_bubble"},
      {"Map", "map_outlined", "map"},
      {"People", "menu_book_outlined", "menu_book"},
      {"Pages", "article_outlined", "article"},
      {"Settings", "settings_outlined", "settings"},
  }};
  return destinations;
}

// A text scale of 1 gives 70 and a scale of 2 gives 100, as only the 30 grows with the text.
double bottomNavigationHeight(double textScale) { return 30 * textScale + 40; }

ShellLayout shellLayout(int width, int tab, bool threadOpen) {
  ShellLayout l;
  l.wide = width >= kShellWideMinWidth;
  const bool chatsWithThread = threadOpen && tab == 0;
  // With a conversation open on tab 0, a width of 650 hides the bar and 800 keeps it; back closes
  // the conversation at both. At 900 the rail takes over: no bar, and back no longer closes the
  // conversation. An open thread has no effect while another tab is selected.
  l.showBottomBar = !l.wide && !(chatsWithThread && width < kShellBottomBarMinWidth);
  l.backClosesThread = chatsWithThread && width < kShellWideMinWidth;
  return l;
}

std::optional<ChatTarget> notificationTarget(std::string_view payload) {
  auto parsed = NotificationService::parsePayload(payload);
  // An empty identifier is refused here, so a target that is returned has a non-empty id. A kind
  // other than peer or group falls through to nothing.
  if (!parsed || parsed->second.empty()) return std::nullopt;
  if (parsed->first == "peer") return ChatTarget{ChatKind::peer, parsed->second};
  if (parsed->first == "group") return ChatTarget{ChatKind::group, parsed->second};
  return std::nullopt;
}

bool offerGateOpen(const OfferGateInputs& in) {
  // An empty setupComplete does not equal true, so unknown setup keeps the gate closed, while an
  // unreported lifecycle counts as resumed. This is stricter than appVisibleIn, which also accepts
  // the inactive state.
  return !in.inTour && in.connected && in.setupComplete == true &&
         (!in.lifecycle || *in.lifecycle == AppLifecycleState::resumed) && in.shellIsCurrentPage;
}

bool appVisibleIn(std::optional<AppLifecycleState> state) {
  if (!state) return true;
  switch (*state) {
  case AppLifecycleState::paused:
  case AppLifecycleState::hidden:
  case AppLifecycleState::detached:
    return false;
  case AppLifecycleState::resumed:
  case AppLifecycleState::inactive:
    return true;
  }
  return true;
}

std::array<bool, kShellTabCount> tabVisibility(bool appVisible, int tab) {
  std::array<bool, kShellTabCount> out{};
  // At most one entry is true; a tab outside the range, or a hidden application, leaves them all
  // false.
  for (int i = 0; i < kShellTabCount; ++i) out[static_cast<std::size_t>(i)] = appVisible && i == tab;
  return out;
}

ConnectionBannerContent connectionBanner(WsConnectionState state, bool hasAuthenticated) {
  // An error before the first successful sign-in still reads as connecting. There is no answer for
  // "no banner", so the caller decides whether one is shown.
  if (state == WsConnectionState::error && hasAuthenticated) {
    return {QuarnBannerTone::danger, "error", "Cannot connect to Quarn backend", "RETRY"};
  }
  return {QuarnBannerTone::warn, "sync", "Connecting\u2026", std::nullopt};
}

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin == end) return std::nullopt;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole text must be the number: "42" gives 42, while "42a", " 42" and "+42" give nothing,
  // as does a value too large for 64 bits.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {
std::string fixed4(double v) {
  char buf[64];
  // to_chars is independent of the C locale (a decimal comma would break it).
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  // Fails only when the digits do not fit the buffer, which takes a number far beyond any
  // coordinate.
  if (ec != std::errc()) return "?";
  return std::string(buf, ptr);
}
} // namespace

std::string sosLocationText(const std::optional<GpsPosition>& position) {
  if (!position) return "acquiring\u2026";
  return fixed4(position->latitude) + ", " + fixed4(position->longitude);
}

std::string sosRelayedText(std::size_t reached) {
  if (reached == 0) return "no confirmation yet";
  return std::to_string(reached) + " node" + (reached == 1 ? "" : "s");
}

std::string sosElapsedText(const std::optional<DateTime>& startedAt, DateTime now) {
  if (!startedAt) return "00:00";
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count();
  // A clock set back shows the start, not a negative time.
  if (secs < 0) secs = 0;
  char buf[48];
  // Minutes run past 59 instead of turning into hours: 3725 seconds gives "62:05".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
  return buf;
}

bool sosDotBright(DateTime now) { return now.civil().second % 2 == 0; }

std::pair<double, double> sosRing(double pulse, double phase) {
  double t = std::fmod(pulse + phase, 1.0);
  // fmod keeps the sign of its first argument, so a negative sum is moved up into the 0 to 1
  // range. Pulse 0.75 with phase 0.5 wraps to t = 0.25, giving scale 1.35 and opacity 0.1875; the
  // ring fades out as it nears 2.4 times its size.
  if (t < 0) t += 1.0;
  return {1 + 1.4 * t, 0.25 * (1 - t)};
}

} // namespace quarn
