#pragma once
// The sections the settings screen builds itself. Each returns the items
// of its page, top to bottom; the screen puts them in a scrolling list.
#include <vector>

#include <gtkmm.h>

#include "lib/screens/settings/logic/settings_model.hpp"

namespace quarn {

class ConfigScreen;

using SettingsItems = std::vector<Gtk::Widget*>;

SettingsItems appearanceSection(ConfigScreen& screen);
SettingsItems networkSection(ConfigScreen& screen);
SettingsItems networkSubSection(ConfigScreen& screen, NetworkSub sub);
SettingsItems storeForwardSubSection(ConfigScreen& screen);
SettingsItems transportSubSection(ConfigScreen& screen);
SettingsItems identitySection(ConfigScreen& screen);

} // namespace quarn
