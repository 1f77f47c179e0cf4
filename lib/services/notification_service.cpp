#include "lib/services/notification_service.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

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
  if (std::find(failingShows.begin(), failingShows.end(), call) != failingShows.end()) {
    throw std::runtime_error("the notification server refused");
  }
  shown.push_back({id, title, body, payload});
}

void RecordingNotificationFacility::activate(const std::string& payload) {
  if (onActivated_) onActivated_(payload);
}

void RecordingNotificationFacility::close(int id) {
  if (onClosed_) onClosed_(id);
}

// ---------------------------------------------------------------- service

NotificationService::NotificationService(std::unique_ptr<NotificationFacility> facility, Clock* clock)
    : facility_(facility ? std::move(facility) : makeDesktopNotificationFacility()),
      clock_(clock ? clock : &Clock::system()), shared_(std::make_shared<Shared>()) {}

NotificationService::~NotificationService() = default;

void NotificationService::init() {
  std::weak_ptr<Shared> weak = shared_;
  try {
    facility_->init("Open Quarn", [weak](const std::string& payload) {
      auto shared = weak.lock();
      if (!shared || payload.empty() || !shared->tapHandler) return;
      // Copied: the handler may replace itself while it runs.
      auto handler = shared->tapHandler;
      guarded("notification tap", [&handler, &payload]() { handler(payload); });
    });
    // A conversation whose notification is gone starts counting afresh.
    facility_->setClosedHandler([weak](int id) {
      auto shared = weak.lock();
      if (!shared) return;
      for (auto& [payload, c] : shared->conversations) {
        if (c.id != id) continue;
        // Messages come after the closed one was shown stay to be told of.
        c.count -= std::min(c.count, c.shownCount);
        c.shownCount = 0;
        break;
      }
    });
  } catch (...) {
    consoleLog("NotificationService.init unavailable: " + describeError(std::current_exception()));
  }
}

void NotificationService::showMessage(const std::string& body, const std::string& payload, const std::string& title) {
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
  if (c.due) return;
  const std::int64_t wait = c.shownAt + kQuietMs - clock_->monotonicMs();
  if (wait <= 0) {
    show(payload, c);
  } else {
    c.due = true;
    c.later = Timer::oneShot(
        wait,
        [this, payload]() {
          auto at = shared_->conversations.find(payload);
          if (at != shared_->conversations.end() && at->second.due) show(payload, at->second);
        },
        *clock_);
  }
  if (fresh && conversations.size() > kConversationsKept) forgetOldest();
}

void NotificationService::show(const std::string& payload, Conversation& c) {
  c.due = false;
  c.shownAt = clock_->monotonicMs();
  c.shownCount = c.count;
  const std::string body = c.count > 1 ? notificationBody(summary(c.count, payload, c.title)) : c.body;
  try {
    facility_->show(c.id, notificationTitle(c.title), body, payload);
  } catch (...) {
    consoleLog("NotificationService.showMessage failed: " + describeError(std::current_exception()));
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
  conversations.erase(oldest);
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
