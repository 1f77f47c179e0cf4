// The Appearance section: theme, voice-note quality and bubble colours. It
// keeps nothing of its own; every choice goes to the store, which applies
// it at once and notifies.
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Stacks the parts in the given order inside a card. The widgets are managed, so their containers
// own them and nothing here frees them.
Gtk::Widget* card(const std::string& key, std::vector<Gtk::Widget*> parts) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  for (Gtk::Widget* p : parts) column->pack_start(*p, Gtk::PACK_SHRINK);
  auto* c = Gtk::make_managed<QuarnCard>(column);
  c->set_margin_bottom(12);
  setKey(*c, key);
  return c;
}

// Builds one choice: a tappable swatch with its label below. The selection is fixed when the tile
// is built; a new choice shows because the bubble theme's id is part of the piece's structure in
// settingsPartInputs, which has the whole row built again.
Gtk::Widget* bubbleTile(const BubbleTheme& theme, bool selected, QuarnProvider* store) {
  auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  // The look below keeps this pointer, so the theme must outlive the tile. The caller passes
  // elements of BubbleThemes::all, not temporaries.
  const BubbleTheme* themePtr = &theme;
  // The colours are worked out from the tokens handed in, not stored, so the swatch is not tied to
  // the palette in use when it was built.
  auto* swatch = Gtk::make_managed<KitFrame>([themePtr, selected](const QuarnTokens& tk) {
    return FrameLook{.fill = themePtr->resolve(tk).ownBackground,
                     .border = selected ? tk.accent : tk.border,
                     .borderWidth = selected ? 3.0 : 1.0,
                     .radius = 10};
  });
  // A width of -1 sets no minimum, leaving the row to share out the space; only the height is
  // fixed.
  swatch->set_size_request(-1, 52);
  if (selected) {
    // The chosen style carries a check, so it is told apart by more than
    // a colour.
    // A check on an accent disc ringed in the surface colour reads on
    // every swatch, dark or light.
    auto* mark = Gtk::make_managed<KitFrame>([](const QuarnTokens& tk) {
      // The radius is half of the 22 by 22 size set below, which turns the square frame into a
      // disc.
      return FrameLook{.fill = tk.accent, .border = tk.surface, .borderWidth = 2, .radius = 11};
    });
    mark->set_size_request(22, 22);
    auto* check = Gtk::make_managed<KitIcon>("check", 14, &QuarnTokens::onAccent);
    check->set_halign(Gtk::ALIGN_CENTER);
    check->set_valign(Gtk::ALIGN_CENTER);
    mark->setContent(check);
    // End and start alignment keep the mark at its own size in the top corner; filling the swatch
    // would stretch the disc over it.
    mark->set_halign(Gtk::ALIGN_END);
    mark->set_valign(Gtk::ALIGN_START);
    mark->set_margin_top(5);
    mark->set_margin_end(5);
    setKey(*mark, "settings_bubble_check");
    swatch->setContent(mark);
  }
  // The tap handler takes its own copy of this id, so it does not depend on the local variable
  // after the function returns.
  const std::string id(theme.id);
  // Only tells the store; the tile does not change its own look here.
  swatch->setOnTap([store, id]() { store->setBubbleTheme(id); });
  setKey(*swatch, "settings_bubble_" + id);
  swatch->setAccessibleName(std::string(theme.label));
  // The tiles act as one group of exclusive choices, so each is announced as a radio button along
  // with its checked state.
  swatch->setAccessibleRole(AccessRole::radioButton);
  swatch->setAccessibleChecked(selected);
  tile->pack_start(*swatch, Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<KitLabel>(std::string(theme.label), sansStyle(12, selected ? 600 : 400),
                                            selected ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkMuted));
  label->set_xalign(0.5);
  // A long label is cut with an ellipsis, so it cannot force its tile wider than the others.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  tile->pack_start(*label, Gtk::PACK_SHRINK);
  return tile;
}

} // namespace

// Builds the widgets of one piece from the store's values at that moment. The controls write
// straight back to the store, and the pointer they capture must stay valid as long as they do.
SettingsItems appearancePart(ConfigScreen& screen, SettingsPart part) {
  QuarnProvider* store = &screen.store();
  switch (part) {
  case SettingsPart::appearanceTheme: {
    // Any mode other than dark selects Light, the same test that settingsPartInputs uses for this
    // piece's structure.
    auto* theme = Gtk::make_managed<QuarnSegmented<ThemeMode>>(
        std::vector<QuarnSegmentedOption<ThemeMode>>{{ThemeMode::light, "Light", "light_mode"},
                                                     {ThemeMode::dark, "Dark", "dark_mode"}},
        store->themeMode() == ThemeMode::dark ? ThemeMode::dark : ThemeMode::light,
        [store](ThemeMode mode) { store->setThemeMode(mode); });
    setKey(*theme, "settings_theme");
    // The section's caption comes with this piece because it is the first on the page.
    return {settingsCaption("APPEARANCE", true),
            card("settings_theme_card",
                 {rowLabel("Theme"), theme,
                  settingsHint("Light is the default \u2014 best legibility in direct sun. Dark drops glare for "
                               "night and dawn ops.")})};
  }
  case SettingsPart::appearanceVoice: {
    const VoiceQuality quality = store->voiceQuality();
    auto* voice = Gtk::make_managed<QuarnSegmented<VoiceQuality::Value>>(
        std::vector<QuarnSegmentedOption<VoiceQuality::Value>>{
            {VoiceQuality::low, "Low"}, {VoiceQuality::medium, "Medium"}, {VoiceQuality::high, "High"}},
        static_cast<VoiceQuality::Value>(quality), [store](VoiceQuality::Value v) { store->setVoiceQuality(v); });
    setKey(*voice, "settings_voice_quality");
    // The hint includes the chosen quality's own detail text, so it is right only for the quality
    // read above; a change of quality builds the piece again.
    Gtk::Widget* voiceHint = settingsHint(std::string(quality.detail()) +
                                          ". Use Low over LoRa radio. You can also hold the mic button to change it.");
    setKey(*voiceHint, "settings_voice_hint");
    return {card("settings_voice_card", {rowLabel("Voice note quality"), voice, voiceHint})};
  }
  case SettingsPart::appearanceBubbles: {
    auto* tiles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    // Equal widths for all tiles, whatever the length of their labels.
    tiles->set_homogeneous(true);
    for (const BubbleTheme& b : BubbleThemes::all) {
      // The tile whose id matches the store's theme is drawn as selected; with no match, none is.
      tiles->pack_start(*bubbleTile(b, store->bubbleTheme().id == b.id, store), Gtk::PACK_EXPAND_WIDGET);
    }
    return {card("settings_bubbles_card", {rowLabel("Message bubbles"), tiles})};
  }
  // Pieces of other sections yield no widgets here.
  default:
    return {};
  }
}

} // namespace quarn
