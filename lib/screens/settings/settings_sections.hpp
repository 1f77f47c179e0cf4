#pragma once
// The sections the settings screen builds itself. Each piece gives its items
// top to bottom; the screen puts them in the piece's box in its page.
#include <vector>

#include <gtkmm.h>

#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/screens/settings/logic/settings_parts.hpp"

namespace quarn {

class ConfigScreen;
class ConfigScreenState;
class QuarnProvider;
class BackupCardFlows;

using SettingsItems = std::vector<Gtk::Widget*>;

// The items of one piece (lib/screens/settings/logic/settings_parts.hpp) of
// the sections the screen builds itself; nothing for another piece.
SettingsItems appearancePart(ConfigScreen& screen, SettingsPart part);
SettingsItems networkPart(ConfigScreen& screen, SettingsPart part);
SettingsItems deliveryPart(ConfigScreen& screen, SettingsPart part);
SettingsItems identityPart(ConfigScreen& screen, SettingsPart part);

// The list of the security section's pages.
Gtk::Widget* securityPagesList(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);

// The identity backup card, its flows and the notices of a failed restore or
// a pending reset (nothing while neither applies).
Gtk::Widget* identityBackupCard(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
Gtk::Widget* backupNotices(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
BackupCardFlows backupCardFlows(ConfigScreenState& state, Gtk::Widget& context);

// One page of the security section.
Gtk::Widget* securitySubPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context, SecuritySub sub);
// The "Delete profile" page's card; its button runs the deletion.
Gtk::Widget* deleteProfileCard(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
struct ProfileDeletionSteps;
ProfileDeletionSteps profileDeletionSteps(ConfigScreenState& state, Gtk::Widget& context);

// Help & support and the about block.
Gtk::Widget* supportSection(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
Gtk::Widget* aboutSection(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);

} // namespace quarn
