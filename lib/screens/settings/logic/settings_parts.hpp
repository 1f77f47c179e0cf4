#pragma once
// The pieces the settings screen is made of, what each one shows, and when
// the screen may build one again.
//
// The screen builds its frame (headers, side navigation, the page's
// scroller) when what it lays out changes: another section or sub-page, the
// window crossing the wide width. Inside a frame every piece keeps its
// widgets: its live texts (counts, figures, busy buttons) are drawn where
// they stand, and the piece is built again only when its structure (what
// its widgets are) changes. A store notification therefore touches only the
// pieces whose own inputs moved; a list that follows the store by itself
// (the connections list, the network tree) has no inputs and lives as long
// as its page is shown.
//
// What a piece shows of a value (a text, a count, a switch's position,
// whether a control is there at all) is drawn in place at once, whether or
// not the focus is in the piece. Only a change of structure builds it again.
// Nothing is built under a pressed pointer button, which would take the
// release away from the control that saw the press; and a change that did
// not come from the person's own input waits while the keyboard focus is in
// the piece it would replace, for a short while at most
// (kSettingsFocusWaitMs), after which it is built with the focus kept on the
// same control.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/screens/settings/logic/settings_model.hpp"

namespace quarn {

class ConfigScreenState;

enum class SettingsPart {
  // The frame's own pieces.
  banner,      // the notices above every page
  sideNav,     // wide: the section list
  footer,      // wide: the footer bar's text
  homeProfile, // narrow home list: the profile card
  homeLinks,   // narrow home list: the row cards and the footer line
  // Pieces of the section pages, top to bottom.
  appearanceTheme,
  appearanceVoice,
  appearanceBubbles,
  connectionsList,
  interfaceList,
  radioDetail,
  networkBanner,
  networkFigures,
  networkSubs,
  networkActions,
  transportBanner,
  transportRelay,
  transportSave,
  localNode,
  storeSource,
  meshDevices,
  networkContacts,
  systemVersions,
  securityList,
  securityKeys,
  securityTrust,
  securityLocation,
  securityEncryption,
  securityProfile,
  identityWho,
  identityName,
  identityColours,
  identityActions,
  identityVendor,
  identityAbout,
  support,
};

// The widget name of the box that holds a piece.
std::string settingsPartKey(SettingsPart part);

// The pieces a shape lays out, in order (the frame's first, then the page's).
std::vector<SettingsPart> settingsParts(const SettingsShape& shape);
// The pieces of the page a shape shows (what the panel's scroller holds).
std::vector<SettingsPart> settingsPageParts(const SettingsShape& shape);

// What one piece shows. `structure` names its widgets: a change builds the
// piece again. `texts` are drawn in place by widget key (a label's text, a
// button's label; an empty text hides a label), and likewise `busy` (a
// button's spinner), `shown` (whether a widget that is always built shows)
// and `checked` (a switch's position), so figures, pending requests and
// values never cost a build.
struct SettingsPartInputs {
  std::string structure;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, bool>> busy;
  std::vector<std::pair<std::string, bool>> shown;
  std::vector<std::pair<std::string, bool>> checked;
  bool operator==(const SettingsPartInputs&) const = default;
};

// How long a structural change from elsewhere waits for the focus to leave
// its piece before the piece is built anyway.
inline constexpr int kSettingsFocusWaitMs = 1500;

// What the piece depends on now, from the screen's state and its store.
SettingsPartInputs settingsPartInputs(const ConfigScreenState& state, SettingsPart part);

// What is happening where a piece stands.
struct PartGuard {
  bool pointerDown = false; // a pointer button is held
  bool focusInside = false; // the keyboard focus is in the piece
  bool byPerson = false;    // the change came from the person's own input
  bool focusWaitOver = false; // it has waited kSettingsFocusWaitMs for the focus
};

enum class PartStep {
  keep,  // the same structure: only the live texts may change
  build, // build it again now (the focus moves to the same control)
  wait,  // build it once the pointer is released, or the focus has left or
         // waited long enough
};

// `built` is the structure of the piece on screen (nothing: not built yet).
PartStep settingsPartStep(const std::optional<std::string>& built, const std::string& wanted, PartGuard guard);

enum class FrameStep {
  refresh, // the same frame: its pieces follow their inputs
  build,   // lay the screen out again
  wait,    // lay it out once the pointer is released
};

FrameStep settingsFrameStep(const std::optional<SettingsShape>& built, const SettingsShape& wanted, bool pointerDown);

} // namespace quarn
