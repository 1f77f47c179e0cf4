#pragma once
// What happens on this device after the back end reported a deletion: the
// store's copies, the at-rest key, the preferences of a full reset, and the
// restart. Once the back end has reported, every one of these steps runs to
// its end even when the screen (or the dialog) is gone; only the messages
// and dialogs need the screen.
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/logic/profile_deletion_state.hpp"

namespace quarn {

class Preferences;

// The keys a full reset removes after every saved-bookmark key, in order.
extern const char* const kResetPreferenceKeys[10];

// Removes every key it can; a key that cannot be removed is logged once
// and the wipe goes on. True when every removal was stored.
bool clearContentPreferences(Preferences& prefs);

struct ProfileDeletionSteps {
  std::function<Task<std::optional<DeleteProfileResult>>(BackupSendFn send)> dialog;
  std::function<Task<std::optional<std::string>>()> clearKey; // a sentence when it failed
  std::function<Task<void>()> stopMesh;
  // An alert with one "OK"; the flow waits for it.
  std::function<Task<void>(std::string title, std::string text, bool barrierDismissible)> alert;
  Preferences* prefs = nullptr;
};

// Opens the dialog and brings the device in line with its result.
void deleteProfile(ConfigScreenState& screen, ProfileDeletionSteps steps);
Task<void> runProfileDeletion(ConfigScreenState* screen, ProfileDeletionSteps steps);

} // namespace quarn
