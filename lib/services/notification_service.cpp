#include "lib/services/notification_service.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn {

namespace {

// A message may be many megabytes; the shown part lies within its first
// bytes unless nearly all of them are control characters, which are dropped
// anyway. Reading further would only hold up the main loop.
constexpr std::size_t kMaxReadBytes = 64 * 1024;

// The first bytes of text, never ending inside a character.
std::string_view boundedPrefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return text.substr(0, cut);
}

// Valid UTF-8 (malformed bytes become U+FFFD) with control characters
// removed; tab, line feed and carriage return become `lineBreak` (or stay as
// they are when it is 0). Cut to maxChars code points, then "…".
std::u32string cleanCodePoints(std::string_view text, char32_t lineBreak, std::size_t maxChars) {
  const std::string_view prefix = boundedPrefix(text, kMaxReadBytes);
  bool cut = prefix.size() < text.size();
  gchar* valid = g_utf8_make_valid(prefix.data(), static_cast<gssize>(prefix.size()));
  std::u32string out;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    char32_t c = g_utf8_get_char(p);
    if (c == '\n' || c == '\t' || c == '\r') {
      c = lineBreak ? lineBreak : c;
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      // Direction overrides would show "evil.exe" as "exe.live".
      continue;
    }
    if (out.size() == maxChars) {
      cut = true;
      break;
    }
    out.push_back(c);
  }
  g_free(valid);
  if (cut) out.push_back(U'\u2026');
  return out;
}

std::string toUtf8(const std::u32string& cps) {
  std::string out;
  char buf[6];
  for (char32_t c : cps) {
    const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------- recorder

void RecordingNotificationFacility::init(const std::string& label, Activated onActivated) {
  if (failInit) throw std::runtime_error("no notification server");
  defaultActionLabel = label;
  onActivated_ = std::move(onActivated);
  initialised = true;
}

void RecordingNotificationFacility::show(int id, const std::string& title, const std::string& body,
                                         const std::string& payload) {
  const int call = calls_++;
  if (absent) throw std::runtime_error("nobody serves notifications");
  if (std::find(failingShows.begin(), failingShows.end(), call) != failingShows.end()) {
    throw std::runtime_error("the notification server refused");
  }
  shown.push_back({id, title, body, payload});
  if (auto outcome = onOutcome_) outcome(id, std::nullopt);
}

void RecordingNotificationFacility::activate(const std::string& payload) {
  if (onActivated_) onActivated_(payload);
}

void RecordingNotificationFacility::close(int id) {
  if (onClosed_) onClosed_(id);
}

// ---------------------------------------------------------------- service

NotificationService::NotificationService(std::unique_ptr<NotificationFacility> facility, Clock* clock)
    : clock_(clock ? clock : &Clock::system()),
      facility_(facility ? std::move(facility) : makeDesktopNotificationFacility(*clock_)),
      shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

NotificationService::~NotificationService() { shared_->owner = nullptr; }

void NotificationService::init() {
  std::weak_ptr<Shared> weak = shared_;
  try {
    facility_->setClosedHandler([weak](int id) {
      auto shared = weak.lock();
      if (shared && shared->owner) shared->owner->closed(id);
    });
    facility_->setOutcomeHandler([weak](int id, const std::optional<std::string>& error) {
      auto shared = weak.lock();
      if (!shared || !shared->owner) return;
      if (error) {
        shared->owner->failed(id, *error);
      } else {
        shared->owner->succeeded(id);
      }
    });
    facility_->init("Open Quarn", [weak](const std::string& payload) {
      auto shared = weak.lock();
      if (!shared || payload.empty() || !shared->tapHandler) return;
      // Copied: the handler may replace itself while it runs.
      auto handler = shared->tapHandler;
      guarded("notification tap", [&handler, &payload]() { handler(payload); });
    });
  } catch (...) {
    consoleLog("NotificationService.init unavailable: " + describeError(std::current_exception()));
  }
}

void NotificationService::showMessage(const std::string& body, const std::string& payload, const std::string& title) {
  if (summary_.active) {
    countInSummary(payload, 1);
    scheduleSummary();
    return;
  }
  auto& conversations = shared_->conversations;
  auto [it, fresh] = conversations.try_emplace(payload);
  Conversation& c = it->second;
  if (fresh) {
    c.id = counter_++;
    c.shownAt = clock_->monotonicMs() - kQuietMs;
  }
  c.lastUse = ++uses_;
  ++c.count;
  c.title = title;
  // Only the part a notification shows is kept.
  c.body = notificationBody(body);
  // Never this one: it was used last.
  if (fresh && conversations.size() > kConversationsKept) forgetOldest();
  if (c.due) return;
  c.due = true;
  schedule(payload, c);
}

bool NotificationService::mayShow() const {
  return !failing_ || (!probeId_ && clock_->monotonicMs() >= retryAt_);
}

void NotificationService::schedule(const std::string& payload, Conversation& c) {
  if (!mayShow()) {
    // Held back: when the server takes shows again, what several
    // conversations missed is told of as one.
    std::size_t owed = 0;
    for (const auto& [key, other] : shared_->conversations) owed += other.due ? 1 : 0;
    if (failing_ && owed > 1) startSummary();
    return;
  }
  const std::int64_t wait = c.shownAt + kQuietMs - clock_->monotonicMs();
  if (wait <= 0) {
    show(payload, c);
    return;
  }
  c.later = Timer::oneShot(
      wait,
      [this, payload]() {
        auto at = shared_->conversations.find(payload);
        if (at != shared_->conversations.end() && at->second.due) show(payload, at->second);
      },
      *clock_);
}

// May end the conversation `c` (by starting the summary): nothing touches it
// after.
void NotificationService::show(const std::string& payload, Conversation& c) {
  if (!mayShow()) return;
  if (!spendBudget()) {
    startSummary();
    return;
  }
  c.due = false;
  c.shownAt = clock_->monotonicMs();
  c.shownCount = c.count;
  c.onScreen = true;
  const int id = c.id;
  const std::string title = notificationTitle(c.title);
  const std::string body = c.count > 1 ? notificationBody(summary(c.count, payload, c.title)) : c.body;
  // The facility may answer at once, and what that sets off may end `c`.
  const std::string shownPayload = payload;
  if (failing_) probeId_ = id;
  try {
    facility_->show(id, title, body, shownPayload);
  } catch (...) {
    failed(id, describeError(std::current_exception()));
  }
}

bool NotificationService::spendBudget() {
  const std::int64_t now = clock_->monotonicMs();
  while (!spent_.empty() && spent_.front() <= now - kBudgetWindowMs) spent_.pop_front();
  if (spent_.size() >= kBudgetShows) return false;
  spent_.push_back(now);
  return true;
}

void NotificationService::Senders::add(std::size_t hash) {
  if (known.contains(hash)) return;
  if (known.size() < kPeopleCounted) {
    known.insert(hash);
  } else {
    ++beyond;
  }
}

void NotificationService::countInSummary(const std::string& payload, std::size_t messages) {
  const std::size_t hash = std::hash<std::string>{}(payload);
  summary_.messages += messages;
  summary_.people.add(hash);
  summary_.since.add(hash);
}

void NotificationService::startSummary() {
  Summary& s = summary_;
  s.later.cancel();
  s.active = true;
  s.id = counter_++;
  s.messages = 0;
  s.shownMessages = 0;
  s.people = {};
  s.since = {};
  s.shownAt = clock_->monotonicMs() - kQuietMs;
  // It tells of what the conversations' notifications told of, and takes
  // their place on the screen.
  std::vector<int> replaced;
  for (const auto& [payload, c] : shared_->conversations) {
    if (c.count > 0) countInSummary(payload, c.count);
    if (c.onScreen) replaced.push_back(c.id);
  }
  shared_->conversations.clear();
  for (int id : replaced) {
    try {
      facility_->forget(id);
    } catch (...) {
      consoleLog("NotificationService.forget failed: " + describeError(std::current_exception()));
    }
  }
  scheduleSummary();
}

void NotificationService::scheduleSummary() {
  summary_.due = true;
  if (summary_.later.active() || !mayShow()) return;
  const std::int64_t wait = summary_.shownAt + kQuietMs - clock_->monotonicMs();
  if (wait <= 0) {
    showSummary();
    return;
  }
  summary_.later = Timer::oneShot(
      wait,
      [this]() {
        if (summary_.active && summary_.due) showSummary();
      },
      *clock_);
}

void NotificationService::showSummary() {
  if (!mayShow()) return;
  Summary& s = summary_;
  const std::int64_t now = clock_->monotonicMs();
  s.due = false;
  s.shownAt = now;
  s.shownMessages = s.messages;
  s.since = {};
  // The summary spends the budget too, so that a flood goes on in it after
  // the server closed one.
  spent_.push_back(now);
  if (spent_.size() > kBudgetShows) spent_.pop_front();
  const int id = s.id;
  const std::string body = notificationBody(peopleSummary(s.messages, s.people.size()));
  if (failing_) probeId_ = id;
  try {
    facility_->show(id, "New messages", body, "");
  } catch (...) {
    failed(id, describeError(std::current_exception()));
  }
}

void NotificationService::closed(int id) {
  Summary& s = summary_;
  if (s.active && id == s.id) {
    if (!s.due) {
      // What comes next is told of by its conversation again.
      s.later.cancel();
      s.active = false;
      s.people = {};
      s.since = {};
      return;
    }
    // Messages that came after it was shown stay to be told of.
    s.id = counter_++;
    s.messages -= std::min(s.messages, s.shownMessages);
    s.shownMessages = 0;
    s.people = s.since;
    return;
  }
  for (auto& [payload, c] : shared_->conversations) {
    if (c.id != id) continue;
    // A conversation whose notification is gone starts counting afresh;
    // messages that came after the closed one was shown stay to be told of.
    c.count -= std::min(c.count, c.shownCount);
    c.shownCount = 0;
    c.onScreen = false;
    break;
  }
}

void NotificationService::failed(int id, const std::string& error) {
  // Not shown: owed until the server takes shows again.
  if (summary_.active && id == summary_.id) {
    summary_.due = true;
  } else {
    for (auto& [payload, c] : shared_->conversations) {
      if (c.id != id) continue;
      c.due = true;
      c.later.cancel();
      break;
    }
  }
  const bool probe = probeId_ == id;
  if (probe) probeId_.reset();
  if (!failing_) {
    failing_ = true;
    retryMs_ = kRetryMs;
    consoleLog("NotificationService.showMessage failed: " + error);
  } else if (probe) {
    retryMs_ = std::min(retryMs_ * 2, kRetryMaxMs);
  } else {
    // Sent before the first failure was known; that one was told of.
    return;
  }
  retryAt_ = clock_->monotonicMs() + retryMs_;
  retry_ = Timer::oneShot(retryMs_, [this]() { showOwed(); }, *clock_);
}

void NotificationService::succeeded(int id) {
  (void)id;
  if (!failing_) return;
  failing_ = false;
  probeId_.reset();
  retry_.cancel();
  retryMs_ = kRetryMs;
  showOwed();
}

// What was held back goes now: after a failure, as one show.
void NotificationService::showOwed() {
  if (!mayShow()) return;
  if (summary_.active) {
    if (summary_.due) showSummary();
    return;
  }
  auto& conversations = shared_->conversations;
  std::vector<std::string> owed;
  for (const auto& [payload, c] : conversations) {
    if (c.due && !c.later.active()) owed.push_back(payload);
  }
  if (owed.empty()) return;
  if (failing_ && owed.size() > 1) {
    startSummary();
    return;
  }
  for (const std::string& payload : owed) {
    if (summary_.active || !mayShow()) return;
    auto at = conversations.find(payload);
    if (at != conversations.end() && at->second.due) schedule(payload, at->second);
  }
}

void NotificationService::forgetOldest() {
  auto& conversations = shared_->conversations;
  auto oldest = conversations.end();
  for (auto it = conversations.begin(); it != conversations.end(); ++it) {
    if (oldest == conversations.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  if (oldest == conversations.end()) return;
  const int id = oldest->second.id;
  const bool onScreen = oldest->second.onScreen;
  conversations.erase(oldest);
  if (!onScreen) return;
  try {
    facility_->forget(id);
  } catch (...) {
    consoleLog("NotificationService.forget failed: " + describeError(std::current_exception()));
  }
}

std::string NotificationService::summary(std::size_t count, const std::string& payload, const std::string& title) {
  const auto parsed = parsePayload(payload);
  const bool group = parsed && parsed->first == "group";
  return std::to_string(count) + " new messages " + (group ? "in " : "from ") +
         toUtf8(cleanCodePoints(title, U' ', kMaxTitleCharacters));
}

std::string NotificationService::peopleSummary(std::size_t messages, std::size_t people) {
  return std::to_string(messages) + (messages == 1 ? " new message from " : " new messages from ") +
         std::to_string(people) + (people == 1 ? " person" : " people");
}

std::optional<std::string> NotificationService::launchPayload() {
  try {
    return facility_->launchPayload();
  } catch (...) {
    return std::nullopt;
  }
}

void NotificationService::setTapHandler(TapHandler handler) { shared_->tapHandler = std::move(handler); }

std::optional<std::pair<std::string, std::string>> NotificationService::parsePayload(std::string_view payload) {
  const auto i = payload.find(':');
  if (i == std::string_view::npos || i == 0 || i + 1 == payload.size()) return std::nullopt;
  const std::string_view kind = payload.substr(0, i);
  if (kind != "peer" && kind != "group") return std::nullopt;
  return std::make_pair(std::string(kind), std::string(payload.substr(i + 1)));
}

std::string NotificationService::notificationBody(std::string_view text) {
  // Cut on code points, so a multi-byte character is never split, and before
  // escaping, so an entity is never split either.
  const std::string plain = toUtf8(cleanCodePoints(text, 0, kMaxBodyCharacters));
  // Notification servers read the body as markup; a peer's "<" is text.
  gchar* escaped = g_markup_escape_text(plain.data(), static_cast<gssize>(plain.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::string NotificationService::notificationTitle(std::string_view text) {
  return toUtf8(cleanCodePoints(text, U' ', kMaxTitleCharacters));
}

} // namespace quarn
