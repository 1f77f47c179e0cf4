#pragma once
// The first-run setup's state and decisions: which steps exist, which one is
// current, what the user chose, what is busy, how each button moves, and the
// two jobs that talk to the outside (permissions, restore from a backup).
// The view draws it and forwards input; everything outside goes through
// SetupFlowHost so that the flow runs without a display.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/services/permission_facility.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn::setup {

struct StepDef {
  std::string key;
  std::string title;
  std::string cta;
  bool skippable = false;
  bool terminal = false;
};

// What an import page answers once a restore was staged.
struct RestoredBackup {
  std::optional<std::string> masterKeyB64;
  std::optional<std::string> transactionId;
};

using RestoreSendFn = std::function<Task<Json>(std::string name, Json payload)>;

inline constexpr const char* kValidationHint = "⚠ ENTER A NAME TO CONTINUE";
inline constexpr const char* kStrictNotApplied = "Your privacy choice could not be applied. Review Strict mode in Settings.";
inline constexpr const char* kSetupFailed = "Setup failed — check backend connection";
inline constexpr const char* kRestorePrefFailed = "Could not save restore recovery state. Try again.";
inline constexpr const char* kRestoreRequestedKey = "onboarding_restore_requested";
inline constexpr const char* kRestorePendingKey = "restore_setup_pending";
inline constexpr const char* kExplainerSeenKey = "explainer_seen";
inline constexpr const char* kDefaultAvatarColor = "#F97316";

// The screen, the store and the navigator as the flow sees them.
class SetupFlowHost {
public:
  virtual ~SetupFlowHost() = default;
  virtual void rebuild() = 0;
  virtual void snack(std::string text, int ms) = 0; // ms 0: the default duration
  virtual void markWhatsNewSeen() = 0;
  virtual Task<bool> setStrictMode(bool enabled) = 0;
  virtual Task<bool> completeSetup(std::string avatarColor, std::string displayName, std::string role) = 0;
  virtual std::optional<std::string> setupError() = 0;
  // Every route replaced by a fresh start-up router whose back end runs; a
  // notice is shown over the new page for 10 s. The flow may be gone after.
  virtual void handOver(std::optional<std::string> notice) = 0;

  virtual bool connected() = 0;
  virtual bool hasIdentity() = 0;
  virtual Task<std::optional<RestoredBackup>> openImportPage(RestoreSendFn send, bool deviceHasIdentity) = 0;
  virtual Task<Json> sendRequest(std::string name, Json payload) = 0;
  virtual void markRestoreStatusUnknown() = 0;
  // The store's part of settling an imported restore. It does not depend on
  // the screen: once the import was sent, the settlement runs to its end
  // even when the screen goes meanwhile.
  struct RestoreSettlement {
    // Nothing, or the sentence to show before the hand-over.
    std::function<Task<std::optional<std::string>>(RestoredBackup)> applyKey;
    std::function<Task<void>()> retryRestoreKey;
    std::function<Task<void>()> fetchNetworkStatus;
  };
  virtual RestoreSettlement restoreSettlement() = 0;
  virtual Task<void> showKeyNotice(std::string sentence) = 0;
};

class SetupFlow {
public:
  // store: the display name and avatar colour the store holds already.
  SetupFlow(bool preview, std::optional<std::string> initialStep, std::function<void()> onGateReached,
            SetupFlowHost& host, Preferences& prefs, PermissionFacility& permissions, std::string storeName = {},
            std::string storeColor = {});
  ~SetupFlow();
  SetupFlow(const SetupFlow&) = delete;
  SetupFlow& operator=(const SetupFlow&) = delete;

  // A new phase or initial step starts over at the start step.
  void reconfigure(bool preview, std::optional<std::string> initialStep, std::function<void()> onGateReached);

  // ----- views
  std::vector<StepDef> steps() const;
  int stepIdx() const;
  // A step's place in the walk as its heading and the rail number it (from 1).
  int stepNumber(const std::string& key) const { return indexOf(key) + 1; }
  const std::string& stepKey() const { return stepKey_; }
  bool isPreview() const { return preview_; }
  bool isPreviewGateStep() const;
  int previewStage() const;
  bool identityValid() const;
  bool canAdvance() const;
  // Under the primary button once pressed while the name is refused.
  std::string validationHint() const;
  bool canSkip() const;
  bool canBack() const { return stepIdx() > 0; }
  std::string primaryCtaLabel() const;
  // "Decide later", "Set up later", "Not now", or empty.
  std::string skipLabel() const;
  bool busy() const { return launching_ || requestingPermission_; }

  // ----- fields the bodies read and write
  const std::string& name() const { return name_; }
  void setName(std::string name);
  const std::string& avatarColor() const { return avatarColor_; }
  void setAvatarColor(std::string color);
  std::optional<bool> strictChoice() const { return strictChoice_; }
  void setStrictChoice(std::optional<bool> choice);
  std::optional<bool> permGranted(const std::string& key) const;
  bool permUnavailable(const std::string& key) const { return permUnavailable_.count(key) > 0; }
  bool tourEnabled() const { return tourEnabled_; }
  int tourIdx() const { return tourIdx_; }
  void setTourIdx(int idx);
  const std::optional<std::string>& reviewReturnKey() const { return reviewReturnKey_; }
  bool blockedShown() const { return blockedShown_; }
  bool launching() const { return launching_; }
  bool requestingPermission() const { return requestingPermission_; }
  bool restoring() const { return restoring_; }
  bool restoreRequested() const { return restoreRequested_; }
  bool restoreOpening() const { return restoreOpening_; }

  // ----- actions
  void next();
  void gotoStep(int index);
  void gotoKey(const std::string& key) { gotoStep(indexOf(key)); }
  void back() { gotoStep(stepIdx() - 1); }
  void backFromFooter();
  void skipStep();
  void skipFromChrome();
  void skipToTerminal() { gotoStep(static_cast<int>(steps().size()) - 1); }
  void editReview(const std::string& key);
  void finishReviewEditOrAdvance();
  void showBlockedReason();
  // A rail row: a later row only while advancing is allowed.
  void railTap(int index);
  // The Ready step's "Take a quick tour".
  void startTour();
  Task<void> launch();

  // ----- permissions
  Task<void> syncPermissionStatuses();
  Task<void> syncOnePermissionStatus(std::string key);
  Task<void> requestOnboardingAccess(std::string key);
  // The application came back to the foreground.
  void onResumed();

  // ----- restore
  Task<void> restoreFromWelcome();
  void resumeRequestedRestore();
  void onRestoreConnection();
  // The store changed: a finish waiting for the link to the back end goes on
  // once it is up.
  void onLinkChanged();
  void cancelWelcomeRestore();
  Task<void> restoreFromBackup();

private:
  int indexOf(const std::string& key) const;
  void resetToStart();
  RestoreSendFn makeSend();
  Task<void> requestPermission(std::string key);
  Task<void> openWelcomeRestore();

  bool preview_;
  std::optional<std::string> initialStep_;
  std::function<void()> gate_;
  SetupFlowHost& host_;
  Preferences& prefs_;
  PermissionFacility& permissions_;

  std::string stepKey_;
  std::string name_;
  std::string avatarColor_ = kDefaultAvatarColor;
  std::optional<bool> strictChoice_;
  std::map<std::string, std::optional<bool>> permGranted_{
      {"location", std::nullopt}, {"bluetooth", std::nullopt}, {"notifications", std::nullopt}};
  std::set<std::string> permUnavailable_;
  bool tourEnabled_ = false;
  int tourIdx_ = 0;
  std::optional<std::string> reviewReturnKey_;
  bool blockedShown_ = false;
  bool launching_ = false;
  std::optional<Completer<void>> linkUp_; // a finish waits on it for the link
  bool requestingPermission_ = false;
  bool restoring_ = false;
  bool restoreRequested_ = false;
  bool restoreOpening_ = false;
  LifeToken life_;
};

// The Ready step's title: its first word from the display name.
std::string readyTitle(const std::string& name);

// The preview's avatar colour: the store's when it is "#" and six hex digits.
bool isAvatarHex(const std::string& color);

} // namespace quarn::setup
