#pragma once
// The open direct conversation as a list plan: which messages show, where a
// day label, a sender block or a route change goes, when the older history
// is asked for, and what each message row offers (Cancel, Resend, the retry
// counter, reactions, the actions sheet). Pure functions of the messages,
// the time now and a few flags, so the view only draws them.
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/models/message.hpp"
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/interface_visual.hpp"

namespace quarn {

// Messages worth a row: everything but empty received ones.
std::vector<MessagePtr> shownMessages(const std::vector<MessagePtr>& messages);

// shownMessages kept in step with the store's list of a thread. A status or
// reaction change replaces one message by a newer copy in its place, so a
// refresh compares the list with the last one by pointer and hands back
// just the shown entries to replace; a list that changed otherwise (a new
// message, a page, an id in another place, a message shown or hidden
// anew) is worked out again whole.
class ShownMessageTracker {
public:
  struct Update {
    std::optional<std::vector<MessagePtr>> shown;                // worked out again
    std::vector<std::pair<std::size_t, MessagePtr>> replacements; // else: entries replaced in place
  };
  Update refresh(const std::vector<MessagePtr>& messages);
  // Whether the last refresh saw these messages: the same count and the
  // same oldest one (an older page changes both).
  bool holds(const std::vector<MessagePtr>& messages) const;

private:
  std::vector<MessagePtr> last_;
  std::vector<std::ptrdiff_t> shownAt_; // index among the shown, or -1
};

// Messages that came after the newest one a list showed: how many, and
// whether the person sent one of them. Nothing when the list was empty (a
// thread opening) or its newest message is gone.
struct NewestArrivals {
  std::size_t count = 0;
  bool own = false;
  friend bool operator==(const NewestArrivals&, const NewestArrivals&) = default;
};
NewestArrivals newestArrivals(const std::vector<MessagePtr>& before, const std::vector<MessagePtr>& after);
NewestArrivals arrivalsOf(const std::vector<MessagePtr>& added);

// How far above the bottom a view still counts as at the bottom: a wheel
// notch, or the few pixels Tab scrolls to show a focused row, leave a
// person following the conversation. A fraction of the view's height.
double nearBottomSpan(double viewHeight);
// Whether the list brings its newest message into view for `arrivals`:
// always after the person's own send, else when the view was at the bottom
// or near it. A person reading further up keeps their place.
bool followsNewest(const NewestArrivals& arrivals, double fromBottom, double viewHeight);

// A sender block starts at the first message, on a change of direction, or
// after a gap of more than 5 whole minutes.
bool _showHdr(const std::vector<MessagePtr>& shown, std::size_t k);
// The nearest earlier message of the same direction, or null.
MessagePtr _previousSameDirection(const std::vector<MessagePtr>& shown, std::size_t k);
// The route a message came or went by; none without a via-interface name.
std::optional<InterfaceVisual> _routeKind(const Message& message);

enum class RouteTone { success, warning, info };
struct RouteChange {
  std::string icon;
  std::string text;
  RouteTone tone = RouteTone::info;
  friend bool operator==(const RouteChange&, const RouteChange&) = default;
};
RouteChange _routeChangeBanner(const InterfaceVisual& from, const InterfaceVisual& to);

// "Today", "Yesterday" (the calendar day before), the weekday within a
// week, else "3 Mar 2025". English whatever the locale.
std::string _dateSep(DateTime time, DateTime now);

// One row of the list, oldest first.
struct ThreadItem {
  MessagePtr message;                     // null: the loading spinner
  std::optional<std::string> dayLabel;    // a day separator above it
  std::optional<RouteChange> routeChange; // a route banner above it
  bool startsBlock = false;
};
// The row of shown[k]: what it needs of its neighbours only, so a list
// that builds the rows near its view asks for those alone.
ThreadItem threadItemAt(const std::vector<MessagePtr>& shown, std::size_t k, DateTime now);
// The last item that shows something of shown[k]: the next one (whether it
// starts a block or a day) or, further on, the next of the same direction
// (its route pill).
std::size_t lastItemShowing(const std::vector<MessagePtr>& shown, std::size_t k);
// The rows, oldest first; with `loading` a spinner item comes first.
std::vector<ThreadItem> threadPlan(const std::vector<MessagePtr>& shown, DateTime now, bool loading);

// The older-history key to ask for now, or nothing: fewer than 50 cached,
// history complete, a page loading, or this key already asked.
std::optional<OlderPageKey> olderPageRequest(const std::string& peer, const std::vector<MessagePtr>& messages,
                                             bool complete, bool loading, const std::optional<OlderPageKey>& last);

// ---- actions

enum class ResendButton { none, ready, busy };
struct BubbleActions {
  std::optional<std::string> retryCounter; // "#3"
  bool cancel = false;
  ResendButton resend = ResendButton::none;
  friend bool operator==(const BubbleActions&, const BubbleActions&) = default;
};
bool isWaiting(const Message& message);
bool isUndelivered(const Message& message);
// Nothing for received messages and for sent ones neither waiting nor
// undelivered.
std::optional<BubbleActions> _bubbleActions(const Message& message, bool resending);

// The file name and extension a voice note is sent again under: a name
// keeps its extension (lower case); no name, or one without an extension,
// takes the extension its content shows, "m4a" when unrecognised.
struct VoiceResendName {
  std::string name;
  std::string extension;
  friend bool operator==(const VoiceResendName&, const VoiceResendName&) = default;
};
std::string voiceExtension(const unsigned char* bytes, std::size_t size);
VoiceResendName voiceResendName(const std::optional<std::string>& attachmentName, const unsigned char* bytes,
                                std::size_t size);

inline constexpr std::array<std::string_view, 6> kReactionPalette = {
    "\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F62E", "\U0001F622", "\U0001F64F"};

// The count beside a chip's emoji, only above 1.
std::optional<std::string> reactionCountText(const MessageReaction& reaction);

// What a long press offers on a message.
struct MessageActionsPlan {
  bool opensSheet = true;
  bool palette = false;                // the six emoji (direct messages)
  bool groupNotice = false;            // "Reactions aren't available..."
  std::optional<std::string> copyText; // the untrimmed content
};
MessageActionsPlan messageActionsPlan(const Message& message);

inline constexpr const char* kGroupReactionsNotice = "Reactions aren't available in group chats yet";
inline constexpr const char* kCancelRefused = "Couldn't cancel \u2014 it may already have been sent";
inline constexpr const char* kResendFailed = "Couldn't resend \u2014 reconnecting, try again";
inline constexpr const char* kResendMediaGone =
    "That attachment isn't on this device any more \u2014 attach it again to resend";

} // namespace quarn
