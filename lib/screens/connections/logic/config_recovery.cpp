/*
 * Words the recovery panel and runs the coroutines behind its buttons, as well as the save of the
 * repair dialog. display() merges the fetched status map with flags the coroutines set, so the
 * panel is recomputed on each call and nothing derived is stored. Each coroutine takes a weak life
 * handle before its first suspension and tests it after every co_await, because the model may be
 * destroyed meanwhile. When a reset or a save gets no confirming reply, the status is fetched
 * again and its "config_recovery" flags decide.
 */
#include "lib/screens/connections/logic/config_recovery.hpp"

#include "lib/screens/connections/logic/reply_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// Absent status, a wrong shape or a missing section all read as false, so an unknown outcome is
// treated as not done.
bool recoveryFlag(const std::optional<Json>& status, const char* key) {
  if (!status || !status->is_object()) return false;
  const auto it = status->find("config_recovery");
  if (it == status->end() || !it->is_object()) return false;
  return json::isTrue(*it, key);
}

// A reply without an event gives "", which matches none of the expected event names and so takes
// the caller's failure path.
std::string eventOf(const Json& reply) { return replyText(reply, "event").value_or(""); }

constexpr const char* kLoadFailed = "Could not load saved settings. Reconnect and try again.";
constexpr const char* kResetUnconfirmed =
    "Could not confirm whether the reset finished. Check its status before trying again.";

} // namespace

// Combines two sources: the "config_recovery" section of the status and the model's own flags.
// With no usable section, rec stays an empty object, so the lookups below find nothing and the
// general texts are chosen.
ConfigRecoveryDisplay ConfigRecoveryModel::display() const {
  const std::optional<Json> status = deps_.status ? deps_.status() : std::nullopt;
  Json rec = Json::object();
  if (status && status->is_object()) {
    if (const auto it = status->find("config_recovery"); it != status->end() && it->is_object()) rec = *it;
  }
  // Either source is enough. The local flag shows a success before the status has caught up, and
  // the status shows one this model did not perform itself.
  const bool resetDone = resetDone_ || json::isTrue(rec, "reset");
  const bool repaired = repaired_ || json::isTrue(rec, "repaired");
  const bool connected = deps_.connected && deps_.connected();

  ConfigRecoveryDisplay d;
  d.finished = resetDone || repaired;
  // Repaired is tested before reset here and in the body below; keep both in the same order, or
  // heading and body could disagree when both are true.
  d.heading = repaired    ? "Connection settings repaired"
              : resetDone ? "Connection settings reset"
                          : "Connection settings need attention";
  if (const auto it = rec.find("issues"); it != rec.end() && it->is_array()) {
    for (const Json& issue : *it) {
      if (!issue.is_object()) continue;
      d.issueLines.push_back(replyText(issue, "name").value_or("Connection") + ": " +
                             replyText(issue, "message").value_or("Check the saved settings."));
    }
  }
  // The order is a ranking: a finished state beats an uncertain reset, which beats the reported
  // reason. After an unconfirmed reset the panel must not fall through to the texts saying the
  // original settings were kept.
  if (repaired) {
    d.body = "Fully close and reopen Quarn to use the repaired connections. A copy of the original settings has "
             "been kept.";
  } else if (resetDone) {
    d.body = "Fully close and reopen Quarn to use the default connections. Your old settings have been saved on "
             "this device. If this device was on a private Quarn network, select it again in Network settings.";
  } else if (resetUncertain_) {
    d.body = "The reset may already have finished. Your identity and messages are kept. Reconnect to check the "
             "connection settings.";
  } else if (replyText(rec, "reason") == "network_start_failed") {
    d.body = "Quarn could not start networking with your saved connection settings. Messaging is paused. Your "
             "identity, messages and original settings have been kept.";
  } else {
    d.body = "Your saved connection settings could not be loaded. Messaging is paused. Your identity, messages "
             "and original settings have been kept.";
  }
  // Once finished, the message stays empty and the buttons keep their false defaults, even if
  // message_ still holds an earlier failure.
  if (!d.finished) {
    d.message = message_;
    d.showsCheckReset = resetUncertain_;
    d.checkResetEnabled = !busy_ && connected;
    // Only repair depends on cannotEdit_, which is not cleared once set, so reset stays on offer
    // as the way out.
    d.repairEnabled = !busy_ && connected && !cannotEdit_;
    d.resetEnabled = !busy_ && connected;
  }
  d.repairLabel = busy_ ? "Working\u2026" : "Repair saved settings";
  return d;
}

void ConfigRecoveryModel::setBusy(bool busy) {
  busy_ = busy;
  changed_.notifyListeners();
}

// Inspects the saved settings, opens the dialog on their text, then refreshes the status. Unusable
// replies are thrown as errors so that they share the catch block with failed requests.
Task<void> ConfigRecoveryModel::repair() {
  if (busy_) co_return;
  // Lives in the coroutine frame, not in the model, so it can still be asked after the model is
  // gone.
  WeakLife life = life_.weak();
  busy_ = true;
  message_.reset();
  changed_.notifyListeners();
  try {
    auto inspecting = deps_.send("inspect_network_config", nullptr);
    Json reply = co_await std::move(inspecting);
    if (!life.alive()) co_return;
    if (eventOf(reply) != "network_config_inspected") throw std::runtime_error("refused");
    const auto text = replyText(reply, "text");
    // Only an explicit false blocks editing; a reply without "editable" counts as editable.
    const bool editable = !(reply.contains("editable") && reply["editable"] == false);
    // More than the editor holds cannot be edited here: saving it back from
    // the editor would have to lose its end.
    const bool overEditor = text && charCount(*text) > kConfigTextLimit;
    // The limit itself still fits: a count of 65536 opens the dialog, 65537 goes to the else
    // branch.
    if (editable && text && !overEditor) {
      const auto sha = replyText(reply, "sha256");
      // The save has to send this digest back, so the dialog is not opened without one. This lands
      // in the catch block and leaves cannotEdit_ alone, so repair can be tried again.
      if (!sha) throw std::runtime_error("no digest");
      ConfigRepairArgs args{*text, *sha, replyText(reply, "problem")};
      auto dialog = deps_.openRepairDialog(std::move(args));
      const bool saved = co_await std::move(dialog);
      if (!life.alive()) co_return;
      if (saved) repaired_ = true;
      // Runs after a cancelled dialog too. If it throws after a save, the message set below stays
      // hidden because display() already counts as finished.
      auto refresh = deps_.fetchStatus();
      co_await std::move(refresh);
      if (!life.alive()) co_return;
    } else {
      cannotEdit_ = true;
      message_ = overEditor || replyText(reply, "reason") == "too_large"
                     ? "Your saved settings are too large to edit here. Resetting connection settings is the "
                       "remaining repair; a copy of the originals is kept on this device."
                     : "Your saved settings cannot be opened on this device, so they cannot be edited. Resetting "
                       "connection settings is the remaining repair; the originals are kept on this device.";
    }
  } catch (const std::exception&) {
    if (!life.alive()) co_return;
    message_ = kLoadFailed;
  }
  // Reached after success, refusal and caught errors alike; the early returns skip it because the
  // model no longer exists there.
  setBusy(false);
}

// Asks first, so declining leaves the state untouched. Only the expected event counts as
// confirmation; any other reply or a caught exception is treated as an unknown outcome, not as a
// failure.
Task<void> ConfigRecoveryModel::reset() {
  if (busy_) co_return;
  WeakLife life = life_.weak();
  auto asking = deps_.confirmReset();
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !life.alive()) co_return;
  busy_ = true;
  message_.reset();
  changed_.notifyListeners();
  bool confirmedReset = false;
  try {
    Json payload = Json::object();
    payload["confirm"] = true;
    auto resetting = deps_.send("reset_network_config", std::move(payload));
    Json reply = co_await std::move(resetting);
    if (!life.alive()) co_return;
    confirmedReset = eventOf(reply) == "network_config_reset";
  } catch (const std::exception&) {
    if (!life.alive()) co_return;
  }
  if (confirmedReset) {
    resetDone_ = true;
    // Notifies before the refresh so that the finished panel appears without waiting for it.
    changed_.notifyListeners();
    auto refresh = deps_.fetchStatus();
    co_await std::move(refresh);
    if (!life.alive()) co_return;
  } else {
    // The reset may have happened although its answer was lost. This flag brings up the status
    // check, and refreshResetStatus() clears it again if the status reports the reset.
    resetUncertain_ = true;
    message_ = kResetUnconfirmed;
    changed_.notifyListeners();
    auto refresh = refreshResetStatus();
    co_await std::move(refresh);
    if (!life.alive()) co_return;
  }
  setBusy(false);
}

// Changes state only on positive evidence: without a true "reset" flag, the uncertainty and its
// message stay. It leaves busy_ to its callers, which hold it around the call.
Task<void> ConfigRecoveryModel::refreshResetStatus() {
  WeakLife life = life_.weak();
  auto refresh = deps_.fetchStatus();
  co_await std::move(refresh);
  if (!life.alive()) co_return;
  if (recoveryFlag(deps_.status ? deps_.status() : std::nullopt, "reset")) {
    resetDone_ = true;
    resetUncertain_ = false;
    message_.reset();
    changed_.notifyListeners();
  }
}

Task<void> ConfigRecoveryModel::checkResetStatus() {
  if (busy_) co_return;
  WeakLife life = life_.weak();
  setBusy(true);
  auto refresh = refreshResetStatus();
  co_await std::move(refresh);
  if (!life.alive()) co_return;
  setBusy(false);
}

std::string ConfigRepairModel::problemText() const {
  if (args_.problem) return "What Quarn found: " + *args_.problem;
  return "These settings pass validation, so the failure was in starting them \u2014 a port already in use, or a "
         "radio that did not answer. Switching the connection that is failing to enabled = No lets Quarn start "
         "without it.";
}

// Returns true when either the reply or, failing that, the refreshed status confirms the repair.
Task<bool> ConfigRepairModel::save(std::string text) {
  if (busy_) co_return false;
  WeakLife life = life_.weak();
  busy_ = true;
  error_.reset();
  changed_.notifyListeners();
  bool done = false;
  try {
    Json payload = Json::object();
    payload["text"] = std::move(text);
    payload["sha256"] = args_.sha256;
    payload["confirm"] = true;
    auto repairing = deps_.send("repair_network_config", std::move(payload));
    Json reply = co_await std::move(repairing);
    if (!life.alive()) co_return false;
    done = eventOf(reply) == "network_config_repaired";
  } catch (const std::exception&) {
    if (!life.alive()) co_return false;
  }
  // For example, if the reply is lost but the status then has "repaired": true, done becomes true
  // and no error is shown.
  if (!done) {
    auto refresh = deps_.fetchStatus();
    co_await std::move(refresh);
    if (!life.alive()) co_return false;
    done = recoveryFlag(deps_.status ? deps_.status() : std::nullopt, "repaired");
    if (!done) {
      error_ = "Repair was not confirmed. Check the configuration and connection before retrying. If the saved "
               "settings changed, cancel and reopen this editor.";
    }
  }
  busy_ = false;
  changed_.notifyListeners();
  co_return done;
}

} // namespace quarn
