/*
 * Two stored flags decide whether the introduction is offered, and one routine writes the seen
 * flag, turning a failed write into a console line.
 */
#include "lib/services/whats_new_service.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/utils/log.hpp"

namespace quarn {

bool WhatsNewService::prepareForLaunch(Preferences& prefs) {
  if (prefs.getBool(kSetupCompleteKey).value_or(false)) {
    // An unset seen flag counts as unseen. Nothing is marked here, so the offer repeats at each
    // launch until markSeen succeeds.
    return !prefs.getBool(kSeenKey).value_or(false);
  }
  markSeen(&prefs);
  return false;
}

void WhatsNewService::markSeen(Preferences* prefs) {
  try {
    std::unique_ptr<Preferences> opened;
    if (!prefs) {
      if (auto path = FilePreferences::defaultPath()) {
        opened = std::make_unique<FilePreferences>(*path);
        prefs = opened.get();
      } else {
        prefs = &sharedPreferences();
      }
    }
    // Throwing on false sends a refused write to the same log line as an exception.
    if (!prefs->setBool(kSeenKey, true)) throw std::runtime_error("the preferences could not be written");
  } catch (const std::exception& e) {
    consoleLog(std::string("Could not save the feature introduction preference: ") + e.what());
  } catch (...) {
    consoleLog("Could not save the feature introduction preference: unknown error");
  }
}

} // namespace quarn
