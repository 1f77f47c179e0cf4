/*
 * Turns a thread's message list into rows and answers the small questions the view asks about
 * them. Null and empty received messages are dropped first, and the row functions then index and
 * dereference the shown list without checking, so they need that filtered list and a valid index.
 * Each row is worked out from its own message and earlier ones, which is why a changed message can
 * alter later rows too. Only the tracker keeps state between calls; the rest depends on its
 * arguments.
 */
#include "lib/screens/conversations/logic/thread_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "lib/screens/conversations/logic/conversation_rows.hpp"

namespace quarn {

std::vector<MessagePtr> shownMessages(const std::vector<MessagePtr>& messages) {
  std::vector<MessagePtr> out;
  out.reserve(messages.size());
  for (const MessagePtr& m : messages) {
    if (m && !m->isEmptyReceivedMessage()) out.push_back(m);
  }
  return out;
}

// Hands back either a whole new shown list or single replacements, never both. The first call with
// messages differs in size from the empty last_ and so rebuilds; an empty list on a fresh tracker
// counts as unchanged and gives an update with neither part set.
ShownMessageTracker::Update ShownMessageTracker::refresh(const std::vector<MessagePtr>& messages) {
  Update update;
  const std::size_t n = messages.size();
  std::vector<std::size_t> changed;
  bool inPlace = n == last_.size();
  // Runs every store notification over the whole history: equal bytes are
  // the same pointer, so an unchanged block of entries is passed over in
  // one comparison and only a block that differs is looked at entry by
  // entry (where differing bytes may still hold an equal pointer).
  static_assert(sizeof(MessagePtr) == 2 * sizeof(void*));
  constexpr std::size_t kBlock = 64;
  for (std::size_t start = 0; start < n && inPlace; start += kBlock) {
    // The last block may be short: 130 entries are compared as 64, 64 and 2.
    const std::size_t end = std::min(n, start + kBlock);
    const void* a = messages.data() + start;
    const void* b = last_.data() + start;
    if (std::memcmp(a, b, (end - start) * sizeof(MessagePtr)) == 0) continue;
    for (std::size_t i = start; i < end && inPlace; ++i) {
      const MessagePtr& now = messages[i];
      const MessagePtr& before = last_[i];
      if (now == before) continue;
      const bool shown = now && !now->isEmptyReceivedMessage();
      // A replacement is possible only if the id stays and the message is shown or hidden as
      // before; otherwise the indexes in shownAt_ would no longer fit and the whole list is
      // rebuilt.
      inPlace = now && before && now->id == before->id && shown == (shownAt_[i] >= 0);
      // Hidden messages are recorded too: they give no replacement, but last_ must take the new
      // pointer or the next refresh would find the same difference again.
      changed.push_back(i);
      // The index given out is the one in the shown list. With A, a hidden message and B, shownAt_
      // holds 0, -1, 1, so a new copy of B replaces entry 1.
      if (inPlace && shown) update.replacements.emplace_back(static_cast<std::size_t>(shownAt_[i]), now);
    }
  }
  if (inPlace) {
    for (std::size_t i : changed) last_[i] = messages[i];
    return update;
  }
  // Replacements collected before the scan gave up belong to the old list, so they must not go out
  // with the new one.
  update.replacements.clear();
  last_ = messages;
  shownAt_.assign(n, -1);
  std::vector<MessagePtr> shown;
  shown.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MessagePtr& m = messages[i];
    if (!m || m->isEmptyReceivedMessage()) continue;
    shownAt_[i] = static_cast<std::ptrdiff_t>(shown.size());
    shown.push_back(m);
  }
  update.shown = std::move(shown);
  return update;
}

// A change further down the list is not noticed here. The ids are compared as well because a newer
// copy of the oldest message has another pointer but the same id.
bool ShownMessageTracker::holds(const std::vector<MessagePtr>& messages) const {
  if (messages.size() != last_.size()) return false;
  return messages.empty() || messages.front() == last_.front() ||
         (messages.front() && last_.front() && messages.front()->id == last_.front()->id);
}

bool _showHdr(const std::vector<MessagePtr>& shown, std::size_t k) {
  if (k == 0) return true;
  const Message& prev = *shown[k - 1];
  const Message& cur = *shown[k];
  if (prev.direction != cur.direction) return true;
  // Time differences count microseconds. A gap of 5 min 59 s divides to 5 and stays in the block;
  // 6 min 0 s gives 6 and starts a new one.
  constexpr std::int64_t kMinute = 60LL * 1'000'000LL;
  // Whole minutes toward zero: an earlier stamp gives a negative gap.
  return (cur.timestamp - prev.timestamp).count() / kMinute > 5;
}

MessagePtr _previousSameDirection(const std::vector<MessagePtr>& shown, std::size_t k) {
  // The test comes before the decrement, so the scan starts at k - 1 and k = 0 runs no step at
  // all.
  for (std::size_t i = k; i-- > 0;) {
    if (shown[i]->direction == shown[k]->direction) return shown[i];
  }
  return nullptr;
}

std::optional<InterfaceVisual> _routeKind(const Message& message) {
  if (!message.viaInterface || message.viaInterface->empty()) return std::nullopt;
  std::optional<std::string_view> type;
  if (message.viaInterfaceType) type = *message.viaInterfaceType;
  return interfaceVisual(*message.viaInterface, type);
}

// LoRa and WiFi count as direct. Arriving on one from any other route gives "Back on", leaving
// them for another gives "Now relaying over", and a change within the same group, such as LoRa to
// WiFi, gives "Now connected over". The caller has already ruled out equal labels.
RouteChange _routeChangeBanner(const InterfaceVisual& from, const InterfaceVisual& to) {
  auto direct = [](const std::string& label) { return label == "LoRa" || label == "WiFi"; };
  if (direct(to.label) && !direct(from.label)) return {to.icon, "Back on " + to.label, RouteTone::success};
  if (!direct(to.label) && direct(from.label)) {
    return {to.icon, "Now relaying over " + to.label, RouteTone::warning};
  }
  return {to.icon, "Now connected over " + to.label, RouteTone::info};
}

std::string _dateSep(DateTime time, DateTime now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
  if (sameDay(time, now)) return "Today";
  const CivilTime n = now.toLocal().civil();
  const CivilTime c = time.toLocal().civil();
  // The calendar day before today, not now minus 24 hours: that misses it
  // on the days the clocks change.
  std::int64_t y = 0;
  int mo = 0;
  int d = 0;
  // Stepping back through a day number carries over months and years: the day before 1 Mar 2025
  // comes out as 28 Feb 2025.
  civilFromDays(daysFromCivil(n.year, n.month, n.day) - 1, y, mo, d);
  if (c.year == y && c.month == mo && c.day == d) return "Yesterday";
  constexpr std::int64_t kDay = 86'400LL * 1'000'000LL;
  // Counts elapsed spans of 24 hours, not calendar days: 6 days 23 hours gives 6 and shows the
  // weekday, 7 full days show the date.
  if ((now - time).count() / kDay >= 7) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d %s %lld", c.day, kMonths[c.month - 1], static_cast<long long>(c.year));
    return buf;
  }
  return kDays[c.weekday - 1];
}

ThreadItem threadItemAt(const std::vector<MessagePtr>& shown, std::size_t k, DateTime now) {
  ThreadItem item;
  item.message = shown[k];
  if (k == 0 || !sameDay(shown[k - 1]->timestamp, shown[k]->timestamp)) {
    item.dayLabel = _dateSep(shown[k]->timestamp, now);
  }
  // Compared with the last message of the same direction, not the row above, so sent and received
  // messages on different routes do not raise a banner at every turn. If either message names no
  // interface there is no banner, and the search does not go further back.
  if (MessagePtr p = _previousSameDirection(shown, k)) {
    std::optional<InterfaceVisual> from = _routeKind(*p);
    std::optional<InterfaceVisual> to = _routeKind(*shown[k]);
    if (from && to && from->label != to->label) item.routeChange = _routeChangeBanner(*from, *to);
  }
  item.startsBlock = _showHdr(shown, k);
  return item;
}

// Tells how far a change to shown[k] reaches. For directions in, out, out, in: k = 0 reaches 3
// through the route comparison, k = 2 has no later match and reaches its neighbour 3, and the last
// row reaches only itself.
std::size_t lastItemShowing(const std::vector<MessagePtr>& shown, std::size_t k) {
  if (k + 1 >= shown.size()) return k;
  for (std::size_t j = k + 1; j < shown.size(); ++j) {
    if (shown[j]->direction == shown[k]->direction) return j;
  }
  return k + 1;
}

std::vector<ThreadItem> threadPlan(const std::vector<MessagePtr>& shown, DateTime now, bool loading) {
  std::vector<ThreadItem> out;
  out.reserve(shown.size() + 1);
  // The spinner moves every row down by one: shown[k] is then item k + 1.
  if (loading) out.push_back(ThreadItem{});
  for (std::size_t k = 0; k < shown.size(); ++k) out.push_back(threadItemAt(shown, k, now));
  return out;
}

std::optional<OlderPageKey> olderPageRequest(const std::string& peer, const std::vector<MessagePtr>& messages,
                                             bool complete, bool loading, const std::optional<OlderPageKey>& last) {
  if (messages.size() < 50 || complete || loading) return std::nullopt;
  // The size test above ensures that front() exists. A page that arrives changes the count and the
  // oldest id, so the key differs and the next page can be asked for; a request that brought
  // nothing leaves the key equal and is not repeated.
  OlderPageKey key{peer, messages.size(), messages.front() ? messages.front()->id : std::string()};
  if (last && *last == key) return std::nullopt;
  return key;
}

bool isWaiting(const Message& m) { return m.isQueued() || m.isRetrying(); }
bool isUndelivered(const Message& m) { return m.isFailed() || m.isFailedPermanent(); }

// A waiting message without retries that is neither critical nor priority still gets a value, with
// nothing set in it. The counter and Cancel belong to waiting messages, Resend to undelivered
// ones.
std::optional<BubbleActions> _bubbleActions(const Message& m, bool resending) {
  if (!m.isSent()) return std::nullopt;
  const bool waiting = isWaiting(m);
  const bool undelivered = isUndelivered(m);
  if (!waiting && !undelivered) return std::nullopt;
  BubbleActions a;
  if (waiting && m.retryCount > 0) a.retryCounter = "#" + std::to_string(m.retryCount);
  a.cancel = waiting && (m.isCritical() || m.isPriority());
  if (undelivered) a.resend = resending ? ResendButton::busy : ResendButton::ready;
  return a;
}

// Each size test comes before the bytes are read, so an empty buffer is never touched. A RIFF file
// that is not WAVE falls through to "m4a".
std::string voiceExtension(const unsigned char* b, std::size_t n) {
  if (n >= 4 && std::memcmp(b, "OggS", 4) == 0) return "ogg";
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) return "wav";
  if (n >= 3 && b[0] == 0xC0 && b[1] == 0xDE && b[2] == 0xC2) return "c2";
  return "m4a";
}

VoiceResendName voiceResendName(const std::optional<std::string>& name, const unsigned char* bytes,
                                std::size_t size) {
  if (name && !name->empty()) {
    const std::size_t dot = name->rfind('.');
    // A dot at the very end is no extension: "clip." keeps its name and takes the extension from
    // the content. "Note.OGG" keeps its name as written and gives "ogg".
    if (dot != std::string::npos && dot + 1 < name->size()) {
      std::string ext = name->substr(dot + 1);
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return {*name, ext};
    }
    return {*name, voiceExtension(bytes, size)};
  }
  const std::string ext = voiceExtension(bytes, size);
  return {"voice_message." + ext, ext};
}

std::optional<std::string> reactionCountText(const MessageReaction& r) {
  if (r.count > 1) return std::to_string(r.count);
  return std::nullopt;
}

MessageActionsPlan messageActionsPlan(const Message& m) {
  MessageActionsPlan plan;
  // Empty content counts as blank. Only ASCII white space is tested, so text of other Unicode
  // spaces can still be copied.
  const bool blank = std::all_of(m.content.begin(), m.content.end(),
                                 [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
  if (!blank) plan.copyText = m.content;
  const bool group = m.groupId.has_value();
  // A group message has no palette, so without text to copy the sheet would have nothing to offer.
  if (group && !plan.copyText) {
    plan.opensSheet = false;
    return plan;
  }
  plan.palette = !group;
  plan.groupNotice = group;
  return plan;
}

NewestArrivals newestArrivals(const std::vector<MessagePtr>& before, const std::vector<MessagePtr>& after) {
  if (before.empty()) return {};
  const std::string& newest = before.back()->id;
  // Searched from the end, where the old newest message normally sits just before the arrivals. If
  // the old list ended with B and the new one is A, B, C, D, the count is 2.
  for (std::size_t i = after.size(); i-- > 0;) {
    if (after[i]->id != newest) continue;
    NewestArrivals arrivals;
    for (std::size_t j = i + 1; j < after.size(); ++j) {
      ++arrivals.count;
      arrivals.own = arrivals.own || after[j]->isSent();
    }
    return arrivals;
  }
  return {};
}

NewestArrivals arrivalsOf(const std::vector<MessagePtr>& added) {
  NewestArrivals arrivals{.count = added.size()};
  for (const MessagePtr& m : added) arrivals.own = arrivals.own || m->isSent();
  return arrivals;
}

// A view 600 high gives 200; below a height of 144 the floor of 48 takes over.
double nearBottomSpan(double viewHeight) { return std::max(48.0, viewHeight / 3); }

bool followsNewest(const NewestArrivals& arrivals, double fromBottom, double viewHeight) {
  if (arrivals.count == 0) return false;
  return arrivals.own || fromBottom <= nearBottomSpan(viewHeight);
}

} // namespace quarn
