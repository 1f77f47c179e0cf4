#pragma once
// The start-up router's decision as a pure function: which single view fills
// the window for the router's own state and what it reads of the store and
// the back-end host, and which changes that build makes. Also the content of
// the back-end failure screen. Display-free, so both are tested headless.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/services/backend_process.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

enum class StartupView {
  blank,               // the preferences are not read yet
  setupPreview,        // first-run preview; nothing is started
  startupRecovery,     // the status map holds "startup_recovery"
  configRecovery,      // the status map holds "config_recovery"
  backendFailure,      // the router's own failure sentence
  restorePending,      // a restore is paused or its key failed
  restoreCheck,        // "Checking your restore"
  setupPostActivation, // setup after activation, at its identity step
  shell,               // the five-tab shell
};

// The value's name, for the UI journal and test messages.
const char* toString(StartupView view);

inline constexpr const char* kSetupCompletePref = "setup_complete";
inline constexpr const char* kRestoreSetupPendingPref = "restore_setup_pending";
inline constexpr const char* kExplainerSeenPref = "explainer_seen";

namespace startup_text {
inline constexpr const char* kNotConnected = "Quarn\u2019s local service has not connected. Try again.";
inline constexpr const char* kKeyUnreadable =
    "Quarn could not access its saved encryption key. Unlock your device and try again.";
inline constexpr const char* kStartFailed = "Quarn could not start its local service. Try again.";
inline constexpr const char* kStillFailed = "Quarn still could not start. Try again.";
} // namespace startup_text

// Where a restore the back end staged for its next start stands: the router
// restarts the back end once for it, and says to reopen Quarn when that
// cannot be done or did not apply it.
enum class RestoreRestart { none, asked, awaitingReturn, needsReopen };

// The router's own fields.
struct StartupRouterState {
  std::optional<bool> setupComplete; // nothing until the preferences are read
  bool restorePending = false;
  bool explainerSeen = false;
  bool backendRunning = false; // a start has been made or scheduled
  bool starting = false;       // a guarded start is in flight
  std::optional<std::string> startupFailure;
  // The back end said setup is not done; it stays not done until the back
  // end says otherwise, also while a restart has the link down.
  bool backendSetupIncomplete = false;
  RestoreRestart restoreRestart = RestoreRestart::none;

  bool operator==(const StartupRouterState&) const = default;
};

// What one build reads of the store and the back-end host.
struct StartupStoreView {
  bool connected = false;
  bool networkStatusFresh = false; // read on the current connection
  bool hostFailureEmpty = true; // the host's own failure sentence is unset
  std::optional<Json> networkStatus;
  bool restoreKeyError = false;
  std::optional<bool> storeSetupComplete; // nothing until the back end answered
  bool restoreKeyReconciled = false;
  std::optional<std::string> restoreState;
};

struct StartupDecision {
  StartupView view = StartupView::blank;
  StartupRouterState state; // the router's fields after this build
  bool scheduleStart = false;   // run the guarded start once after the current frame
  bool cancelWatchdog = false;  // the link is connected and the host reports nothing
  // Persist a settled restore with this setup state (without waiting).
  std::optional<bool> rememberResolvedRestore;
  // Restart the back end so that it applies the staged restore.
  bool restartForRestore = false;
};

// One build of the router, rows top to bottom; the first row that applies
// gives the view. The changes it makes hold from then on without asking for
// another build.
StartupDecision decideStartupRoute(StartupRouterState state, const StartupStoreView& store);

// Whether the supervisor's status replaces whatever the router routed to
// (another copy holds the profile, or the supervisor gave up).
bool hostStatusTakesOver(const BackendHostStatus& status);

// ---------------------------------------------------------------- failure screen

struct BackendFailureContent {
  bool alreadyRunning = false; // warning tone; otherwise danger
  std::string icon;
  std::string title;
  std::string detail;
  std::optional<std::string> hint;
  // The host log's last error line, one line of plain text within
  // kMaxShownErrorChars.
  std::optional<std::string> lastError;
  std::vector<std::string> logPaths; // most useful first
};

inline constexpr const char* kDataFolderPlaceholder = "<Quarn data folder>";
inline constexpr std::size_t kMaxShownErrorChars = 300;

// What the failure screen says for a status, given the home folder the
// supervisor was last started with (nothing before the first start), the
// last error line the host log recorded, and whether a log file exists.
// Only files that exist are listed; the host log comes first when the error
// shown is its own, since the lines around it tell the rest. Without a home
// folder nothing is asked and the names stand under the placeholder.
BackendFailureContent backendFailureContent(const BackendHostStatus& status,
                                            const std::optional<std::string>& homeFolder,
                                            const std::optional<std::string>& lastErrorLine,
                                            const std::function<bool(const std::string& path)>& exists);

} // namespace quarn
