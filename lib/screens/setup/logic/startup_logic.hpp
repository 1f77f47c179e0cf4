#pragma once
// What the start-up's loose ends show, decided without a display: the
// recovery screen's sentence and actions by the back end's reason code, the
// restore-pending screen's headline, the announce banner's visibility, the
// update dialog's texts, and the replies that count as success.
#include <optional>
#include <string>
#include <utility>

#include "lib/utils/json.hpp"

namespace quarn::setup {

// ---------------------------------------------------------------- recovery

inline constexpr const char* kRecoveryTitle = "Startup needs attention";
inline constexpr const char* kRecoveryPausedLine =
    "Messaging is paused. Quarn has not reset your saved identity, history or trust settings.";
inline constexpr const char* kRecoveryRestartSentence =
    "Fully close and reopen Quarn to retry startup with the saved files.";
inline constexpr const char* kRecoverySupportLine =
    "If this continues, keep the original files and contact support with boot_debug.log and backend.log from the "
    "Quarn data folder.";
inline constexpr const char* kRetryFailed = "Could not check the saved files. Try again.";
inline constexpr const char* kRecoverFailed =
    "Recovery could not finish. Saved files have been retained. Check again before retrying.";

// The sentence of a reason code (exact, case-sensitive; anything else gets
// the default).
std::string recoverySentence(const std::string& reason);

struct RecoveryView {
  std::string reason;
  std::string body;
  bool actions = false;         // nothing but the sentences while only a restart helps
  bool networkPanel = false;    // the configuration recovery panel, for "network_start_failed"
  bool checkAgain = false;
  std::optional<std::string> transactionButton; // "Cancel restore" or "Restore previous profile"
  bool cancelNotRollback = false;
  bool identityRestore = false; // "Restore original identity from backup"
  bool enabled = false;         // idle and connected
  Json transaction = Json::object();
};

// `status` is the store's status map (null when it has none).
RecoveryView recoveryView(const Json& status, bool restartRequired, bool busy, bool connected);

bool retryStartupSucceeded(const Json& reply);
bool restoreCancelSucceeded(const Json& reply);
// "confirm": true and the transaction's "transaction_id" (null when absent).
Json transactionRequest(const Json& transaction, bool confirm);

// The recovery screen's request function for the import dialog: its import
// becomes the identity-only restore, confirmed; every other request passes
// unchanged.
std::pair<std::string, Json> recoveryRequestFor(const std::string& name, const Json& payload);

// ---------------------------------------------------------------- restore pending

inline constexpr const char* kCancelNotConfirmed =
    "Cancellation was not confirmed. Check the restore status before reopening Quarn.";

struct PendingView {
  std::string headline;
  std::string body;
  std::optional<std::string> errorLine;   // the store's restore-key or restore-status sentence
  std::optional<std::string> retryLabel;  // "Retry key confirmation" or "Retry restore status"
  bool cancelButton = false;
  bool enabled = false;
  Json transaction; // null when there is none
};

PendingView restorePendingView(const Json& status, const std::optional<std::string>& keyError,
                               const std::optional<std::string>& statusError, bool cancelledHere, bool busy,
                               bool connected);

// ---------------------------------------------------------------- banner and update

inline constexpr const char* kAnnounceSentence =
    "Presence could not be announced. Messaging is ready; Quarn will retry.";
bool announceBannerVisible(bool connected, const Json& status);

std::string updateTitle(const std::string& offeredVersion);
std::string updateHint(const std::string& runningVersion);
inline constexpr const char* kUpdateBody =
    "Opening the download page in your browser. Install it the same way you did the first time \u2014 your "
    "identity, messages and networks stay on this device.";

} // namespace quarn::setup
