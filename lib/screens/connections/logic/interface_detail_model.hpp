#pragma once
// Decisions of the interface detail page that need no state: menus, the
// access-code and discovery payloads, field checks and the publishing mode.
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

struct MenuItem {
  std::string value;
  std::string label;
};

// The five settable interface modes ("internal" is never offered).
const std::vector<MenuItem>& interfaceModeItems();
bool isSettableMode(const std::string& mode);
// The warning under an unlocked selector when the loaded mode is not
// settable here; empty for a settable mode.
std::string unknownModeWarning(const std::string& loadedMode);
extern const char* const kModeHint;

// The access-code size menu; a size stored by other means gets its own entry.
std::vector<MenuItem> ifacSizeMenuItems(const std::string& current);
std::string ifacSizeHint(const std::string& type);
// The interface's access-code settings out of a get_ifac_config reply.
std::optional<Json> _ifacSectionFor(const Json& reply, const std::string& name);
// A value of the status map or a reply as text: text as is, numbers and
// flags written out, absent or null as the fallback.
std::string valueText(const Json& map, const char* key, const std::string& fallback = "");

// A credential as it is sent: the loaded text unchanged while the field
// still holds exactly it, else the field trimmed. Trimming an untouched
// value would silently change credentials stored with spaces.
std::string credentialToSend(const std::string& field, const std::string& loaded);
// set_ifac_config's payload.
Json ifacConfigPayload(const std::string& interfaceName, const std::string& networkName,
                       const std::string& passphrase, const std::string& size, bool applyAll);
// remove_ifac's payload.
Json removeIfacPayload(const std::string& interfaceName, bool applyAll);
std::string removeIfacMessage(const std::string& interfaceName, bool applyAll);
std::string applyAllMessage(const std::string& interfaceName);

// Discovery publishing.
bool isPublishableType(const std::string& type);
bool needsReachableOn(const std::string& type);
// The mode that saving with publishing on selects.
std::string _publishingMode(const std::string& type, bool modeEdited, const std::string& chosenMode,
                            const std::string& loadedMode);
std::optional<std::string> _discoveryNumberError(const std::string& text, double low, double high,
                                                 bool whole = false, bool allowEmpty = true);
bool _isIpAddress(const std::string& text);
bool _isHostname(const std::string& text);
std::optional<std::string> _reachableOnError(const std::string& text, const std::string& type, bool publishing);
// Typing filters: what is left of a typed or pasted text.
std::string _unsignedDecimalOnly(const std::string& text);
std::string _signedDecimalOnly(const std::string& text);
std::string publishRefusalHint(const std::string& reason);
std::string publishSwitchSubtitle(const std::string& type, const std::string& publishingMode);
// "Encrypt the broadcast": what it does with a network identity, or why it needs one.
std::string encryptSwitchSubtitle(bool hasNetworkIdentity);

} // namespace quarn
