// The Network section page: live mesh figures, the sub-pages, refreshing
// routes and restarting the back end; and the sub-pages assembled here
// (mesh devices, network contacts, system versions).
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Builds the Network section's pieces on request: networkPart switches on the piece asked for and
// returns its widgets top to bottom, with helpers for value texts, the versions card and optional
// slots. Figures are read from the store and the screen's state while a piece is built, except the
// mesh status and device texts, which start empty under fixed keys. Taps go back to the screen's
// state, which the handlers hold by reference, so it must outlive these widgets. The device and
// contacts pages mix widgets made here with cards from the screen's slots.
Gtk::Widget* monoValue(const std::string& text, double size, int weight, Paint color, const std::string& key = {}) {
  auto* value = Gtk::make_managed<Mono>(text, size, color, weight);
  value->set_ellipsize(Pango::ELLIPSIZE_END);
  if (!key.empty()) setKey(*value, key);
  return value;
}

// Every entry of systemRows() gets a row, whether or not its version is known. The test is on the
// optional, not on its text: a missing version shows an em dash in faint ink, while a present but
// empty string would show as a blank in normal ink.
Gtk::Widget* systemCard(ConfigScreen& screen) {
  const Json* versions = screen.store().versions();
  std::vector<Gtk::Widget*> rows;
  for (const SystemRow& r : systemRows()) {
    const auto value = versionValue(versions, r.key);
    rows.push_back(labelValueRow(std::string(r.label),
                                 monoValue(value.value_or("\u2014"), 11, 500,
                                           value ? Paint(&QuarnTokens::ink) : Paint(&QuarnTokens::inkFaint),
                                           "settings_sys_" + std::string(r.key))));
  }
  auto* card = Gtk::make_managed<QuarnRowCard>(rows, true);
  setKey(*card, "settings_system_card");
  return card;
}

// A slot may be unset, and then the result is null, which callers place in their item list as it
// is. Whoever packs that list has to skip null entries. The screen goes in twice over, as its
// state and as the context widget, so a slot can open dialogs from it.
Gtk::Widget* slotOrNothing(ConfigScreen& screen, const SettingsSlot& slot) {
  return slot ? slot(screen.state(), screen.store(), screen) : nullptr;
}

} // namespace

SettingsItems networkPart(ConfigScreen& screen, SettingsPart part) {
  ConfigScreenState& s = screen.state();
  QuarnProvider& store = screen.store();
  const SettingsSlots& slots = screen.slots();
  switch (part) {
  case SettingsPart::networkBanner: {
    // The page's first piece: its first build reads this visit's settings.
    s.loadOnNetworkEntry();
    SettingsItems items{settingsCaption("NETWORK", true)};
    // Checked once per build, so the banner comes or goes only when this piece is built again. Its
    // button restarts at once through restartBackendNow, unlike the one in networkActions, which
    // goes through confirmRestartBackend.
    if (s.networkConfigChanged()) {
      items.push_back(
          restartBanner("Transport relay changed \u2014 restart required", [&s]() { s.restartBackendNow(); }));
    }
    return items;
  }
  case SettingsPart::networkFigures: {
    // labelValueRow takes a single widget as its value, so icon and text share one box.
    auto* lock = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    lock->pack_start(*Gtk::make_managed<KitIcon>("lock", 13, &QuarnTokens::ok), Gtk::PACK_SHRINK);
    lock->pack_start(*monoValue("AES-256", 11.5, 600, &QuarnTokens::ok), Gtk::PACK_SHRINK);
    // The vector type is spelled out because make_managed forwards its arguments through a
    // template, which cannot deduce a bare braced list.
    auto* card = Gtk::make_managed<QuarnRowCard>(
        std::vector<Gtk::Widget*>{
            // Their texts are the piece's live texts, read once, after the
            // build: the mesh status counts every peer in the store.
            labelValueRow("Mesh status", monoValue("", 11.5, 500, &QuarnTokens::inkMuted, "settings_mesh_status")),
            labelValueRow("Encryption", lock),
            labelValueRow("This device", monoValue("", 11.5, 500, &QuarnTokens::inkMuted, "settings_this_device")),
        },
        true);
    card->set_margin_bottom(12);
    return {card};
  }
  case SettingsPart::networkSubs: {
    std::vector<Gtk::Widget*> subRows;
    for (NetworkSub sub : kAllNetworkSubs) {
      const SettingsEntry& e = networkSubEntry(sub);
      Gtk::Widget* trailing = nullptr;
      // Until the organizations are loaded the row has no count widget at all, so it cannot pass
      // off "not known yet" as a number. The count can therefore first appear in a build made
      // after the load.
      if (sub == NetworkSub::contacts && store.orgsLoaded()) {
        trailing = monoValue("", 11, 500, &QuarnTokens::inkMuted, "settings_orgs_count");
      }
      // The handler copies sub because the loop variable is gone by the time of a tap; the entry's
      // texts are copied into strings here.
      auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = std::string(e.icon),
                                                             .title = std::string(e.label),
                                                             .subtitle = std::string(e.subtitle),
                                                             .trailing = trailing,
                                                             .onTap = [&s, sub]() { s.openNetworkSub(sub); },
                                                             .showChevron = true});
      // The key ends in the enumerator's number, so a sub-page with value 2 gets
      // settings_network_sub_2. Reordering NetworkSub renames these keys.
      setKey(*row, "settings_network_sub_" + std::to_string(static_cast<int>(sub)));
      subRows.push_back(row);
    }
    return {Gtk::make_managed<QuarnRowCard>(subRows)};
  }
  case SettingsPart::networkActions: {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    // Gives both buttons the same width, whatever the length of their labels.
    buttons->set_homogeneous(true);
    buttons->set_margin_top(14);
    // The busy look is taken from _refreshingRoutes at build time, so this piece has to be built
    // again when a refresh starts or ends.
    auto* refresh = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Refresh routes",
                                                                     .icon = "refresh",
                                                                     .onPressed = [&s]() { s.refreshRoutes(); },
                                                                     .variant = QuarnButtonVariant::secondary,
                                                                     .expand = true,
                                                                     .busy = s._refreshingRoutes});
    setKey(*refresh, "settings_refresh_routes");
    auto* restart = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Restart backend",
                                                                     .icon = "restart_alt",
                                                                     .onPressed = [&s]() { s.confirmRestartBackend(); },
                                                                     .variant = QuarnButtonVariant::secondary,
                                                                     .expand = true});
    setKey(*restart, "settings_restart_backend");
    buttons->pack_start(*refresh, Gtk::PACK_EXPAND_WIDGET);
    buttons->pack_start(*restart, Gtk::PACK_EXPAND_WIDGET);
    return {buttons};
  }
  case SettingsPart::meshDevices: {
    // Leads to the same page as the contacts row in networkSubs.
    Gtk::Widget* manageCard = linkCard("settings_manage_networks", "groups", "Manage networks",
                                       "Trust, invitations, joining and leaving",
                                       [&s]() { s.openNetworkSub(NetworkSub::contacts); });
    Gtk::Widget* grouped = settingsHint("Grouped by the network each device was heard through. This page reports what "
                                        "the mesh is doing \u2014 nothing on it is a setting.");
    grouped->set_margin_top(0);
    grouped->set_margin_bottom(10);
    // The true marks the caption that heads the page; later captions leave it out. Captions and
    // hint stay even if a slot is unset and leaves a null between them.
    return {settingsCaption("THIS DEVICE", true),
            slotOrNothing(screen, slots.thisDeviceAnchor),
            settingsCaption("DEVICES THIS COMPUTER CAN SEE"),
            grouped,
            slotOrNothing(screen, slots.orgTree),
            manageCard};
  }
  case SettingsPart::networkContacts: {
    Gtk::Widget* orgs = slotOrNothing(screen, slots.orgsCard);
    // The gap below the card is set here, not by the slot, and only if there is a card: a null
    // orgs would otherwise be dereferenced.
    if (orgs) orgs->set_margin_bottom(12);
    return {settingsCaption("NETWORK CONTACTS", true), slotOrNothing(screen, slots.networkActivationBanner), orgs,
            slotOrNothing(screen, slots.networkServiceSettings)};
  }
  case SettingsPart::systemVersions:
    return {settingsCaption("SYSTEM", true), systemCard(screen),
            settingsHint("Live versions of the running backend \u2014 reflects what is actually installed, not what "
                         "requirements.txt pins.")};
  default:
    return {};
  }
}

} // namespace quarn
