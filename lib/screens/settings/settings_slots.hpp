#pragma once
// The places of the settings screen that other areas fill: each builder is
// given the screen's state, the store and a context widget, and makes a new
// widget. The defaults say what will stand there. An area that builds its
// part replaces one builder in defaultSettingsSlots() and keeps its fields
// in ConfigScreenState.
#include <functional>

#include <gtkmm.h>

#include "lib/screens/settings/logic/settings_model.hpp"

namespace quarn {

class ConfigScreenState;
class QuarnProvider;

// A slot's widget that keeps itself current. While the screen's shape holds,
// the screen refreshes it where it stands instead of building its tree
// again, so its fields, open drop-downs and focus are never touched.
class LiveSettingsPart {
public:
  virtual ~LiveSettingsPart() = default;
  virtual void refreshInPlace() = 0;
};

using SettingsSlot = std::function<Gtk::Widget*(ConfigScreenState&, QuarnProvider&, Gtk::Widget& context)>;

struct SettingsSlots {
  // Connections and interfaces.
  SettingsSlot radiosSection;     // the interface settings list
  SettingsSlot radioDetail;       // the open interface's page, with its own header
  SettingsSlot connectionsBody;   // below the "CONNECTIONS" caption
  SettingsSlot connectionsScreen; // a pushed page
  // Networks and the mesh.
  SettingsSlot thisDeviceAnchor;
  SettingsSlot orgTree;
  SettingsSlot networkActivationBanner;
  SettingsSlot orgsCard;
  SettingsSlot networkServiceSettings;
  SettingsSlot networkManagementScreen; // a pushed page
  SettingsSlot permissionsScreen;       // a pushed page
  // Security, identity backups and help.
  SettingsSlot securitySection;
  std::function<Gtk::Widget*(ConfigScreenState&, QuarnProvider&, Gtk::Widget& context, SecuritySub sub)>
      securitySubSection;
  SettingsSlot supportSection;
  SettingsSlot aboutSection;
  // Above every page; nothing stands there while it gives nullptr.
  SettingsSlot shellBanner;
};

SettingsSlots defaultSettingsSlots();

} // namespace quarn
