// The user's own identity, appearance and voice-quality choices, first-run
// setup and the manual announce with its cooldown.
#include <array>
#include <stdexcept>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;
using provider::textOrNone;

namespace {

// Measured against the monotonic clock, so changing the system time neither shortens nor stretches
// the wait.
constexpr std::int64_t kAnnounceCooldownMs = 20'000;

// True for a boolean false that is really there. A missing key, a null or the text "false" does
// not count, so an answer without these flags is not taken for a degraded one.
bool isFalse(const Json& obj, std::string_view key) {
  const Json* v = json::find(obj, key);
  return v && v->is_boolean() && !v->get<bool>();
}

} // namespace

// Tells a field that is empty because the back end could not read it from one that is really
// unset. One sign is enough: a true unreadable flag, an explicitly false readable flag, a bad
// state word or a non-empty error text. fetchIdentity uses the result to keep held values and to
// distrust a false setup flag.
bool identityAnswerIsDegraded(const Json& reply) {
  static constexpr std::array<std::string_view, 4> kUnreadable = {"profile_unreadable", "config_unreadable",
                                                                  "setup_unknown", "profile_read_failed"};
  static constexpr std::array<std::string_view, 4> kReadable = {"profile_readable", "config_readable",
                                                                "profile_loaded", "config_loaded"};
  static constexpr std::array<std::string_view, 3> kStates = {"setup_state", "profile_state", "config_state"};
  static constexpr std::array<std::string_view, 3> kErrors = {"profile_error", "config_error", "profile_read_error"};
  static constexpr std::array<std::string_view, 5> kBadStates = {"unknown", "unreadable", "degraded", "error",
                                                                 "failed"};
  for (auto key : kUnreadable) {
    if (json::isTrue(reply, key)) return true;
  }
  for (auto key : kReadable) {
    if (isFalse(reply, key)) return true;
  }
  for (auto key : kStates) {
    if (auto state = textOrNone(reply, key)) {
      // Folded to lower case, so "Degraded" matches. The whole text has to equal a listed word:
      // "read error" does not match "error".
      const std::string lower = provider::lowerAscii(*state);
      for (auto bad : kBadStates) {
        if (lower == bad) return true;
      }
    }
  }
  for (auto key : kErrors) {
    if (auto error = textOrNone(reply, key); error && !error->empty()) return true;
  }
  return false;
}

Task<void> QuarnProvider::fetchIdentity() {
  // A local copy of the flag outlives the wait below and can be tested without touching a member,
  // as the provider may be disposed of before the reply comes.
  auto disposed = _disposed;
  // Noted before sending. If the connection has moved on by the time the reply is here, the answer
  // belongs to the earlier one and is dropped instead of overwriting newer state.
  const std::uint64_t generation = _connectionGeneration;
  Json reply;
  try {
    auto request = _send("get_identity");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchIdentity error: ") + e.what());
    co_return;
  }
  if (*disposed || generation != _connectionGeneration) co_return;
  if (eventIs(reply, "error")) co_return;

  try {
    // Everything is read before anything is applied: a bad value applies
    // nothing.
    auto identity = json::optText(reply, "identity_hash");
    auto destination = json::optText(reply, "destination_hash");
    std::array<std::optional<std::string>, 4> profile = {
        json::optText(reply, "display_name"), json::optText(reply, "team"), json::optText(reply, "role"),
        json::optText(reply, "avatar_color")};
    const bool degraded = identityAnswerIsDegraded(reply);
    // A restored profile can bring any name with it; it is shown like a peer's.
    if (profile[0]) profile[0] = boundRemoteName(*profile[0]);

    // The hashes are taken as read, without the degraded test that guards the four profile fields
    // below: a reply that lacks them clears the held ones.
    identityHash_ = std::move(identity);
    destinationHash_ = std::move(destination);
    // Index i pairs a value with its field, so this list and `profile` must keep the same order:
    // name, team, role, colour.
    std::array<std::string*, 4> fields = {&displayName_, &team_, &role_, &avatarColor_};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string value = profile[i].value_or("");
      // An empty value clears its field in a sound reply only. With an empty team and
      // "profile_unreadable" true the held team stays; without a sign of trouble the team becomes
      // empty.
      if (value.empty() && degraded) continue;
      *fields[i] = std::move(value);
    }

    std::optional<bool> setup;
    const Json* complete = json::find(reply, "is_setup_complete");
    if (complete && complete->is_boolean()) {
      const bool value = complete->get<bool>();
      const bool namedProfile = profile[0] && !profile[0]->empty();
      // True is taken at its word. False counts only if the reply is sound and brings no name:
      // false together with the name "Ada" contradicts itself, so setup stays unknown rather than
      // being declared undone.
      if (value || !(degraded || namedProfile)) setup = value;
    }
    isSetupComplete_ = setup;

    if (setup) {
      // An unknown answer leaves the preference as an earlier run stored it. False removes the key
      // instead of storing false.
      const bool written = *setup ? _prefs->setBool("setup_complete", true) : _prefs->remove("setup_complete");
      if (!written) consoleLog("fetchIdentity error: the setup preference could not be written");
    }
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchIdentity error: ") + e.what());
  }
}

// Failures reach the caller as exceptions: invalid_argument for a name that displayNameError
// objects to, before anything is sent, and runtime_error for an error reply. A request that throws
// is passed on too. The held name changes after a reply without error.
Task<void> QuarnProvider::setDisplayName(std::string name) {
  auto disposed = _disposed;
  if (auto problem = displayNameError(name)) throw std::invalid_argument(*problem);
  const std::string normalized = normalizeDisplayName(name);
  Json payload = Json::object();
  payload["display_name"] = normalized;
  auto request = _send("set_display_name", std::move(payload));
  Json reply = co_await std::move(request);
  if (*disposed) co_return;
  if (!eventIs(reply, "error")) {
    // The back end's spelling wins; the normalized name stands in if the reply carries none.
    displayName_ = textOrNone(reply, "display_name").value_or(normalized);
    notifyListeners();
    co_return;
  }
  throw std::runtime_error(anyText(reply, "error").value_or("Name could not be saved"));
}

Task<void> QuarnProvider::setAvatarColor(std::string color) {
  auto disposed = _disposed;
  Json payload = Json::object();
  // Copied, not moved, because the same string becomes the held colour once the request has
  // returned. A request that throws leaves the old colour showing.
  payload["avatar_color"] = color;
  try {
    auto request = _send("set_avatar_color", std::move(payload));
    co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("setAvatarColor error: ") + e.what());
    co_return;
  }
  if (*disposed) co_return;
  avatarColor_ = std::move(color);
  notifyListeners();
}

// Listeners hear of the change before it is stored, so the screen does not wait for the write. If
// the write fails, the choice still holds for this run and the failure is logged.
void QuarnProvider::setThemeMode(ThemeMode mode) {
  if (mode == themeMode_) return;
  themeMode_ = mode;
  notifyListeners();
  if (!_prefs->setString("theme_mode", mode == ThemeMode::dark ? "dark" : "light")) {
    consoleLog("Failed to save theme mode: the preference could not be written");
  }
}

void QuarnProvider::setBubbleTheme(const std::string& id) {
  bubbleTheme_ = BubbleThemes::fromId(id);
  notifyListeners();
  // The id is stored as given, while the theme on show is whatever fromId made of it.
  if (!_prefs->setString("bubble_theme", id)) {
    consoleLog("Failed to save bubble theme: the preference could not be written");
  }
}

void QuarnProvider::setVoiceQuality(VoiceQuality quality) {
  if (quality == voiceQuality_) return;
  voiceQuality_ = quality;
  notifyListeners();
  if (!_prefs->setString("voice_quality", std::string(quality.id()))) {
    consoleLog("Failed to persist voice quality: the preference could not be written");
  }
}

Task<void> QuarnProvider::maybePromptNotificationPermission() {
  if (_prefs->getBool("notif_prompt_done") == true) co_return;
  // Marked before asking, so a failing request never makes it ask again.
  _prefs->setBool("notif_prompt_done", true);
  if (!_deps.notificationPermission.status) co_return;
  // Copies of the hooks live in the coroutine frame, so the steps after the first wait need
  // nothing from the provider.
  auto statusHook = _deps.notificationPermission.status;
  auto requestHook = _deps.notificationPermission.request;
  try {
    auto query = statusHook();
    const std::string status = co_await std::move(query);
    // Any status other than "denied" ends here without a request.
    if (status == "denied" && requestHook) {
      auto ask = requestHook();
      co_await std::move(ask);
    }
  } catch (...) {
  }
}

// The question itself uses up the prompt: the first call stores the mark and returns true, later
// calls find it and return false. Call it when the prompt can really be shown.
bool QuarnProvider::shouldShowSharePrompt() {
  if (_prefs->getBool("share_prompt_done") == true) return false;
  _prefs->setBool("share_prompt_done", true);
  return true;
}

// Returns true for a "setup_complete" reply and false otherwise. On false, setupError_ holds the
// text for the user, unless the provider was disposed of during the wait.
Task<bool> QuarnProvider::completeSetup(std::string avatarColor, std::string displayName, std::string role) {
  auto disposed = _disposed;
  setupError_.reset();
  const std::string normalized = normalizeDisplayName(displayName);
  Json payload = Json::object();
  payload["display_name"] = normalized;
  payload["team"] = "";
  payload["role"] = role;
  payload["avatar_color"] = avatarColor;
  Json reply;
  // The failure is kept for later so that the disposed test comes before either outcome touches a
  // member.
  std::optional<std::string> failure;
  try {
    auto request = _send("complete_setup", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (*disposed) co_return false;
  if (failure) {
    consoleLog("completeSetup error: " + *failure);
    setupError_ = "Quarn could not confirm setup. Check the connection and try again.";
    notifyListeners();
    co_return false;
  }

  // Works on a copy of the held status map, so its other keys survive the change. If there is no
  // map, or it is not an object, an empty one takes its place.
  Json status = (networkStatus_ && networkStatus_->is_object()) ? *networkStatus_ : Json::object();
  if (eventIs(reply, "setup_complete")) {
    identityHash_ = textOrNone(reply, "identity_hash");
    destinationHash_ = textOrNone(reply, "destination_hash");
    displayName_ = textOrNone(reply, "display_name").value_or(normalized);
    team_ = textOrNone(reply, "team").value_or("");
    role_ = textOrNone(reply, "role").value_or(role);
    avatarColor_ = textOrNone(reply, "avatar_color").value_or(avatarColor);
    isSetupComplete_ = true;
    // Written in either case: a reply without the flag stores false and so clears a pending mark
    // left from before.
    status["startup_announce_pending"] = json::isTrue(reply, "startup_announce_pending");
    networkStatus_ = std::move(status);
    _prefs->setBool("setup_complete", true);
    notifyListeners();
    co_return true;
  }

  setupError_ = textOrNone(reply, "error").value_or("Quarn could not finish setup. Try again.");
  if (const Json* recovery = json::find(reply, "startup_recovery"); recovery && recovery->is_object()) {
    status["startup_recovery"] = *recovery;
    networkStatus_ = std::move(status);
  }
  notifyListeners();
  co_return false;
}

Task<bool> QuarnProvider::announce() {
  if (!canAnnounce()) co_return false;
  auto disposed = _disposed;
  // The cooldown starts before the request goes out, so manualAnnounceCooldownRemaining reports it
  // while the reply is still awaited.
  _lastManualAnnounce = _clock->monotonicMs();
  notifyListeners();
  Json payload = Json::object();
  payload["display_name"] = displayName_;
  bool sent = false;
  try {
    auto request = _send("announce", std::move(payload));
    Json reply = co_await std::move(request);
    sent = eventIs(reply, "announce_sent");
  } catch (const std::exception& e) {
    consoleLog(std::string("announce error: ") + e.what());
  }
  if (*disposed) co_return false;
  if (sent) co_return true;
  // An announce that failed or was not confirmed takes its cooldown back, and no wait is reported
  // for it.
  _lastManualAnnounce.reset();
  notifyListeners();
  co_return false;
}

std::optional<std::chrono::milliseconds> QuarnProvider::manualAnnounceCooldownRemaining() const {
  if (!_lastManualAnnounce) return std::nullopt;
  const std::int64_t elapsed = _clock->monotonicMs() - *_lastManualAnnounce;
  // After 5,000 ms the result is 15,000 ms; at exactly 20,000 ms there is none left. A negative
  // elapsed time also counts as no cooldown, so the result cannot exceed the full 20 seconds.
  if (elapsed < 0 || elapsed >= kAnnounceCooldownMs) return std::nullopt;
  return std::chrono::milliseconds(kAnnounceCooldownMs - elapsed);
}

} // namespace quarn
