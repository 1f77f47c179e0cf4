/*
 * Drives first-run setup: which steps exist, which one is shown, when the user may go on, and the
 * permission requests, final launch and backup restore behind them. The current step is kept as a
 * key, and its index is looked up in a list built afresh from the preview and tour flags. Changes
 * end in host_.rebuild(), which has the page draw again. Long work runs in coroutines that check a
 * life token after waits before touching the flow, and a successful launch or restore ends with
 * host_.handOver().
 */
#include "lib/screens/setup/logic/setup_flow.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::setup {
namespace {

// Blank text gives an empty string. For "  Ann " the first kept index is 2 and the last 4, so 4 -
// 2 + 1 = 3 characters remain.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool granting(LocationPermission p) { return p == LocationPermission::whileInUse || p == LocationPermission::always; }
bool granting(NotificationPermission p) {
  return p == NotificationPermission::granted || p == NotificationPermission::limited;
}

} // namespace

// Takes the first word of the normalized name: "Ann Lee" is greeted as "Ann", and a name with no
// word gets the neutral title.
std::string readyTitle(const std::string& name) {
  // Only the first word is shown, but a pasted name can be one word of any length.
  std::istringstream words(normalizeDisplayName(name));
  std::string first;
  words >> first;
  if (first.empty()) return "Ready to start?";
  // A name from elsewhere (a restored profile) may be longer than any the
  // field takes; its layout would stall the step.
  return "You’re ready,\n" + cutWithEllipsis(first, kMaxDisplayNameBytes) + ".";
}

// Accepts "#1A2b3C" but not the short "#FFF", whose size is 4. The characters are taken as
// unsigned because std::isxdigit is undefined for negative values.
bool isAvatarHex(const std::string& color) {
  return color.size() == 7 && color[0] == '#' &&
         std::all_of(color.begin() + 1, color.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

SetupFlow::SetupFlow(bool preview, std::optional<std::string> initialStep, std::function<void()> onGateReached,
                     SetupFlowHost& host, Preferences& prefs, PermissionFacility& permissions, std::string storeName,
                     std::string storeColor)
    : preview_(preview), initialStep_(std::move(initialStep)), gate_(std::move(onGateReached)), host_(host),
      prefs_(prefs), permissions_(permissions) {
  resetToStart();
  // A blank stored value must not replace the default. The name is kept as stored, and launch()
  // trims it when it is sent.
  if (!trim(storeName).empty()) name_ = storeName;
  if (!trim(storeColor).empty()) avatarColor_ = storeColor;
}

SetupFlow::~SetupFlow() {
  // Must come before the completer is released: a launch() resumed by it has to find the flow
  // dead.
  life_.kill();
  // A finish waiting for the link ends (it finds the flow gone).
  if (linkUp_) linkUp_->complete();
}

// The tour flag is set before the step is looked up, since steps() lists "tour" only when it is
// on. An initial step that is not in the list, such as "tour" in preview, leaves the first step
// selected.
void SetupFlow::resetToStart() {
  tourEnabled_ = initialStep_ == std::optional<std::string>("tour");
  stepKey_ = steps().front().key;
  if (initialStep_ && indexOf(*initialStep_) >= 0) stepKey_ = *initialStep_;
}

void SetupFlow::reconfigure(bool preview, std::optional<std::string> initialStep, std::function<void()> onGateReached) {
  // Taken over even when nothing else changed, because two callbacks cannot be compared and the
  // old one may refer to a page that is gone. The early return below then keeps the user's place.
  gate_ = std::move(onGateReached);
  if (preview == preview_ && initialStep == initialStep_) return;
  preview_ = preview;
  initialStep_ = std::move(initialStep);
  resetToStart();
  host_.rebuild();
}

// ---------------------------------------------------------------- views

std::vector<StepDef> SetupFlow::steps() const {
  // The two flags at the end of each entry are skippable and terminal. Preview has this single
  // step, which makes it the gate step as well.
  if (preview_) return {{"welcome", "Welcome", "Get started", true, false}};
  std::vector<StepDef> list{
      {"identity", "Your profile", "Continue", false, false},
      {"network", "Your network", "Continue", true, false},
      {"permissions", "Stay connected", "Enable location", true, false},
      {"notifications", "Message alerts", "Allow notifications", true, false},
  };
  // The tour goes in before "support" and moves it from index 4 to 5, so an index must not be kept
  // across a change of tourEnabled_.
  if (tourEnabled_) list.push_back({"tour", "Quick tour", "Continue", false, false});
  list.push_back({"support", "Ready", "Start using Quarn", false, true});
  return list;
}

int SetupFlow::indexOf(const std::string& key) const {
  const auto list = steps();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// An unknown key falls back to index 0, which keeps the steps()[stepIdx()] lookups in range.
int SetupFlow::stepIdx() const { return std::max(indexOf(stepKey_), 0); }

bool SetupFlow::isPreviewGateStep() const {
  return preview_ && stepIdx() == static_cast<int>(steps().size()) - 1;
}

int SetupFlow::previewStage() const {
  if (stepKey_ == "network") return 1;
  if (stepKey_ == "permissions" || stepKey_ == "notifications") return 2;
  if (stepKey_ == "support" || stepKey_ == "tour") return 3;
  return 0;
}

bool SetupFlow::identityValid() const { return !displayNameError(name_).has_value(); }

// The name is checked again on the terminal step, because launch() sends it from there.
bool SetupFlow::canAdvance() const {
  const StepDef step = steps()[static_cast<std::size_t>(stepIdx())];
  if (step.key == "identity" || step.terminal) return identityValid();
  return true;
}

std::string SetupFlow::validationHint() const {
  const std::optional<std::string> reason = displayNameError(name_);
  if (!reason) return {};
  // "Enter a name" only for a missing name; any other refusal says why.
  if (normalizeDisplayName(name_).empty()) return kValidationHint;
  return "⚠ " + *reason;
}

bool SetupFlow::canSkip() const {
  const StepDef step = steps()[static_cast<std::size_t>(stepIdx())];
  return step.skippable && !step.terminal && !isPreviewGateStep();
}

std::string SetupFlow::primaryCtaLabel() const {
  // Unavailable counts as settled: where the platform has no such facility, asking again would
  // hold the user on the step. next() uses the same test, so label and action agree.
  const auto settled = [this](const char* key) { return permGranted(key) == true || permUnavailable(key); };
  if (stepKey_ == "permissions") return settled("location") ? "Continue" : "Enable location";
  if (stepKey_ == "notifications") return settled("notifications") ? "Continue" : "Allow notifications";
  return steps()[static_cast<std::size_t>(stepIdx())].cta;
}

std::string SetupFlow::skipLabel() const {
  if (stepKey_ == "network") return "Decide later";
  if (stepKey_ == "permissions") return "Set up later";
  if (stepKey_ == "notifications") return "Not now";
  return {};
}

// Nothing means no answer has been recorded yet, false a request that was not granted. Callers
// compare with true, which treats both as not granted.
std::optional<bool> SetupFlow::permGranted(const std::string& key) const {
  const auto it = permGranted_.find(key);
  return it == permGranted_.end() ? std::nullopt : it->second;
}

// ---------------------------------------------------------------- fields

void SetupFlow::setName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  host_.rebuild();
}

void SetupFlow::setAvatarColor(std::string color) {
  if (color == avatarColor_) return;
  avatarColor_ = std::move(color);
  host_.rebuild();
}

void SetupFlow::setStrictChoice(std::optional<bool> choice) {
  if (choice == strictChoice_) return;
  strictChoice_ = choice;
  host_.rebuild();
}

void SetupFlow::setTourIdx(int idx) {
  idx = std::clamp(idx, 0, 3);
  if (idx == tourIdx_) return;
  tourIdx_ = idx;
  host_.rebuild();
}

// ---------------------------------------------------------------- moves

void SetupFlow::gotoStep(int index) {
  const auto list = steps();
  index = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
  if (index == stepIdx()) return;
  stepKey_ = list[static_cast<std::size_t>(index)].key;
  blockedShown_ = false;
  host_.rebuild();
}

// The checks run in a fixed order: busy, valid name, permission, terminal step, preview gate, and
// then a plain move. On a permission step the first press only asks; once the permission is
// granted or found unavailable, the label reads "Continue" and another press moves on. After a
// refusal a press asks again, and skipping is the way forward.
void SetupFlow::next() {
  if (requestingPermission_ || launching_) return;
  if (!canAdvance()) {
    blockedShown_ = true;
    host_.rebuild();
    return;
  }
  if (stepKey_ == "permissions" || stepKey_ == "notifications") {
    const std::string perm = stepKey_ == "permissions" ? "location" : "notifications";
    if (permGranted(perm) != true && !permUnavailable(perm)) {
      spawn(requestOnboardingAccess(perm), "permission request");
      return;
    }
    finishReviewEditOrAdvance();
    return;
  }
  if (steps()[static_cast<std::size_t>(stepIdx())].terminal) {
    spawn(launch(), "finish setup");
    return;
  }
  if (isPreviewGateStep()) {
    if (gate_) gate_();
    return;
  }
  finishReviewEditOrAdvance();
}

void SetupFlow::finishReviewEditOrAdvance() {
  // The return key is cleared as it is read, so it serves one move. Editing "network" from the
  // review goes back to "support" and not on to "permissions".
  const std::optional<std::string> target = std::exchange(reviewReturnKey_, std::nullopt);
  if (!target) {
    gotoStep(stepIdx() + 1);
  } else {
    gotoStep(indexOf(*target));
  }
}

void SetupFlow::editReview(const std::string& key) {
  reviewReturnKey_ = "support";
  gotoStep(indexOf(key));
}

void SetupFlow::skipStep() {
  if (busy()) return; // the footer disables it while busy
  if (reviewReturnKey_) {
    finishReviewEditOrAdvance();
  } else if (stepKey_ == "permissions") {
    gotoStep(indexOf("notifications"));
  } else {
    gotoStep(stepIdx() + 1);
  }
}

void SetupFlow::backFromFooter() {
  if (busy()) return; // the page refuses back while busy
  if (reviewReturnKey_) {
    // The terminal step cannot finish without a valid name, so going back leads straight to the
    // field that needs it.
    finishReviewEditOrAdvance();
  } else if (steps()[static_cast<std::size_t>(stepIdx())].terminal && !canAdvance()) {
    gotoStep(indexOf("identity"));
  } else {
    back();
  }
}

void SetupFlow::skipFromChrome() {
  if (preview_) {
    if (gate_) gate_();
    return;
  }
  const int identity = indexOf("identity");
  if (identity < 0 || stepIdx() >= identity) {
    skipToTerminal();
  } else {
    gotoStep(identity);
  }
}

void SetupFlow::showBlockedReason() {
  if (canAdvance() || launching_) return;
  blockedShown_ = true;
  host_.rebuild();
}

void SetupFlow::railTap(int index) {
  // Only forward jumps are held back by an invalid name; earlier steps stay within reach.
  if (index > stepIdx() && !canAdvance()) {
    blockedShown_ = true;
    host_.rebuild();
    return;
  }
  gotoStep(index);
}

void SetupFlow::startTour() {
  // Set first, or indexOf("tour") would give -1 and gotoStep() would land on the first step.
  tourEnabled_ = true;
  host_.rebuild();
  gotoStep(indexOf("tour"));
}

// Finishes setup in order: wait for the link, apply the strict choice, complete the setup, hand
// over. After each wait the life token is checked, because the flow may have been destroyed
// meanwhile.
Task<void> SetupFlow::launch() {
  if (launching_) co_return;
  launching_ = true;
  host_.rebuild();
  const WeakLife life = life_.weak();
  host_.markWhatsNewSeen();
  if (!life.alive()) co_return;
  // A press made before the link to the back end is up waits for it: sent
  // meanwhile, the requests would reach the back end ahead of the link's
  // authentication and be refused.
  if (!host_.connected()) {
    linkUp_ = Completer<void>();
    auto waiting = awaitCompleter(*linkUp_);
    co_await std::move(waiting);
    if (!life.alive()) co_return;
  }

  bool strictApplied = true;
  // No choice means no request. A refused one is tried once more; a second refusal does not stop
  // setup but is passed to the next page as a notice.
  if (strictChoice_) {
    const bool choice = *strictChoice_;
    auto first = host_.setStrictMode(choice);
    strictApplied = co_await std::move(first);
    if (!life.alive()) co_return;
    if (!strictApplied) {
      auto second = host_.setStrictMode(choice);
      strictApplied = co_await std::move(second);
      if (!life.alive()) co_return;
    }
  }

  auto completing = host_.completeSetup(avatarColor_, trim(name_), "");
  const bool done = co_await std::move(completing);
  if (!life.alive()) co_return;
  // Cleared before the outcome is handled, so after a failure the user can press again.
  launching_ = false;
  host_.rebuild();
  if (done) {
    // The hand-over drops this flow; the notice belongs to the new page.
    host_.handOver(strictApplied ? std::nullopt : std::optional<std::string>(kStrictNotApplied));
  } else {
    host_.snack(host_.setupError().value_or(kSetupFailed), 0);
  }
}

// ---------------------------------------------------------------- permissions

Task<void> SetupFlow::syncPermissionStatuses() {
  std::vector<Task<void>> checks;
  checks.push_back(syncOnePermissionStatus("location"));
  checks.push_back(syncOnePermissionStatus("notifications"));
  auto all = whenAll(std::move(checks));
  co_await std::move(all);
}

// Records a grant and nothing less: a negative answer leaves the entry alone, so a silent check
// does not count as a refusal. The key is taken by value so that it lives in the coroutine's frame
// across the waits.
Task<void> SetupFlow::syncOnePermissionStatus(std::string key) {
  const WeakLife life = life_.weak();
  // Taken out of the flow before the first wait, because the second call below may run when the
  // flow is already gone.
  PermissionFacility& facility = permissions_;
  bool granted = false;
  try {
    if (key == "location") {
      auto on = facility.locationServicesEnabled();
      if (co_await std::move(on)) {
        auto check = facility.checkLocation();
        granted = granting(co_await std::move(check));
      }
    } else if (key == "notifications") {
      auto check = facility.checkNotifications();
      granted = granting(co_await std::move(check));
    }
  } catch (const PermissionNotImplemented& e) {
    consoleLog("Permission status check for " + key + " failed: " + e.what());
    if (life.alive()) {
      // Kept apart from other failures, which may pass: this mark makes next() let the user
      // through the step.
      permUnavailable_.insert(key);
      host_.rebuild();
    }
    co_return;
  } catch (const std::exception& e) {
    consoleLog("Permission status check for " + key + " failed: " + e.what());
    co_return;
  }
  if (granted && life.alive() && permGranted(key) != true) {
    permGranted_[key] = true;
    host_.rebuild();
  }
}

// Holds the flag that makes next() ignore presses while the system's question is open.
// requestPermission() turns its standard exceptions into a notice or a mark, so the flag is
// cleared afterwards.
Task<void> SetupFlow::requestOnboardingAccess(std::string key) {
  if (requestingPermission_) co_return;
  requestingPermission_ = true;
  host_.rebuild();
  const WeakLife life = life_.weak();
  auto asking = requestPermission(key);
  co_await std::move(asking);
  if (!life.alive()) co_return;
  requestingPermission_ = false;
  host_.rebuild();
}

Task<void> SetupFlow::requestPermission(std::string key) {
  const WeakLife life = life_.weak();
  PermissionFacility& facility = permissions_;
  bool granted = false;
  std::optional<std::string> message;
  try {
    if (key == "location") {
      auto on = facility.locationServicesEnabled();
      if (!co_await std::move(on)) {
        message = "Location services are turned off on this device. Turn them on in your system settings, then try "
                  "again.";
      } else {
        auto check = facility.checkLocation();
        LocationPermission answer = co_await std::move(check);
        // The system is asked only when the current status does not already grant access, so a
        // user who allowed it earlier sees no question.
        if (!granting(answer)) {
          auto ask = facility.requestLocation();
          answer = co_await std::move(ask);
        }
        granted = granting(answer);
        if (!granted && answer == LocationPermission::deniedForever) {
          message = "Location was refused earlier and the system will not ask again. Turn it on for Quarn in your "
                    "device settings.";
        }
      }
    } else {
      auto ask = facility.requestNotifications();
      granted = granting(co_await std::move(ask));
    }
  } catch (const PermissionNotImplemented& e) {
    consoleLog("Permission " + key + " cannot be requested on this platform: " + e.what());
    if (life.alive()) {
      permUnavailable_.insert(key);
      host_.rebuild();
    }
    co_return;
  } catch (const std::exception& e) {
    consoleLog("Permission request for " + key + " failed: " + e.what());
    granted = false;
    message = "Couldn't ask for " + key + " permission. Try again, or turn it on in the Settings app.";
  }
  if (!life.alive()) co_return;
  permGranted_[key] = granted;
  host_.rebuild();
  if (!granted) {
    host_.snack(message.value_or(key + " permission denied — you can turn it on later in the Settings app."), 5'000);
  }
}

void SetupFlow::onResumed() {
  // The user may have changed a permission in the system settings while the application was in the
  // background.
  if (!preview_) spawn(syncPermissionStatuses(), "permission re-check");
}

// ---------------------------------------------------------------- restore

Task<void> SetupFlow::restoreFromWelcome() {
  const WeakLife life = life_.weak();
  // The wish is stored because the gate leaves this page; resumeRequestedRestore() picks it up in
  // a flow that is not a preview.
  prefs_.setBool(kRestoreRequestedKey, true);
  if (life.alive() && gate_) gate_();
  co_return;
}

void SetupFlow::resumeRequestedRestore() {
  if (preview_) return;
  if (prefs_.getBool(kRestoreRequestedKey) != true) return;
  restoreRequested_ = true;
  host_.rebuild();
  // Opens the restore at once if the link is up; otherwise the request stays set for a later call
  // of onRestoreConnection().
  onRestoreConnection();
}

void SetupFlow::onLinkChanged() {
  // The completer is taken out before it is completed, since completing may resume launch() and
  // with it the hand-over that drops this flow. A further link change then finds nothing to
  // complete.
  if (linkUp_ && host_.connected()) std::exchange(linkUp_, std::nullopt)->complete();
}

void SetupFlow::onRestoreConnection() {
  if (restoreRequested_ && !restoreOpening_ && host_.connected()) spawn(openWelcomeRestore(), "open restore");
}

Task<void> SetupFlow::openWelcomeRestore() {
  const WeakLife life = life_.weak();
  // Raised before anything else, so another connection change cannot open a second import page.
  // The stored wish is removed before the page opens, so it is used once and a later start does
  // not bring the page back.
  restoreOpening_ = true;
  host_.rebuild();
  prefs_.remove(kRestoreRequestedKey);
  if (!life.alive()) co_return;
  restoreRequested_ = false;
  host_.rebuild();
  auto restoring = restoreFromBackup();
  co_await std::move(restoring);
  if (!life.alive()) co_return;
  restoreOpening_ = false;
  host_.rebuild();
}

void SetupFlow::cancelWelcomeRestore() {
  restoreRequested_ = false;
  host_.rebuild();
  prefs_.remove(kRestoreRequestedKey);
}

namespace {

// The import page's requests, through the store's link. The page may outlive
// the flow; a request from it then goes nowhere rather than through a host
// that is gone.
Task<Json> sendForRestore(SetupFlowHost* host, Preferences* prefs, WeakLife life, std::string name, Json payload) {
  if (!life.alive()) throw std::runtime_error("Setup is no longer open.");
  if (name == "import_identity_backup") {
    const std::optional<bool> before = prefs->getBool(kRestorePendingKey);
    // Written before the import is sent: if the answer gets lost, the flag still shows that a
    // restore may have happened and has to be settled. Without a stored flag the import is not
    // sent at all.
    if (!prefs->setBool(kRestorePendingKey, true)) {
      // A failed write still holds the value in memory; left there it would
      // make the flow settle a restore that was never sent.
      if (before) {
        prefs->setBool(kRestorePendingKey, *before);
      } else {
        prefs->remove(kRestorePendingKey);
      }
      throw std::runtime_error(kRestorePrefFailed);
    }
    host->markRestoreStatusUnknown();
  }
  auto sending = host->sendRequest(std::move(name), std::move(payload));
  co_return co_await std::move(sending);
}

} // namespace

RestoreSendFn SetupFlow::makeSend() {
  SetupFlowHost* host = &host_;
  Preferences* prefs = &prefs_;
  const WeakLife life = life_.weak();
  // A plain lambda that calls a coroutine function: the values are copied into that coroutine's
  // parameters, so a request under way does not depend on this closure staying alive.
  return [host, prefs, life](std::string name, Json payload) {
    return sendForRestore(host, prefs, life, std::move(name), std::move(payload));
  };
}

// Opens the import page and settles what came of it. No result and no pending flag means the
// import was not sent, and nothing changes. No result with the flag set means it was sent but its
// outcome did not arrive, so everything except applying the key still runs.
Task<void> SetupFlow::restoreFromBackup() {
  if (restoring_) co_return;
  const WeakLife life = life_.weak();
  if (!host_.connected()) {
    host_.snack("Still starting up — try again in a moment.", 4'000);
    co_return;
  }
  RestoreSendFn send = makeSend();
  auto page = host_.openImportPage(std::move(send), host_.hasIdentity());
  std::optional<RestoredBackup> result = co_await std::move(page);
  if (!life.alive()) co_return;
  // Read afresh: the page itself wrote the flag when it sent the import.
  if (!result && prefs_.getBool(kRestorePendingKey) != true) co_return;
  restoring_ = true;
  host_.rebuild();
  // From here the restore is settled whether or not the screen stays: the
  // key, the store's view of the restore and the explainer flag; only the
  // notice and the hand-over need the screen.
  const SetupFlowHost::RestoreSettlement settle = host_.restoreSettlement();
  // Copied out for the same reason as the settlement: the flow may be gone by the time the flag is
  // written.
  Preferences* prefs = &prefs_;
  if (result) {
    auto applying = settle.applyKey(*result);
    const std::optional<std::string> sentence = co_await std::move(applying);
    if (sentence && life.alive()) {
      auto notice = host_.showKeyNotice(*sentence);
      co_await std::move(notice);
    }
  }
  auto retry = settle.retryRestoreKey();
  co_await std::move(retry);
  auto fetch = settle.fetchNetworkStatus();
  co_await std::move(fetch);
  prefs->setBool(kExplainerSeenKey, true);
  if (!life.alive()) co_return;
  restoring_ = false;
  host_.rebuild();
  // Comes last, because the hand-over may drop the flow and no member may be touched after it.
  host_.handOver(std::nullopt);
}

} // namespace quarn::setup
