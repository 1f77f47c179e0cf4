#pragma once
// The node settings panel: a column of cards over QuarnNodeSettingsState.
// Every control is built once and follows the state in place, so a reading,
// typed values and focus survive the page's redraws.
#include <functional>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/screens/connections/logic/node_settings_state.hpp"

namespace quarn {

class QuarnProvider;
class KitLabel;
class QuarnButton;
class QuarnCard;
class QuarnTextField;
class QuarnSwitch;
template <class T>
class QuarnDropdown;

class QuarnNodeSettings : public Gtk::Box {
public:
  QuarnNodeSettings(QuarnProvider& store, std::string port, std::string interfaceName,
                    std::function<void(bool)> onSession);
  ~QuarnNodeSettings() override;
  QuarnNodeSettingsState& state() { return *state_; }

private:
  struct Cards;
  void build();
  void refresh();

  std::unique_ptr<QuarnNodeSettingsState> state_;
  std::unique_ptr<Cards> c_;
  std::vector<Subscription> subs_;
};

} // namespace quarn
