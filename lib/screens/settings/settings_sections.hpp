#pragma once
// The sections the settings screen builds itself. Each returns the items
// of its page, top to bottom; the screen puts them in a scrolling list.
#include <vector>

#include <gtkmm.h>

#include "lib/screens/settings/logic/settings_model.hpp"

namespace quarn {

class ConfigScreen;
class ConfigScreenState;
class QuarnProvider;
class BackupCardFlows;

using SettingsItems = std::vector<Gtk::Widget*>;

SettingsItems appearanceSection(ConfigScreen& screen);
SettingsItems networkSection(ConfigScreen& screen);
SettingsItems networkSubSection(ConfigScreen& screen, NetworkSub sub);
SettingsItems storeForwardSubSection(ConfigScreen& screen);
SettingsItems transportSubSection(ConfigScreen& screen);
SettingsItems identitySection(ConfigScreen& screen);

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
