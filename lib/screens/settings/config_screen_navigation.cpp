// The settings screen's ways in: the side navigation of the wide layout,
// the home list of the narrow one, and the panel a section or sub-page
// fills.
#include "lib/screens/settings/config_screen.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Width request in pixels for the side navigation's own frame. The separator line that sideNav()
// packs beside that frame comes on top of it, so the whole column is slightly wider than 210.
constexpr int kSideNavWidth = 210;

// Gives a section the short name that goes into widget keys and page keys: sideNavRow() turns
// Section::network into "settings_nav_network", and panelContent() starts its page key with the
// same word. Changing a string here therefore changes both. The switch has no default case, so a
// compiler with switch warnings on can point at a Section that was added without a name.
std::string sectionId(Section s) {
  switch (s) {
  case Section::appearance:
    return "appearance";
  case Section::connections:
    return "connections";
  case Section::interfaces:
    return "interfaces";
  case Section::network:
    return "network";
  case Section::safety:
    return "safety";
  case Section::security:
    return "security";
  case Section::identity:
    return "identity";
  case Section::support:
    return "support";
  }
  // Reached only by a value that none of the cases covers. Such values would share this one name,
  // and so their keys would collide.
  return "section";
}

// Handed to KitFrame as a function rather than as a finished look, so the colours come from
// whichever tokens the frame passes in.
FrameLook cardLook(const QuarnTokens& tk) {
  return FrameLook{.fill = tk.surface, .border = tk.border, .borderWidth = 1, .radius = 12};
}

// One row of the side navigation: an icon and a label, tinted when selected.
Gtk::Widget* sideNavLink(const std::string& key, std::string_view icon, std::string_view title,
                         std::function<void()> onTap, bool selected = false) {
  // The look function is kept by the frame beyond this call, so it holds its own copy of
  // `selected`. The tint is settled when the row is made; showing another row as selected means
  // building the rows again.
  auto* frame = Gtk::make_managed<KitFrame>(
      [selected](const QuarnTokens& tk) {
        return FrameLook{.fill = selected ? tk.accentSoft : kTransparent, .radius = 8};
      },
      Insets::symmetric(12, 10));
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // Icon and label take their colour from the same flag as the background, and the label also goes
  // from weight 500 to 600, so selection does not rest on colour alone.
  row->pack_start(*Gtk::make_managed<KitIcon>(icon, 18, selected ? Paint(&QuarnTokens::accent)
                                                                 : Paint(&QuarnTokens::inkMuted)),
                  Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<KitLabel>(std::string(title), sansStyle(13, selected ? 600 : 500),
                                            selected ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::ink));
  label->set_xalign(0);
  // An ellipsized label can shrink below its text width. Without this a long title would push the
  // column wider than kSideNavWidth, because the list around it does not scroll sideways.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  frame->setContent(row);
  frame->setOnTap(std::move(onTap));
  // The side margins keep the tinted, rounded background off the column's edges. The 1 pixel above
  // and below adds up to a 2 pixel gap between neighbouring rows, as the list itself has no
  // spacing.
  frame->set_margin_start(8);
  frame->set_margin_end(8);
  frame->set_margin_top(1);
  frame->set_margin_bottom(1);
  setKey(*frame, key);
  return frame;
}

// A section is a destination: the one on show is the selected tab.
Gtk::Widget* sideNavRow(Section s, bool selected, std::function<void()> onTap) {
  const SettingsEntry& e = sectionEntry(s);
  // The downcast holds because sideNavLink() returns the KitFrame it has just made, typed as a
  // plain widget. If that function ever returns a wrapper instead, this line has to change with
  // it, since a static_cast is not checked at run time.
  auto* row = static_cast<KitFrame*>(
      sideNavLink("settings_nav_" + sectionId(s), e.icon, e.label, std::move(onTap), selected));
  // The role and the selected flag tell assistive technology what the tint tells the eye. Only
  // section rows get them; the rows that push a page go straight through sideNavLink() and are
  // never marked as selected.
  row->setAccessibleRole(AccessRole::pageTab);
  row->setAccessibleSelected(selected);
  return row;
}

// One row of the narrow layout's home list. The icon colour is decided in order: an explicit
// `iconColor` wins, then `accentIcon` picks the accent, and otherwise the row receives no colour
// at all. "Delete profile" passes danger with `accentIcon` false and gets danger; "Your networks"
// passes only true and gets the accent.
Gtk::Widget* homeRow(const std::string& key, const std::string& icon, bool accentIcon, const std::string& title,
                     const std::string& subtitle, std::function<void()> onTap, Gtk::Widget* trailing = nullptr,
                     std::optional<Paint> iconColor = std::nullopt) {
  auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{
      .icon = icon,
      .iconColor = iconColor ? iconColor : (accentIcon ? std::optional<Paint>(&QuarnTokens::accent) : std::nullopt),
      .title = title,
      .subtitle = subtitle,
      .trailing = trailing,
      .onTap = std::move(onTap),
      .showChevron = true});
  setKey(*row, key);
  return row;
}

} // namespace

// ---------------------------------------------------------------- side navigation

Gtk::Widget* ConfigScreen::sideNav() {
  // The selected section is read once, while the rows are built. A later change of `_section`
  // shows here only after the navigation has been built again.
  ConfigScreenState& s = *state_;
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  list->set_margin_top(10);
  list->set_margin_bottom(10);

  // Adds a row that pushes a slot's page instead of selecting a section. The tap handler keeps the
  // member pointer, not the slot, so it looks up `slots_` at the moment of the tap and uses what
  // the slot holds then. The handler copies `this` and `slot`, so it does not depend on this local
  // helper.
  auto pageRow = [this, list](const char* key, const char* icon, const char* title, SettingsSlot SettingsSlots::*slot) {
    Gtk::Widget* row = sideNavLink(key, icon, title, [this, slot]() { pushSlotPage(slots_.*slot); });
    list->pack_start(*row, Gtk::PACK_SHRINK);
  };
  pageRow("settings_nav_networks", "menu_book", "Your networks", &SettingsSlots::networkManagementScreen);
  pageRow("settings_nav_permissions", "shield", "Permissions", &SettingsSlots::permissionsScreen);
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  divider->set_margin_top(8);
  divider->set_margin_bottom(8);
  setKey(*divider, "settings_nav_divider");
  list->pack_start(*divider, Gtk::PACK_SHRINK);
  // The rows follow the order sideNavSections() gives. Each handler copies its own `section`,
  // because the loop variable is gone by the time a row is tapped.
  for (Section section : sideNavSections()) {
    list->pack_start(*sideNavRow(section, section == s._section, [this, section]() { state_->selectSection(section); }),
                     Gtk::PACK_SHRINK);
  }

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no horizontal scrolling the list has to fit the column's width, while a window too short
  // for all rows gets a vertical scroll bar.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*list);
  auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens& tk) { return FrameLook{.fill = tk.surface}; });
  frame->setContent(scroller);
  // A height of -1 sets no request, so only the width is fixed and the height follows the layout.
  frame->set_size_request(kSideNavWidth, -1);
  // A border line along its right edge.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  column->pack_start(*frame, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  setKey(*column, "settings_side_nav");
  return column;
}

// ---------------------------------------------------------------- home list

std::vector<Gtk::Widget*> ConfigScreen::homeProfile() {
  // Taken once for the whole card, so that the avatar's status and the line under the name agree.
  // Both stay as built until the card is made again.
  const bool connected = store_.connectionState() == WsConnectionState::connected;
  std::vector<Gtk::Widget*> items;
  {
    const std::string& name = store_.displayName();
    auto* card = Gtk::make_managed<KitFrame>(cardLook, Insets::all(14));
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    // An empty display name still needs something in both places: the avatar gets "QZ" and the
    // title below reads "Not set".
    row->pack_start(*Gtk::make_managed<QuarnAvatar>(name.empty() ? "QZ" : name, 48,
                                                    std::string(connected ? "online" : "offline"),
                                                    avatarColor(store_.avatarColor())),
                    Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::make_managed<KitLabel>(name.empty() ? "Not set" : name, sansStyle(15, 600), &QuarnTokens::ink);
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    setKey(*title, "settings_profile_name");
    auto* sub = Gtk::make_managed<KitLabel>(connected ? "Your profile and display name" : "Profile saved on this device",
                                            sansStyle(11.5), &QuarnTokens::inkMuted);
    sub->set_xalign(0);
    sub->set_ellipsize(Pango::ELLIPSIZE_END);
    text->pack_start(*title, Gtk::PACK_SHRINK);
    text->pack_start(*sub, Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    // Packed from the end, so the chevron sits at the far edge while the expanding text column
    // takes up the space between it and the avatar.
    row->pack_end(*Gtk::make_managed<KitIcon>("chevron_right", 20, &QuarnTokens::inkFaint), Gtk::PACK_SHRINK);
    card->setContent(row);
    // The narrow layout enters a section through openPhoneSection(), where the side navigation
    // uses selectSection(). Keep the two apart when adding rows.
    card->setOnTap([this]() { state_->openPhoneSection(Section::identity); });
    setKey(*card, "settings_profile_card");
    items.push_back(card);
  }
  return items;
}

std::vector<Gtk::Widget*> ConfigScreen::homeLinks() {
  std::vector<Gtk::Widget*> items;
  items.push_back(settingsCaption("CONNECTIONS & PEOPLE"));
  // Read at build time, and used here only to pick the colour of the count: 0 gives the faint ink,
  // 1 or more gives the ok colour.
  const int active = activeInterfaceCount(store_);
  // The counts' texts are the piece's live texts, given after the build.
  auto* count = Gtk::make_managed<Mono>("", 10.5,
                                        active == 0 ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::ok), 500);
  setKey(*count, "settings_active_count");
  // The first three rows push a slot's page and carry the accent icon; the last two open a section
  // through the state and keep the plain one. `count` becomes the trailing widget of the
  // "Connections" row, so it has to exist before this list is written out.
  items.push_back(Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
      homeRow("settings_home_networks", "menu_book", true, "Your networks",
              "Memberships, contact rosters and invitations",
              [this]() { pushSlotPage(slots_.networkManagementScreen); }),
      homeRow("settings_home_permissions", "shield", true, "Permissions",
              "Background access, nearby connections and alerts",
              [this]() { pushSlotPage(slots_.permissionsScreen); }),
      homeRow("settings_home_connections", "cell_tower", true, "Connections",
              "Add a radio, WiFi or internet path \u2014 or switch one off",
              [this]() { pushSlotPage(slots_.connectionsScreen); }, count),
      homeRow("settings_home_interfaces", "tune", false, "Interface settings",
              "Tune a connection you already have \u2014 channel, mode, isolation, discovery",
              [this]() { state_->openPhoneSection(Section::interfaces); }),
      homeRow("settings_home_network", "hub", false, "Network", "Delivery, contact services and advanced settings",
              [this]() { state_->openPhoneSection(Section::network); }),
  }));

  items.push_back(settingsCaption("PRIVACY & IDENTITY"));
  // Makes the tap handler for one security sub-page. The handler it returns holds copies of `this`
  // and `sub` and nothing from this function's frame, so it stays valid after homeLinks() has
  // returned.
  auto security = [this](SecuritySub sub) { return [this, sub]() { state_->openPhoneSecurity(sub); }; };
  auto* trusted = Gtk::make_managed<Mono>("", 11);
  setKey(*trusted, "settings_trusted_count");
  // Every row of this card leads to a sub-page of the security section. "Delete profile" spells
  // out a null trailing widget only to reach the icon colour parameter behind it.
  items.push_back(Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
      homeRow("settings_home_keys", "vpn_key", false, "Identity keys", "Your encryption keys & address",
              security(SecuritySub::keys)),
      homeRow("settings_home_trust", "verified_user", false, "Trusted contacts",
              "Senders you always accept messages from", security(SecuritySub::trust), trusted),
      homeRow("settings_home_location", "location_on", false, "Location sharing",
              "The most precise location any conversation can get", security(SecuritySub::location)),
      homeRow("settings_home_encryption", "lock", false, "Encryption", "What protects messages on this device",
              security(SecuritySub::encryption)),
      homeRow("settings_home_profile", "delete_forever", false, "Delete profile",
              "Erase this identity and everything on this device", security(SecuritySub::profile), nullptr,
              Paint(&QuarnTokens::danger)),
  }));

  items.push_back(settingsCaption("APPEARANCE"));
  items.push_back(Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
      homeRow("settings_home_appearance", "palette", false, "Appearance", "Theme, message bubbles & voice notes",
              [this]() { state_->openPhoneSection(Section::appearance); })}));

  items.push_back(settingsCaption("HELP"));
  items.push_back(Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
      homeRow("settings_home_support", "help_outline", false, "Help & support", "Guides & troubleshooting",
              [this]() { state_->openPhoneSection(Section::support); })}));

  Gtk::Widget* footer = footerText();
  footer->set_margin_top(24);
  items.push_back(footer);
  return items;
}

// ---------------------------------------------------------------- panel

Gtk::Widget* ConfigScreen::panelContent(bool wide) {
  ConfigScreenState& s = *state_;
  // Dereferences `builtShape_` without a test, so a shape must have been stored before this is
  // called.
  const std::vector<SettingsPart> parts = settingsPageParts(*builtShape_);
  // The interface page brings its own scroller.
  if (parts.size() == 1 && parts.front() == SettingsPart::radioDetail) return holder(SettingsPart::radioDetail);
  // Builds a key that differs for each sub-page: the network section alone gives "network", and
  // with a sub-page open it gives "network/" followed by that entry's label. `_section` has one
  // value at a time, so at most one of the two suffixes is added, and a sub-page remembered for
  // another section is ignored.
  std::string pageKey = sectionId(s._section);
  if (s._section == Section::network && s._networkSub) pageKey += "/" + std::string(networkSubEntry(*s._networkSub).label);
  if (s._section == Section::security && s._securitySub) {
    pageKey += "/" + std::string(securitySubEntry(*s._securitySub).label);
  }
  Gtk::Widget* list = scrollingList(parts, pageKey);
  // The narrow layout receives just the list, and so does a wide one with no sub-page open. Only a
  // wide panel showing a sub-page needs its own way back.
  if (!wide || !s.subPageOpen()) return list;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* header = Gtk::make_managed<BzBackHeader>(s.sectionPageTitle(), [this]() {
    state_->applyBack(BackStep::closeSub);
  });
  setKey(*header, "settings_sub_header");
  // The header stands outside the scrolling list and takes only its natural height, so it stays in
  // place while the content below it scrolls.
  column->pack_start(*header, Gtk::PACK_SHRINK);
  column->pack_start(*list, Gtk::PACK_EXPAND_WIDGET);
  return column;
}

} // namespace quarn
