/*
 * Runs the device's side of a profile deletion as one coroutine: it waits for the dialog's result,
 * brings the store in line, clears the key if asked, wipes preferences after a full reset, then
 * restarts the back end or shows a closing message. The dialogs and platform work come in as
 * callables, so what is fixed here is their order. The screen may go away during an await, so
 * messages and alerts first check the life token, while the store is used regardless.
 */
#include "lib/screens/settings/logic/profile_deletion_flow.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn {

const char* const kResetPreferenceKeys[10] = {
    "setup_complete",          "explainer_seen",            "theme_mode",        "bubble_theme",
    "emergency_sos_enabled",   "background_mesh_enabled",   "background_mesh_requested",
    "notif_prompt_done",       "share_prompt_done",         "mesh_map_explainer_seen"};

bool clearContentPreferences(Preferences& prefs) {
  // The names are gathered before anything is removed, so the scan over the keys has ended when
  // the preferences start to change.
  std::vector<std::string> keys;
  for (const std::string& key : prefs.keys()) {
    if (key.rfind("nomadnet_bookmarks_", 0) == 0) keys.push_back(key);
  }
  for (const char* key : kResetPreferenceKeys) keys.emplace_back(key);
  std::optional<std::string> failedKey;
  for (const std::string& key : keys) {
    // A key that is not there counts as cleared and cannot make the result false.
    if (!prefs.contains(key)) continue;
    if (!prefs.remove(key) && !failedKey) failedKey = key;
  }
  if (failedKey) {
    consoleLog("Failed to clear content preferences on reset: could not store the removal of " + *failedKey);
  }
  return !failedKey;
}

void deleteProfile(ConfigScreenState& screen, ProfileDeletionSteps steps) {
  spawn(runProfileDeletion(&screen, std::move(steps)), "delete profile");
}

Task<void> runProfileDeletion(ConfigScreenState* screen, ProfileDeletionSteps steps) {
  // Everything needed from the screen is taken before the first await; the screen pointer itself
  // is not used after that.
  WeakLife life = screen->life();
  QuarnProvider* store = &screen->store();
  ConfigScreenHost* host = &screen->host();
  BackupSendFn send = [store](std::string name, Json payload) {
    return store->ws().sendRequest(std::move(name), std::move(payload));
  };
  auto opening = steps.dialog(std::move(send));
  const std::optional<DeleteProfileResult> result = co_await std::move(opening);
  // Once the back end has reported, the device follows it even when the
  // screen went meanwhile.
  if (!result) co_return;

  // The methods are passed rather than the raw flags: contacts marked deleted but also listed in
  // failed reach the store as false.
  store->applyProfileDeletion(result->contactsDeleted(), result->identityDeleted(), result->messagesDeleted());
  if (result->keychainClearRequired) {
    auto clearing = steps.clearKey();
    const std::optional<std::string> sentence = co_await std::move(clearing);
    if (sentence && life.alive()) {
      auto telling = steps.alert("Reset could not fully clear the key", *sentence, false);
      co_await std::move(telling);
    }
  }
  // This has to come before the restart branch, which returns from the coroutine.
  if (result->deletedEverything && steps.prefs) clearContentPreferences(*steps.prefs);
  if (result->restartRequired) {
    auto stopping = steps.stopMesh();
    co_await std::move(stopping);
    auto restarting = store->restartBackend();
    const BackendRestartOutcome outcome = co_await std::move(restarting);
    if (life.alive()) host->snack({.text = outcome.message});
    auto fetching = store->fetchNetworkActivation();
    co_await std::move(fetching);
    // A completed restart needs nothing more from the user; with another outcome the alert asks
    // for a relaunch, worded by whether this was a full reset.
    if (!life.alive() || outcome.kind == BackendRestartKind::restarted) co_return;
    auto telling = result->deletedEverything
                       ? steps.alert("Reset — relaunch to finish",
                                     "Fully close and reopen Quarn. It will erase the rest of your data as it starts "
                                     "and open at first-run setup.",
                                     true)
                       : steps.alert("Deleted — relaunch to finish",
                                     "Fully close and reopen Quarn. It will start with a new identity and a new MESH "
                                     "ID.",
                                     true);
    co_await std::move(telling);
    co_return;
  }
  if (life.alive()) {
    host->snack({.text = result->partial() ? result->failureSummary() : "Deleted. This device keeps its identity."});
  }
}

} // namespace quarn
