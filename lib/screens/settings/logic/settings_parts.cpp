/*
 * Turns what the settings screen should look like into small comparable values, so the screen can
 * tell what to draw in place and what to build again. A shape first becomes an ordered list of
 * pieces; each piece then gets its inputs, read fresh from the screen's state and the store. Its
 * structure goes into one string, and that string is later compared with the one on screen to
 * choose between keeping, building and waiting. Nothing is remembered between calls, so the caller
 * must hold on to the structure and shape it last built.
 */
#include "lib/screens/settings/logic/settings_parts.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/about_state.hpp"
#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/logic/security_state.hpp"

namespace quarn {
namespace {

// The fields of a structure, joined by a separator no shown text holds.
class Fields {
public:
  // The separator follows every field, even an empty one, so neighbouring fields cannot run
  // together: "ab" and "" give a different text from "a" and "b".
  Fields& operator<<(std::string_view field) {
    text_.append(field);
    text_.push_back('\x1f');
    return *this;
  }
  // A std::string converts equally well to a string_view and to an optional string, so without
  // this exact overload the call would be ambiguous.
  Fields& operator<<(const std::string& field) { return *this << std::string_view(field); }
  // A bare literal would land here, because pointer to bool beats the conversion to string_view;
  // that is why literals are wrapped in string_view throughout.
  Fields& operator<<(bool flag) { return *this << std::string_view(flag ? "1" : "0"); }
  // A present value is written as "+" and then its text, a missing one as "-" alone, so a missing
  // value differs from an empty one and from the text "-".
  Fields& operator<<(const std::optional<std::string>& field) {
    return field ? *this << std::string_view("+") << std::string_view(*field) : *this << std::string_view("-");
  }
  // Enums and plain ints must be cast to this type first: a scoped enum matches no overload, and
  // an int fits both bool and this one equally.
  Fields& operator<<(std::int64_t n) { return *this << std::string_view(std::to_string(n)); }
  // Moves the text out, so it can be called only on an expiring object and the Fields must not be
  // used afterwards.
  std::string str() && { return std::move(text_); }

private:
  std::string text_;
};

// Writes the values from left to right, each through the overload for its type. Their order is
// part of the result, so two structures compare properly only when built from the same list.
template <typename... T>
std::string fields(const T&... values) {
  Fields f;
  (f << ... << values);
  return std::move(f).str();
}

} // namespace

// The key holds the enumerator's number, banner being "settings_part_0", so reordering
// SettingsPart renames the boxes.
std::string settingsPartKey(SettingsPart part) {
  return "settings_part_" + std::to_string(static_cast<int>(part));
}

// Looks only at the section, its sub-page and detailOpen, never at the layout, so the wide panel
// and the narrow section page hold the same pieces.
std::vector<SettingsPart> settingsPageParts(const SettingsShape& shape) {
  using P = SettingsPart;
  switch (shape.section) {
  case Section::appearance:
    return {P::appearanceTheme, P::appearanceVoice, P::appearanceBubbles};
  case Section::connections:
    return {P::connectionsList};
  case Section::interfaces:
    return {shape.detailOpen ? P::radioDetail : P::interfaceList};
  case Section::network:
    // With no sub-page chosen, the section shows its own front page.
    if (!shape.networkSub) return {P::networkBanner, P::networkFigures, P::networkSubs, P::networkActions};
    switch (*shape.networkSub) {
    case NetworkSub::transport:
      return {P::transportBanner, P::transportRelay, P::transportSave, P::localNode};
    case NetworkSub::mesh:
      return {P::meshDevices};
    case NetworkSub::contacts:
      return {P::networkContacts};
    case NetworkSub::store:
      return {P::storeSource};
    case NetworkSub::system:
      return {P::systemVersions};
    }
    // Reached only by a value outside the enumerators; without it such a value would fall through
    // into the next section.
    return {};
  case Section::safety:
    return {};
  case Section::security:
    if (!shape.securitySub) return {P::securityList};
    switch (*shape.securitySub) {
    case SecuritySub::keys:
      return {P::securityKeys};
    case SecuritySub::trust:
      return {P::securityTrust};
    case SecuritySub::location:
      return {P::securityLocation};
    case SecuritySub::encryption:
      return {P::securityEncryption};
    case SecuritySub::profile:
      return {P::securityProfile};
    }
    return {};
  case Section::identity:
    return {P::identityWho,     P::identityName,   P::identityColours,
            P::identityActions, P::identityVendor, P::identityAbout};
  case Section::support:
    return {P::support};
  }
  return {};
}

// Wraps the page's pieces in those of the frame. Wide with the support section gives banner,
// sideNav, support, footer; the home and radioDetail layouts ignore the section altogether.
std::vector<SettingsPart> settingsParts(const SettingsShape& shape) {
  using P = SettingsPart;
  std::vector<SettingsPart> parts;
  switch (shape.layout) {
  case SettingsLayout::wide:
    parts = {P::banner, P::sideNav};
    for (SettingsPart p : settingsPageParts(shape)) parts.push_back(p);
    parts.push_back(P::footer);
    break;
  case SettingsLayout::sectionPage:
    parts = {P::banner};
    for (SettingsPart p : settingsPageParts(shape)) parts.push_back(p);
    break;
  case SettingsLayout::home:
    parts = {P::banner, P::homeProfile, P::homeLinks};
    break;
  case SettingsLayout::radioDetail:
    parts = {P::radioDetail};
    break;
  }
  return parts;
}

// Sorts each value a piece shows into structure, which costs a build when it changes, or into the
// lists that are drawn in place. A value placed in neither would leave the piece stale on screen.
SettingsPartInputs settingsPartInputs(const ConfigScreenState& s, SettingsPart part) {
  const QuarnProvider& store = s.store();
  const bool connected = store.connectionState() == WsConnectionState::connected;
  SettingsPartInputs in;
  switch (part) {
  case SettingsPart::banner:
    in.structure = fields(wipePendingNotice(store.networkStatus()), restoreFailedReason(store.networkStatus()));
    break;
  case SettingsPart::sideNav:
    in.structure = fields(static_cast<std::int64_t>(s._section));
    break;
  case SettingsPart::footer:
    // The home list's footer line uses the same widget key; no layout holds both pieces.
    in.texts = {{"settings_footer", s.footerText()}};
    break;
  case SettingsPart::homeProfile:
    in.structure = fields(store.displayName(), connected, store.avatarColor());
    break;
  case SettingsPart::homeLinks: {
    const int active = activeInterfaceCount(store);
    // The count's colour says whether any is on.
    in.structure = fields(active > 0);
    // Going from 2 to 3 active changes only this text; going from 0 to 1 also flips the flag above
    // and builds the piece again.
    in.texts = {{"settings_active_count", std::to_string(active) + " active"},
                {"settings_trusted_count", std::to_string(store.trustedPeers().size())},
                {"settings_footer", s.footerText()}};
    break;
  }
  case SettingsPart::appearanceTheme:
    in.structure = fields(store.themeMode() == ThemeMode::dark);
    break;
  case SettingsPart::appearanceVoice:
    // The quality is a class around an enum, so it is converted to the enum first and then to a
    // number.
    in.structure = fields(static_cast<std::int64_t>(static_cast<VoiceQuality::Value>(store.voiceQuality())));
    break;
  case SettingsPart::appearanceBubbles:
    in.structure = fields(std::string_view(store.bubbleTheme().id));
    break;
  case SettingsPart::networkBanner:
  case SettingsPart::transportBanner:
  case SettingsPart::transportSave:
    in.structure = fields(s.networkConfigChanged());
    break;
  case SettingsPart::networkFigures:
    // The counts take the current time as well as the store, so this text can change without a
    // store notification.
    in.texts = {{"settings_mesh_status", meshStatusText(meshCounts(store, DateTime::now(s.clock())))},
                {"settings_this_device", thisDeviceText(store.destinationHash())}};
    break;
  case SettingsPart::networkSubs:
    in.structure = fields(store.orgsLoaded());
    // Before the organisations are loaded the text is empty, which hides the label; a loaded but
    // empty list shows "0".
    in.texts = {{"settings_orgs_count", store.orgsLoaded() ? std::to_string(store.orgs().size()) : ""}};
    break;
  case SettingsPart::networkActions:
    in.busy = {{"settings_refresh_routes", s._refreshingRoutes}};
    break;
  case SettingsPart::transportRelay:
    in.texts = {{"settings_relay_hint", relayHint(s._enableTransport)}};
    in.checked = {{"settings_relay_switch", s._enableTransport}};
    break;
  // A stopped node with an address and a running node without one both give "-", so moving between
  // them only redraws the switch and the storage line.
  case SettingsPart::localNode:
    // The address card stands while the node runs and has an address.
    in.structure = fields(s._localPn.enabled ? s._localPn.address : std::nullopt);
    in.texts = {{"settings_local_node_storage", storageLine(s._localPn)}};
    in.checked = {{"settings_local_node_switch", s._localPn.enabled}};
    break;
  case SettingsPart::storeSource:
    in.structure = fields(s._pnSource, s._defaultNode);
    // No error becomes an empty text, which hides the label without a build.
    in.texts = {{"settings_pn_error", s._pnError.value_or("")}};
    in.busy = {{"settings_use_node", s._pnSaving}};
    break;
  case SettingsPart::systemVersions: {
    Fields f;
    // A version that is missing still writes its "-", so each row keeps its place in the
    // structure.
    for (const SystemRow& r : systemRows()) f << versionValue(store.versions(), r.key);
    in.structure = std::move(f).str();
    break;
  }
  case SettingsPart::securityList:
    in.texts = {{"settings_security_trusted_count", std::to_string(store.trustedPeers().size())}};
    break;
  case SettingsPart::securityKeys:
    in.structure = fields(store.identityHash(), store.destinationHash());
    // The cancel control is always built and only shown or hidden, so a restore that starts or
    // ends leaves the piece's widgets alone.
    in.shown = {{"settings_backup_cancel_restore", cancellableRestoreId(store.networkStatus()).has_value()}};
    break;
  case SettingsPart::securityTrust: {
    Fields f;
    // Whether each setting is known is structure, while its switch position is drawn in place. The
    // stamp cost is reduced to its nearest choice first, so two costs that share a choice cause no
    // build.
    f << store.strictModeState().has_value() << store.requireStampsState().has_value()
      << (store.requireStampsState() == true)
      << static_cast<std::int64_t>(nearestStampCostChoice(store.inboundStampCost()));
    in.checked = {{"settings_strict_mode", store.strictMode()}, {"settings_require_stamps", store.requireStamps()}};
    // The age of each grant ticks on its own line; the list itself changes
    // only with the senders and their names.
    const std::int64_t now = s.clock().wallMs() / 1000;
    for (const TrustedPeer& peer : store.trustedPeers()) {
      f << std::string_view(peer.sourceHash) << std::string_view(store.getPeerName(peer.sourceHash));
      // The sender's hash is part of the key, which lets each line's age be updated separately.
      in.texts.emplace_back("settings_trusted_detail_" + peer.sourceHash,
                            trustedPeerDetail(peer.sourceHash, peer.trustedAt, now));
    }
    in.structure = std::move(f).str();
    break;
  }
  case SettingsPart::securityLocation:
    in.structure = fields(s._gpsPrecision);
    break;
  case SettingsPart::identityWho:
    in.structure =
        fields(store.displayName(), connected, store.identityHash(), s._chosenAvatarColor);
    break;
  case SettingsPart::identityColours:
    in.structure = fields(store.displayName(), s._chosenAvatarColor);
    break;
  case SettingsPart::identityActions:
    in.structure = fields(connected);
    break;
  case SettingsPart::identityAbout:
    in.structure = fields(s._updateCheckEnabled, licenceVersionText(s._appVersion, s._appBuild));
    // Both the label and the spinner change in place, so starting or ending a check builds
    // nothing.
    in.texts = {{"settings_check_now", s._checkingForUpdates ? "Checking\u2026" : "Check now"}};
    in.busy = {{"settings_check_now", s._checkingForUpdates}};
    break;
  // Pieces that show nothing of the store, or follow it by themselves.
  case SettingsPart::connectionsList:
  case SettingsPart::interfaceList:
  case SettingsPart::radioDetail:
  case SettingsPart::meshDevices:
  case SettingsPart::networkContacts:
  case SettingsPart::securityEncryption:
  case SettingsPart::securityProfile:
  case SettingsPart::identityName:
  case SettingsPart::identityVendor:
  case SettingsPart::support:
    // These inputs stay empty, so once such a piece is built its structure matches for good.
    break;
  }
  return in;
}

// The order of the tests is the rule: a held pointer delays even a change made by the person,
// while focus delays only changes from elsewhere, and only until the wait is over.
PartStep settingsPartStep(const std::optional<std::string>& built, const std::string& wanted, PartGuard guard) {
  // A piece not yet built differs from an empty structure, so pieces with no inputs still get
  // their first build.
  if (built == wanted) return PartStep::keep;
  if (!built) return PartStep::build; // nothing on screen to take away
  if (guard.pointerDown) return PartStep::wait;
  if (guard.focusInside && !guard.byPerson && !guard.focusWaitOver) return PartStep::wait;
  return PartStep::build;
}

// All fields of the shape count, and focus plays no part here. A held pointer delays the first
// frame too.
FrameStep settingsFrameStep(const std::optional<SettingsShape>& built, const SettingsShape& wanted, bool pointerDown) {
  if (built == wanted) return FrameStep::refresh;
  return pointerDown ? FrameStep::wait : FrameStep::build;
}

} // namespace quarn
