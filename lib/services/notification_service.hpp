#pragma once
// Desktop notifications for incoming messages, and the conversation a
// clicked notification belongs to. Nothing here throws to its caller.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/utils/clock.hpp"

namespace quarn {

// The platform's notification facility. Implementations may throw from any
// call; NotificationService turns that into a console line.
class NotificationFacility {
public:
  using Activated = std::function<void(const std::string& payload)>;
  // What became of one show: nothing for shown, else why it failed.
  using Outcome = std::function<void(int id, const std::optional<std::string>& error)>;
  virtual ~NotificationFacility() = default;
  // onActivated runs when the user activates (clicks) a shown notification.
  virtual void init(const std::string& defaultActionLabel, Activated onActivated) = 0;
  // body is Pango markup, already escaped; title is plain text.
  virtual void show(int id, const std::string& title, const std::string& body, const std::string& payload) = 0;
  // The payload of the notification that launched the process, if any.
  virtual std::optional<std::string> launchPayload() = 0;
  // onClosed runs when the notification shown under an id is gone (closed by
  // the user, a click, or the server). A facility that cannot tell never
  // calls it.
  virtual void setClosedHandler(std::function<void(int id)> onClosed) { (void)onClosed; }
  // onOutcome runs once for every show that did not throw, when the server
  // has shown it or failed to (at once or later). The service holds back
  // further shows after a failure until one of them goes through.
  virtual void setOutcomeHandler(Outcome onOutcome) = 0;
  // The service no longer keeps track of id: its notification is taken off
  // the screen (a click on it could open nothing) and what was kept for it
  // is let go of.
  virtual void forget(int id) { (void)id; }
};

// The desktop facility: the notification server on the session bus, asked
// asynchronously, so showing never waits on the main loop. A call the server
// leaves unanswered fails on `clock` after kDesktopCallTimeoutMs.
constexpr std::int64_t kDesktopCallTimeoutMs = 10'000;
std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility(Clock& clock);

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
  // Calls whose ordinal (0-based) is listed here fail (and are not recorded);
  // with `absent` set, every call does.
  std::vector<int> failingShows;
  bool absent = false;
  std::vector<int> forgotten;

  void init(const std::string& label, Activated onActivated) override;
  void show(int id, const std::string& title, const std::string& body, const std::string& payload) override;
  std::optional<std::string> launchPayload() override { return std::nullopt; }
  void setClosedHandler(std::function<void(int id)> onClosed) override { onClosed_ = std::move(onClosed); }
  void setOutcomeHandler(Outcome onOutcome) override { onOutcome_ = std::move(onOutcome); }
  // The user clicks a notification carrying payload.
  void activate(const std::string& payload);
  // The notification shown under id goes away.
  void close(int id);
  void forget(int id) override { forgotten.push_back(id); }
  // Calls to show, failed ones included.
  int calls() const { return calls_; }

private:
  Activated onActivated_;
  std::function<void(int id)> onClosed_;
  Outcome onOutcome_;
  int calls_ = 0;
};

// One notification per conversation: a conversation's next message replaces
// its notification, and messages that come within kQuietMs of the last one
// shown are folded into one shown when that time is up ("12 new messages
// from Dara Nolan"), so a busy mesh is neither a stream of notifications
// nor a stream of calls to the notification server.
//
// All conversations share one budget: at most kBudgetShows notifications in
// any kBudgetWindowMs. A message past it starts one summary ("40 new
// messages from 25 people") that takes the place of the conversations'
// notifications and tells of every message until it is closed, shown again
// at most every kQuietMs. A server that fails a show is logged once; what
// comes meanwhile is held back and tried again after kRetryMs, then twice as
// long each time it fails, up to kRetryMaxMs.
class NotificationService {
public:
  static constexpr std::size_t kMaxBodyCharacters = 140;
  static constexpr std::size_t kMaxTitleCharacters = 140;
  static constexpr std::int64_t kQuietMs = 3000;
  // Conversations whose notification is kept track of; the least recently
  // shown beyond them start afresh.
  static constexpr std::size_t kConversationsKept = 64;
  static constexpr std::size_t kBudgetShows = 8;
  static constexpr std::int64_t kBudgetWindowMs = 10'000;
  static constexpr std::int64_t kRetryMs = 30'000;
  static constexpr std::int64_t kRetryMaxMs = 600'000;
  // Senders a summary tells apart; beyond them every sender counts as new.
  static constexpr std::size_t kPeopleCounted = 65'536;
  using TapHandler = std::function<void(const std::string& payload)>;

  // Without a facility it uses the desktop's; without a clock, the system's.
  explicit NotificationService(std::unique_ptr<NotificationFacility> facility = nullptr, Clock* clock = nullptr);
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  ~NotificationService();

  void init();
  // Tells of one message of the conversation `payload`; title and body are
  // peer-controlled text.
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

  // What a notification of `count` messages says: the message itself for
  // one, else how many there are and from whom (or in which group).
  static std::string summary(std::size_t count, const std::string& payload, const std::string& title);
  // What the summary of all conversations says.
  static std::string peopleSummary(std::size_t messages, std::size_t people);

private:
  struct Conversation {
    int id = 0;
    // Messages since its notification was last gone, and how many of them
    // the one on screen tells of.
    std::size_t count = 0;
    std::size_t shownCount = 0;
    // Messages not shown yet.
    bool due = false;
    std::string title;
    std::string body;
    std::int64_t shownAt = 0;
    std::uint64_t lastUse = 0;
    // A notification of it was handed to the facility and not closed since.
    bool onScreen = false;
    Timer later;
  };
  // Senders by a hash of their payload, and those beyond kPeopleCounted.
  struct Senders {
    std::unordered_set<std::size_t> known;
    std::size_t beyond = 0;
    void add(std::size_t hash);
    std::size_t size() const { return known.size() + beyond; }
  };
  struct Summary {
    bool active = false;
    int id = 0;
    std::size_t messages = 0;
    Senders people;
    // How many messages the one on screen tells of, and who sent those
    // that came since.
    std::size_t shownMessages = 0;
    Senders since;
    bool due = false;
    std::int64_t shownAt = 0;
    Timer later;
  };
  struct Shared {
    TapHandler tapHandler;
    // Conversations by payload.
    std::map<std::string, Conversation> conversations;
    // Cleared when the service goes: facility callbacks may come later.
    NotificationService* owner = nullptr;
  };
  void schedule(const std::string& payload, Conversation& c);
  void show(const std::string& payload, Conversation& c);
  bool spendBudget();
  void startSummary();
  void countInSummary(const std::string& payload, std::size_t messages);
  void scheduleSummary();
  void showSummary();
  void showOwed();
  void closed(int id);
  void failed(int id, const std::string& error);
  void succeeded(int id);
  // Whether a show may go to the facility now.
  bool mayShow() const;
  void forgetOldest();

  // Declared before the facility, which the desktop's is made with.
  Clock* clock_;
  std::unique_ptr<NotificationFacility> facility_;
  // Reached from the facility's callbacks, which may outlive this object.
  std::shared_ptr<Shared> shared_;
  int counter_ = 0;
  std::uint64_t uses_ = 0;
  Summary summary_;
  // When the latest notifications were shown, oldest first.
  std::deque<std::int64_t> spent_;
  // The server failed a show; nothing goes until retryAt_, and then one
  // show at a time until one is answered.
  bool failing_ = false;
  bool probing_ = false;
  std::optional<int> probeId_;
  std::int64_t retryMs_ = kRetryMs;
  std::int64_t retryAt_ = 0;
  Timer retry_;
};

} // namespace quarn
