#pragma once
// The form in which the user edits one LoRa radio's parameters. It draws
// every value from a RadioParamsController and writes every edit back; it
// owns nothing but whether its "Advanced" part is open. Fields are built
// once and kept: a keystroke brings the menus, the advanced part and the
// issue lines in line, never rebuilds a field (focus and caret stay).
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/screens/connections/logic/radio_params_controller.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"

namespace quarn {

class RadioParamsForm : public Gtk::Box {
public:
  // compact: the numbers sit inside "Advanced" and the region menu shows
  // plain labels (adding a radio); otherwise they follow the region menu and
  // the menu summarises each preset (a radio's settings page).
  RadioParamsForm(RadioParamsController& controller, bool compact);

  // Moves to another controller (the page loaded another radio's).
  void setController(RadioParamsController& controller);
  RadioParamsController& controller() { return *controller_; }
  bool compact() const { return compact_; }

  static std::string _regionLabel(const std::string& id, const RadioRegionRule& rule, bool compact);

  // Whether the advanced part shows (open, or held open by a filled field).
  bool advancedShown() const;

private:
  QuarnTextField* numericField(const std::string& label, const std::string& key, const std::string& placeholder = {});
  Gtk::Widget* buildNumbers();
  Gtk::Widget* labelled(const std::string& label, Gtk::Widget& control);
  void bindFields();
  void refresh();
  void showIssues(std::vector<RadioParamIssue> issues);

  RadioParamsController* controller_;
  bool compact_;
  bool _advancedOpen = false;

  QuarnDropdown<std::string>* region_ = nullptr;
  QuarnHint* regionHint_ = nullptr;
  QuarnTextField* frequency_ = nullptr;
  QuarnTextField* bandwidth_ = nullptr;
  QuarnTextField* txPower_ = nullptr;
  QuarnDropdown<std::string>* spreadingFactor_ = nullptr;
  QuarnDropdown<std::string>* codingRate_ = nullptr;
  QuarnButton* advancedButton_ = nullptr;
  Gtk::Box* advanced_ = nullptr;
  QuarnTextField* airtimeShort_ = nullptr;
  QuarnTextField* airtimeLong_ = nullptr;
  QuarnTextField* idCallsign_ = nullptr;
  QuarnTextField* idInterval_ = nullptr;
  Gtk::Box* issuesBox_ = nullptr;
  std::vector<RadioParamIssue> shownIssues_;
  std::vector<Subscription> bindings_;
  Subscription controllerSub_;
};

} // namespace quarn
