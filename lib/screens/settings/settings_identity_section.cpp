// The Identity section: who this device is on the mesh, its display name
// and avatar colour (saved and announced together), and the vendor
// certificate. The about block closes it.
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// A 32 × 32 colour choice; the chosen one has an accent ring around it and
// a white check.
Gtk::Widget* colourChoice(const std::string& hex, bool chosen, ConfigScreenState* s) {
  // Holds nothing if the text is not a usable colour; the circle is then filled with the theme's
  // accent instead.
  const std::optional<Color> fill = avatarColor(hex);
  // The sizes belong together. The ring is 32 across, so its radius is 16; an inset of 3 on each
  // side leaves 32 - 6 = 26 for the circle, whose radius is 13. A swatch that is not chosen keeps
  // its border, only transparent, so choosing one shifts nothing.
  auto* ring = Gtk::make_managed<KitFrame>(
      [chosen](const QuarnTokens& tk) {
        return FrameLook{.border = chosen ? tk.accent : kTransparent, .borderWidth = 2, .radius = 16};
      },
      Insets::all(3));
  auto* circle = Gtk::make_managed<KitFrame>(
      [fill](const QuarnTokens& tk) { return FrameLook{.fill = fill.value_or(tk.accent), .radius = 13}; });
  if (chosen) {
    auto* check = Gtk::make_managed<KitIcon>("check", 14, Paint(kWhite));
    check->set_halign(Gtk::ALIGN_CENTER);
    check->set_valign(Gtk::ALIGN_CENTER);
    circle->setContent(check);
  }
  ring->setContent(circle);
  ring->set_size_request(32, 32);
  ring->set_halign(Gtk::ALIGN_CENTER);
  ring->set_valign(Gtk::ALIGN_CENTER);
  // The handler holds its own copy of the text but only a pointer to the state, which has to
  // outlive the swatch.
  ring->setOnTap([s, hex]() { s->chooseAvatarColor(hex); });
  // Told apart by the word for the colour, the chosen one checked.
  const std::string name = avatarColorName(hex);
  setQuarnTooltip(*ring, name);
  ring->setAccessibleName(name);
  // The swatches are a choice of one among several, so they are announced as radio buttons; the
  // ring and the check mark alone would tell a screen reader nothing.
  ring->setAccessibleRole(AccessRole::radioButton);
  ring->setAccessibleChecked(chosen);
  ring->setAccessibleSelected(chosen);
  // Drops the leading "#", so "#336699" gives the key "settings_colour_336699". The text must not
  // be empty, as substr(1) throws on an empty string.
  setKey(*ring, "settings_colour_" + hex.substr(1));
  return ring;
}

} // namespace

// Builds one part of the section per call, from the state and the store as they are at that
// moment. What is worked out before the switch is shared, so the large avatar, the small one and
// the swatches show the same colour. Parts of other sections give an empty list.
SettingsItems identityPart(ConfigScreen& screen, SettingsPart part) {
  ConfigScreenState& s = screen.state();
  QuarnProvider& store = screen.store();
  // Comes before _chosenAvatarColor is read below. The default colour there still covers the case
  // that no choice is set.
  s.ensureChosenAvatarColor();
  const std::string& name = store.displayName();
  // Used twice: for the status on the large avatar and for whether the Save button has an action.
  const bool connected = store.connectionState() == WsConnectionState::connected;
  const std::string chosen = s._chosenAvatarColor.value_or(std::string(kDefaultAvatarColor));

  switch (part) {
  case SettingsPart::identityWho: {
    auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    who->set_halign(Gtk::ALIGN_CENTER);
    auto* avatar = Gtk::make_managed<QuarnAvatar>(name.empty() ? "IC" : name, 64,
                                                  std::string(connected ? "online" : "offline"), avatarColor(chosen));
    avatar->set_halign(Gtk::ALIGN_CENTER);
    setKey(*avatar, "settings_identity_avatar");
    who->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* shownName =
        Gtk::make_managed<KitLabel>(name.empty() ? "Not set" : name, sansStyle(18, 700), &QuarnTokens::ink);
    // A long name is cut with an ellipsis instead of widening the page.
    shownName->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*shownName, "settings_identity_name");
    who->pack_start(*shownName, Gtk::PACK_SHRINK);
    // Without an identity hash the line shows its "Quarn ID" prefix alone.
    auto* id = Gtk::make_managed<Mono>("Quarn ID \u00b7 " + store.identityHash().value_or(""), 10.5,
                                       Paint(&QuarnTokens::inkFaint));
    id->set_selectable(true);
    id->wrapAnywhere();
    id->set_justify(Gtk::JUSTIFY_CENTER);
    who->pack_start(*id, Gtk::PACK_SHRINK);
    return {settingsCaption("IDENTITY", true), who};
  }
  case SettingsPart::identityName: {
    // The field outlives this build: it sits in a box of its own, never
    // directly in the card (which would own it).
    auto* nameBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    nameBox->pack_start(screen.nameField(), Gtk::PACK_SHRINK);
    return {settingsCaption("DISPLAY NAME"), Gtk::make_managed<QuarnCard>(nameBox)};
  }
  case SettingsPart::identityColours: {
    auto* colours = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    // Previews the colour being chosen, beside the swatches. It passes no status, so unlike the
    // large avatar it does not say online or offline.
    auto* small = Gtk::make_managed<QuarnAvatar>(name.empty() ? "QZ" : name, 48, std::nullopt, avatarColor(chosen));
    small->set_valign(Gtk::ALIGN_CENTER);
    colours->pack_start(*small, Gtk::PACK_SHRINK);
    // The swatches themselves, no list items around them.
    auto* choices = Gtk::make_managed<WrapBox>(8, 8);
    choices->set_valign(Gtk::ALIGN_CENTER);
    setKey(*choices, "settings_colours");
    for (std::string_view hex : avatarColorChoices()) {
      // Each choice is copied to a string, as the swatch keeps it for later taps. The match is by
      // exact text: with "#AABBCC" among the choices, a chosen "#aabbcc" would leave that swatch
      // without ring or check.
      choices->append(colourChoice(std::string(hex), std::string(hex) == chosen, &s));
    }
    colours->pack_start(*choices, Gtk::PACK_EXPAND_WIDGET);
    return {settingsCaption("AVATAR COLOR"), Gtk::make_managed<QuarnCard>(colours)};
  }
  case SettingsPart::identityActions: {
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    // Gives the two buttons equal width whatever the length of their labels.
    actions->set_homogeneous(true);
    actions->set_margin_top(14);
    auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel",
                                                                    .onPressed = [&s]() { s.cancelIdentityEdit(); },
                                                                    .variant = QuarnButtonVariant::secondary,
                                                                    .expand = true});
    setKey(*cancel, "settings_identity_cancel");
    // Left empty without a connection, so that Save has no action to run, while Cancel keeps its
    // own in both cases. The connection is read at build time, so this part has to be rebuilt when
    // it changes.
    std::function<void()> save;
    if (connected) save = [&s]() { s.saveIdentityProfile(); };
    auto* saveButton = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Save changes", .onPressed = std::move(save), .expand = true});
    setKey(*saveButton, "settings_identity_save");
    actions->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
    actions->pack_start(*saveButton, Gtk::PACK_EXPAND_WIDGET);
    return {actions};
  }
  case SettingsPart::identityVendor: {
    Gtk::Widget* hint = settingsHint("A vendor device certificate marks announces from this device as vendor-verified "
                                     "on peers. Certificates are issued for this device's identity and contain no "
                                     "secrets.");
    // Removes the top margin that settingsHint adds, because the caption is directly above.
    hint->set_margin_top(0);
    ConfigScreen* screenPtr = &screen;
    auto* install = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Install vendor certificate",
                          .icon = "verified",
                          .onPressed = [screenPtr]() { screenPtr->showInstallVendorCertDialog(); },
                          .variant = QuarnButtonVariant::secondary});
    install->set_halign(Gtk::ALIGN_START);
    install->set_margin_top(10);
    setKey(*install, "settings_install_vendor_cert");
    return {settingsCaption("VENDOR CERTIFICATE"), hint, install};
  }
  case SettingsPart::identityAbout: {
    // The about block comes from a slot that may be unset, and the slot itself may return nothing.
    // In both cases the list holds one null entry and is not empty, which matters to the code that
    // packs it.
    Gtk::Widget* about = screen.slots().aboutSection ? screen.slots().aboutSection(s, store, screen) : nullptr;
    if (about) about->set_margin_top(22);
    return {about};
  }
  default:
    return {};
  }
}

} // namespace quarn
