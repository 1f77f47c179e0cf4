#pragma once
// Desktop notifications for incoming messages, and the conversation a
// clicked notification belongs to. Nothing here throws to its caller.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

// The platform's notification facility. Implementations may throw from any
// call; NotificationService turns that into a console line.
class NotificationFacility {
public:
  using Activated = std::function<void(const std::string& payload)>;
  virtual ~NotificationFacility() = default;
  // onActivated runs when the user activates (clicks) a shown notification.
  virtual void init(const std::string& defaultActionLabel, Activated onActivated) = 0;
  // body is Pango markup, already escaped; title is plain text.
  virtual void show(int id, const std::string& title, const std::string& body, const std::string& payload) = 0;
  // The payload of the notification that launched the process, if any.
  virtual std::optional<std::string> launchPayload() = 0;
};

// The desktop facility, over libnotify.
std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility();

// Keeps what would have been shown; for tests of the service and its users.
class RecordingNotificationFacility final : public NotificationFacility {
public:
  struct Shown {
    int id;
    std::string title;
    std::string body;
    std::string payload;
  };
  std::vector<Shown> shown;
  std::string defaultActionLabel;
  bool initialised = false;
  bool failInit = false;
  // Calls whose ordinal (0-based) is listed here fail (and are not recorded).
  std::vector<int> failingShows;

  void init(const std::string& label, Activated onActivated) override;
  void show(int id, const std::string& title, const std::string& body, const std::string& payload) override;
  std::optional<std::string> launchPayload() override { return std::nullopt; }
  // The user clicks a notification carrying payload.
  void activate(const std::string& payload);

private:
  Activated onActivated_;
  int calls_ = 0;
};

class NotificationService {
public:
  static constexpr std::size_t kMaxBodyCharacters = 140;
  static constexpr std::size_t kMaxTitleCharacters = 140;
  using TapHandler = std::function<void(const std::string& payload)>;

  // Without a facility it uses the desktop's.
  explicit NotificationService(std::unique_ptr<NotificationFacility> facility = nullptr);
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  ~NotificationService();

  void init();
  // Shows one notification; title and body are peer-controlled text.
  void showMessage(const std::string& body, const std::string& payload, const std::string& title);
  std::optional<std::string> launchPayload();

  // Set by the shell while it exists; an empty handler clears it.
  void setTapHandler(TapHandler handler);

  // "peer:<hash>" or "group:<id>" into (kind, identifier); the identifier
  // keeps any further colons.
  static std::optional<std::pair<std::string, std::string>> parsePayload(std::string_view payload);

  // The text a notification shows, made safe for the notification server:
  // invalid UTF-8 repaired, control characters dropped, cut to 140 code
  // points plus "…" (only the first 64 KiB are ever read), the body escaped
  // as markup. Titles lose line breaks.
  static std::string notificationBody(std::string_view text);
  static std::string notificationTitle(std::string_view text);

private:
  struct Shared {
    TapHandler tapHandler;
  };
  std::unique_ptr<NotificationFacility> facility_;
  // Reached from the facility's callbacks, which may outlive this object.
  std::shared_ptr<Shared> shared_;
  int counter_ = 0;
};

} // namespace quarn
