/*
 * Builds its controls once in the constructor, then keeps them in step with a controller that
 * holds the values. bindFields ties the text fields to the controller's text models, while the
 * menus write through their change handlers and are read back by refresh. A controller
 * notification runs refresh, which sets the menus, folds or unfolds the advanced part and hands
 * the result of validate to showIssues. The controller is held by plain pointer, so it must stay
 * alive until setController replaces it or the form is gone.
 */
#include "lib/screens/connections/radio_params_form.hpp"

#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_messages.hpp"

namespace quarn {
namespace {

// Shown by refresh when the region id is exactly "custom"; any other id, even one the rules table
// doesn't know, gets kRegionHint.
constexpr const char* kCustomHint =
    "No regional limits are applied. You are responsible for operating within your licence.";
constexpr const char* kRegionHint = "Safe defaults for your region. All radios on the same channel must match.";

Gtk::Grid* equalRow() {
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_column_homogeneous(true);
  grid->set_column_spacing(10);
  grid->set_hexpand(true);
  return grid;
}

// Both ends are included: valueItems(7, 12, "SF ") gives six items, from id "7" shown as "SF 7" to
// id "12" shown as "SF 12". A `from` above `to` gives an empty menu.
std::vector<QuarnDropdown<std::string>::Item> valueItems(int from, int to, const std::string& prefix) {
  std::vector<QuarnDropdown<std::string>::Item> items;
  for (int v = from; v <= to; ++v) items.push_back({std::to_string(v), prefix + std::to_string(v)});
  return items;
}

QuarnHint* hint(const std::string& text) {
  auto* h = Gtk::make_managed<QuarnHint>(text);
  h->set_xalign(0);
  return h;
}

} // namespace

std::string RadioParamsForm::_regionLabel(const std::string& id, const RadioRegionRule& rule, bool compact) {
  return radioRegionMenuLabel(id, rule, compact);
}

RadioParamsForm::RadioParamsForm(RadioParamsController& controller, bool compact)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), controller_(&controller), compact_(compact) {
  setKey(*this, "radio_params_form");

  std::vector<QuarnDropdown<std::string>::Item> regions;
  for (const RadioRegionRule& rule : radioRegionRules) regions.push_back({rule.id, _regionLabel(rule.id, rule, compact_)});
  region_ = Gtk::make_managed<QuarnDropdown<std::string>>(std::move(regions), std::nullopt, "Choose a region",
                                                          "radio_region");
  region_->set_hexpand(true);
  // An id equal to the controller's region is ignored, so neither picking the current region again
  // nor a selection that refresh copied from the controller applies the preset a second time.
  region_->changed().connect([this](std::optional<std::string> id) {
    if (id && *id != controller_->region()) controller_->applyPreset(*id);
  });
  auto* regionBlock = labelled("Region", *region_);
  regionHint_ = hint(kRegionHint);
  regionHint_->set_margin_top(6);
  setKey(*regionHint_, "radio_region_hint");
  // labelled returns its box as a plain widget; this downcast holds only while labelled builds a
  // Gtk::Box.
  static_cast<Gtk::Box*>(regionBlock)->pack_start(*regionHint_, Gtk::PACK_SHRINK);
  pack_start(*regionBlock, Gtk::PACK_SHRINK);

  // Built in both modes, because bindFields and refresh use these controls without null checks.
  // Only the parent differs: the form itself, or advanced_ when compact.
  Gtk::Widget* numbers = buildNumbers();
  if (!compact_) {
    pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    pack_start(*numbers, Gtk::PACK_SHRINK);
  }

  advancedButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Advanced",
                                                                     .trailingIcon = "expand_more",
                                                                     .onPressed =
                                                                         [this] {
                                                                           // The flag belongs to the form and no controller
                                                                           // notification follows the press, so refresh is
                                                                           // called by hand. While a filled field holds the
                                                                           // part open the flag still flips, and shows its
                                                                           // effect once those fields are empty.
                                                                           _advancedOpen = !_advancedOpen;
                                                                           refresh();
                                                                         },
                                                                     .variant = QuarnButtonVariant::ghost,
                                                                     .size = QuarnButtonSize::small});
  advancedButton_->set_halign(Gtk::ALIGN_START);
  setKey(*advancedButton_, "radio_advanced");
  pack_start(*advancedButton_, Gtk::PACK_SHRINK);

  advanced_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // Starts hidden; the refresh that ends the constructor opens it at once if the controller
  // already holds one of its airtime or beacon values.
  advanced_->set_no_show_all(true);
  if (compact_) advanced_->pack_start(*numbers, Gtk::PACK_SHRINK);
  auto* airtime = equalRow();
  airtimeShort_ = numericField("Airtime limit, short (%)", "radio_airtime_short", "0 = none");
  airtimeLong_ = numericField("Airtime limit, long (%)", "radio_airtime_long", "0 = none");
  airtime->attach(*airtimeShort_, 0, 0);
  airtime->attach(*airtimeLong_, 1, 0);
  advanced_->pack_start(*airtime, Gtk::PACK_SHRINK);
  advanced_->pack_start(*hint("Caps on how much of the last 7.5 s and the last hour this radio may transmit. Regions "
                              "with a duty cycle fill the long limit; 0 means no limit."),
                        Gtk::PACK_SHRINK);
  auto* beacon = Gtk::make_managed<Gtk::Grid>();
  beacon->set_column_homogeneous(true);
  beacon->set_column_spacing(10);
  idCallsign_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "ID beacon callsign", .mono = true, .key = "radio_id_callsign", .dense = true});
  idInterval_ = numericField("Beacon interval (s)", "radio_id_interval");
  // Five equal columns, three for the callsign and two for the interval, split the row about 60 to
  // 40.
  beacon->attach(*idCallsign_, 0, 0, 3, 1);
  beacon->attach(*idInterval_, 3, 0, 2, 1);
  advanced_->pack_start(*beacon, Gtk::PACK_SHRINK);
  advanced_->pack_start(*hint("Some licences require a periodic identification. Leave both empty to send none."),
                        Gtk::PACK_SHRINK);
  pack_start(*advanced_, Gtk::PACK_SHRINK);

  issuesBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  setKey(*issuesBox_, "radio_issues");
  // Keeps the page's show_all from revealing an empty box. When the first validate finds nothing,
  // showIssues returns early and the box simply stays hidden.
  issuesBox_->set_no_show_all(true);
  pack_start(*issuesBox_, Gtk::PACK_SHRINK);

  // Must come last: both calls dereference the controls made above.
  bindFields();
  refresh();
}

QuarnTextField* RadioParamsForm::numericField(const std::string& label, const std::string& key,
                                              const std::string& placeholder) {
  // Digits and a decimal point, never a sign: the number keyboard where one
  // exists, a hint to input methods here.
  auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = label,
                                                                        .placeholder = placeholder,
                                                                        .mono = true,
                                                                        .purpose = Gtk::INPUT_PURPOSE_NUMBER,
                                                                        .key = key,
                                                                        .dense = true});
  field->set_hexpand(true);
  return field;
}

Gtk::Widget* RadioParamsForm::labelled(const std::string& label, Gtk::Widget& control) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* caption = Gtk::make_managed<QuarnFieldLabel>(label);
  caption->set_xalign(0);
  box->pack_start(*caption, Gtk::PACK_SHRINK);
  box->pack_start(control, Gtk::PACK_SHRINK);
  return box;
}

// Returns the block without a parent; the constructor decides where it is packed.
Gtk::Widget* RadioParamsForm::buildNumbers() {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* values = equalRow();
  frequency_ = numericField("Frequency (Hz)", "radio_frequency");
  bandwidth_ = numericField("Bandwidth (Hz)", "radio_bandwidth");
  txPower_ = numericField("TX power (dBm)", "radio_txpower");
  values->attach(*frequency_, 0, 0);
  values->attach(*bandwidth_, 1, 0);
  values->attach(*txPower_, 2, 0);
  block->pack_start(*values, Gtk::PACK_SHRINK);

  auto* menus = equalRow();
  spreadingFactor_ =
      Gtk::make_managed<QuarnDropdown<std::string>>(valueItems(7, 12, "SF "), std::nullopt, "—", "radio_sf");
  // The ids are the bare denominators, "5" to "8", shown as "4/5" to "4/8". The bare string is
  // what setCodingRate receives.
  codingRate_ = Gtk::make_managed<QuarnDropdown<std::string>>(valueItems(5, 8, "4/"), std::nullopt, "—", "radio_cr");
  for (auto* menu : {spreadingFactor_, codingRate_}) menu->setDense(true);
  // A menu without a selection writes nothing, so clearing it leaves the controller's value alone.
  spreadingFactor_->changed().connect([this](std::optional<std::string> v) {
    if (v) controller_->setSpreadingFactor(*v);
  });
  codingRate_->changed().connect([this](std::optional<std::string> v) {
    if (v) controller_->setCodingRate(*v);
  });
  menus->attach(*labelled("Spreading factor", *spreadingFactor_), 0, 0);
  menus->attach(*labelled("Coding rate", *codingRate_), 1, 0);
  block->pack_start(*menus, Gtk::PACK_SHRINK);
  return block;
}

void RadioParamsForm::bindFields() {
  // The old bindings go before new ones are made, so that a field follows one controller's model
  // at a time.
  bindings_.clear();
  RadioParamsController& c = *controller_;
  const std::pair<QuarnTextField*, TextFieldModel*> pairs[] = {
      {frequency_, &c.frequency},     {bandwidth_, &c.bandwidth},       {txPower_, &c.txPower},
      {airtimeShort_, &c.airtimeShort}, {airtimeLong_, &c.airtimeLong}, {idCallsign_, &c.idCallsign},
      {idInterval_, &c.idInterval}};
  for (const auto& [field, model] : pairs) bindings_.push_back(bindTextField(*field, *model));
  controllerSub_ = c.addListener([this] { refresh(); });
}

void RadioParamsForm::setController(RadioParamsController& controller) {
  // Compared by address: the same controller keeps its bindings untouched.
  if (&controller == controller_) return;
  // Cancelled before the pointer moves, so the former controller can no longer trigger a refresh.
  // _advancedOpen is left as it is and carries over to the new controller.
  controllerSub_.cancel();
  controller_ = &controller;
  bindFields();
  refresh();
}

// The text counts, not its meaning: an airtime limit of "0" holds the part open just as "10" does.
// In compact mode the frequency and the other numbers sit in this part too, but don't hold it
// open.
bool RadioParamsForm::advancedShown() const {
  const RadioParamsController& c = *controller_;
  return _advancedOpen || !c.airtimeShort.text().empty() || !c.airtimeLong.text().empty() ||
         !c.idCallsign.text().empty() || !c.idInterval.text().empty();
}

void RadioParamsForm::refresh() {
  const RadioParamsController& c = *controller_;
  // A region id missing from the table clears the selection instead of passing the menu an id it
  // has no item for.
  region_->setSelected(radioRegionRules.find(c.region()) ? std::optional<std::string>(c.region()) : std::nullopt);
  regionHint_->set_text(c.region() == "custom" ? kCustomHint : kRegionHint);
  spreadingFactor_->setSelected(c.spreadingFactor());
  codingRate_->setSelected(c.codingRate());

  const bool shown = advancedShown();
  advancedButton_->setTrailingIcon(shown ? "expand_less" : "expand_more");
  // get_visible reads the widget's own flag, not whether its page is on screen, so the comparison
  // also works before the page is shown.
  if (shown != advanced_->get_visible()) {
    if (shown) {
      // The part stays out of its page's show_all while folded.
      advanced_->set_no_show_all(false);
      // show_all does nothing on a widget with no_show_all set, so the flag comes off for this
      // call and goes back on afterwards.
      advanced_->show_all();
      advanced_->set_no_show_all(true);
    } else {
      advanced_->hide();
    }
  }
  showIssues(c.validate());
}

void RadioParamsForm::showIssues(std::vector<RadioParamIssue> issues) {
  // Unchanged issues leave the existing lines in place, so a keystroke that alters no message
  // rebuilds nothing.
  if (issues == shownIssues_) return;
  shownIssues_ = std::move(issues);
  // get_children returns its own list, so deleting the labels doesn't disturb the loop.
  for (Gtk::Widget* child : issuesBox_->get_children()) delete child;
  for (const RadioParamIssue& issue : shownIssues_) {
    auto* line = Gtk::make_managed<KitLabel>(issue.message, sansStyle(11.5), &QuarnTokens::danger);
    line->set_xalign(0);
    line->set_line_wrap(true);
    line->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    setKey(*line, "radio_issue_" + issue.field);
    issuesBox_->pack_start(*line, Gtk::PACK_SHRINK);
    // show_all passes over this box, so each line has to be shown by itself.
    line->show();
  }
  issuesBox_->set_visible(!shownIssues_.empty());
}

} // namespace quarn
