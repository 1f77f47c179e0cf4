// The Network sub-pages that change how messages travel: which node holds
// this user's messages while a peer is away, relaying for others (saved,
// live after a restart), and this device's own store-and-forward node
// (live at once).
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

Gtk::Widget* dangerLine(const std::string& text, const std::string& key) {
  auto* line = Gtk::make_managed<KitLabel>(text, sansStyle(12), &QuarnTokens::danger);
  line->set_xalign(0);
  line->set_line_wrap(true);
  setKey(*line, key);
  return line;
}

// Built from the state as it stands at the call. The switch only reports to toggleLocalPn, so the
// address card below comes or goes with the next build and not with the click itself.
SettingsItems localNodeBlock(ConfigScreen& screen) {
  ConfigScreenState& s = screen.state();
  SettingsItems items{settingsCaption("STORE AND FORWARD FOR OTHERS")};
  auto* toggle = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .icon = "storage",
      .title = "Store and forward messages for others",
      .subtitle = std::string("Hold your mesh's encrypted messages until the person they're for comes back online"),
      .value = s._localPn.enabled,
      .onChanged = [&s](bool on) { s.toggleLocalPn(on); }});
  setKey(*toggle, "settings_local_node_switch");
  items.push_back(Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{toggle}));
  items.push_back(settingsHint("This one is live: it takes effect the moment you click it \u2014 no save, no restart."));
  items.push_back(settingsHint("Anyone on your mesh can hold and collect messages through this device \u2014 it stores "
                               "their (encrypted) messages until they collect them. Uses storage and battery; best on a "
                               "device that stays on and charged."));
  // Guards each dereference of the address below. A node that is off, or on but still without an
  // address, gives four items: caption, switch and two hints. With an address the caption and the
  // card make it six.
  if (!s._localPn.enabled || !s._localPn.address) return items;

  items.push_back(settingsCaption("YOUR NODE ADDRESS"));
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* addressRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* address = Gtk::make_managed<Mono>(*s._localPn.address, 11.5, Paint(&QuarnTokens::ink));
  address->set_xalign(0);
  // An address is one long run of characters without spaces, so ordinary word wrapping would find
  // no place to break it.
  address->wrapAnywhere();
  address->set_selectable(true);
  setKey(*address, "settings_local_node_address");
  addressRow->pack_start(*address, Gtk::PACK_EXPAND_WIDGET);
  ConfigScreen* screenPtr = &screen;
  // Copied into the handler, so the button copies the address that this card shows even if the
  // state changes before the card is rebuilt.
  const std::string text = *s._localPn.address;
  auto* copy = Gtk::make_managed<HeaderAction>(
      "content_copy", [screenPtr, text]() { screenPtr->copyText(text, "Node address copied"); }, false,
      "Copy node address");
  setKey(*copy, "settings_copy_node_address");
  addressRow->pack_start(*copy, Gtk::PACK_SHRINK);
  column->pack_start(*addressRow, Gtk::PACK_SHRINK);
  auto* storage = Gtk::make_managed<KitLabel>(storageLine(s._localPn), sansStyle(11.5), &QuarnTokens::inkFaint);
  storage->set_xalign(0);
  setKey(*storage, "settings_local_node_storage");
  column->pack_start(*storage, Gtk::PACK_SHRINK);
  auto* share = Gtk::make_managed<QuarnHint>("Share this address with your group \u2014 they paste it under Custom in "
                                            "Offline message delivery to route through your node.");
  share->set_xalign(0);
  column->pack_start(*share, Gtk::PACK_SHRINK);
  items.push_back(Gtk::make_managed<QuarnCard>(column));
  return items;
}

} // namespace

namespace {

// The card has a fixed top, the source choice and the error line, and a lower half that depends on
// _pnSource. Choosing another source goes through choosePnSource, and the lower half follows when
// the section is built again.
SettingsItems storeForwardSubSection(ConfigScreen& screen) {
  ConfigScreenState& s = screen.state();
  SettingsItems items;
  items.push_back(settingsCaption("OFFLINE MESSAGE DELIVERY", true));
  Gtk::Widget* intro = settingsHint("When the person you're messaging is offline, a node holds your message until they "
                                    "collect it. Choose which node does that for you.");
  // Overrides the top margin of 8 that settingsHint sets, since the caption stands right above;
  // the 12 below separates the text from the card.
  intro->set_margin_top(0);
  intro->set_margin_bottom(12);
  items.push_back(intro);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  // The first string of each option is the value that reaches choosePnSource and that _pnSource is
  // compared with below. Renaming one means changing the comparisons too, or its branch is no
  // longer reached.
  auto* source = Gtk::make_managed<QuarnSegmented<std::string>>(
      std::vector<QuarnSegmentedOption<std::string>>{{"default", "Default"}, {"custom", "Custom"}, {"off", "Off"}},
      s._pnSource, [&s](std::string chosen) { s.choosePnSource(chosen); });
  setKey(*source, "settings_pn_source");
  column->pack_start(*source, Gtk::PACK_SHRINK);
  // Always there, shown while it has a sentence: an error comes and goes
  // without the card (and the address being typed) being built again.
  Gtk::Widget* error = dangerLine(s._pnError.value_or(""), "settings_pn_error");
  // Keeps a show_all on the page from revealing an empty red line; the next line then sets the
  // visibility from whether there is an error.
  error->set_no_show_all(true);
  error->set_visible(s._pnError.has_value());
  column->pack_start(*error, Gtk::PACK_SHRINK);

  if (s._pnSource == "default") {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->pack_start(*Gtk::make_managed<KitIcon>("check_circle", 16, &QuarnTokens::ok), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<KitLabel>("Using the Quarn network node", sansStyle(13), &QuarnTokens::inkMuted);
    label->set_xalign(0);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    // The default node's address is optional. Without it the branch shows only the line with the
    // check mark.
    if (s._defaultNode) {
      auto* node = Gtk::make_managed<Mono>(*s._defaultNode, 10.5, Paint(&QuarnTokens::inkFaint));
      node->set_xalign(0);
      node->set_selectable(true);
      setKey(*node, "settings_default_node");
      column->pack_start(*node, Gtk::PACK_SHRINK);
    }
  } else if (s._pnSource == "custom") {
    column->pack_start(*Gtk::make_managed<QuarnFieldLabel>("Node address"), Gtk::PACK_SHRINK);
    // Unlike the widgets around it, the field comes from the screen and is not made here, so the
    // text being typed does not depend on this build. It goes into the column and not straight
    // into the card.
    column->pack_start(screen.customNodeField(), Gtk::PACK_SHRINK);
    // The busy mark is taken from _pnSaving at build time, so the section has to be built again
    // for the mark to appear or clear.
    auto* use = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Use this node",
                                                                 .icon = "check",
                                                                 .onPressed = [&s]() { s.applyCustomNode(); },
                                                                 .expand = true,
                                                                 .busy = s._pnSaving});
    setKey(*use, "settings_use_node");
    column->pack_start(*use, Gtk::PACK_SHRINK);
  } else {
    auto* off = Gtk::make_managed<QuarnHint>(
        "Off \u2014 messages to an offline peer fail instead of being held. Turn this on to use a node.");
    off->set_xalign(0);
    column->pack_start(*off, Gtk::PACK_SHRINK);
  }
  items.push_back(Gtk::make_managed<QuarnCard>(column));

  // Only leads to the transport sub-page; it does not switch the local node on.
  items.push_back(linkCard("settings_run_node_here", "storage", "Run one on this device instead",
                           "Hold messages for your mesh \u2014 under Relaying for others",
                           [&s]() { s.openNetworkSub(NetworkSub::transport); }));
  return items;
}

} // namespace

// Builds one part per call, so the page can replace a part without touching the others. The
// handlers hold the state by reference, so it must outlive the widgets. A part that belongs to
// another section gives an empty list.
SettingsItems deliveryPart(ConfigScreen& screen, SettingsPart part) {
  ConfigScreenState& s = screen.state();
  switch (part) {
  case SettingsPart::storeSource:
    return storeForwardSubSection(screen);
  case SettingsPart::transportBanner: {
    SettingsItems items{settingsCaption("RELAY TRAFFIC", true)};
    // The caption is there either way: the part has one item while the config is unchanged and two
    // once it has changed. The Save button in transportSave uses the same test, so the two parts
    // agree when built from the same state.
    if (s.networkConfigChanged()) {
      items.push_back(
          restartBanner("Transport relay changed \u2014 restart required", [&s]() { s.restartBackendNow(); }));
    }
    return items;
  }
  case SettingsPart::transportRelay: {
    auto* relay = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .icon = "swap_horiz",
        .title = "Relay traffic for other devices",
        .subtitle = std::string("Forward other devices' packets in real time \u2014 nothing is stored here"),
        .value = s._enableTransport,
        .onChanged = [&s](bool on) { s.setEnableTransport(on); }});
    setKey(*relay, "settings_relay_switch");
    // The wording depends on the switch position at build time, so this part has to be rebuilt
    // after a change for the hint to match.
    Gtk::Widget* hint = settingsHint(relayHint(s._enableTransport));
    setKey(*hint, "settings_relay_hint");
    return {Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{relay}), hint,
            settingsHint("This one is not live: save it, then restart the backend before it applies.")};
  }
  case SettingsPart::transportSave: {
    // Stays empty while nothing has changed, which leaves the button with no action to run. The
    // test is made at build time, so a change to the config shows here only after a rebuild.
    std::function<void()> save;
    if (s.networkConfigChanged()) save = [&s]() { s.saveTransportConfig(); };
    auto* saveButton = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Save network config", .onPressed = std::move(save), .expand = true});
    saveButton->set_margin_top(12);
    setKey(*saveButton, "settings_save_network_config");
    return {saveButton};
  }
  case SettingsPart::localNode:
    return localNodeBlock(screen);
  default:
    return {};
  }
}

} // namespace quarn
