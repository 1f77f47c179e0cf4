// The radio parameters form in a real window: region menu texts, menus that
// show no selection for values they lack, the advanced part held open while
// filled, and issue lines that follow typing without rebuilding a field.
// Screenshots of both variants in both themes.
#include <deque>

#include "lib/screens/connections/radio_params_form.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// Every lookup helper searches inside the form it is given, so a detail and a compact form can
// stand in the same window under the same widget names without being mixed up.
class RadioForm : public ThemeGuiTest {
protected:
  // The window is made by the first call only, so a second form is stacked below the first on the
  // same page. The form is managed and belongs to page_ once packed. One placed after showWindow()
  // still has to be shown, as BothVariantsRender does with show_all().
  RadioParamsForm* place(RadioParamsController& controller, bool compact) {
    if (!nav_) makeNavigator(560, 900);
    auto* form = Gtk::make_managed<RadioParamsForm>(controller, compact);
    form->set_margin_start(20);
    form->set_margin_end(20);
    form->set_margin_top(16);
    page_->pack_start(*form, Gtk::PACK_SHRINK);
    return form;
  }
  // Fixture members outlive the window (torn down first), as a page's
  // state outlives its form.
  RadioParamsController& controller() { return controllers_.emplace_back(); }
  // A deque, because emplace_back leaves references to its existing elements valid: a test can ask
  // for a second controller while it and a form still use the first. A vector could move them.
  std::deque<RadioParamsController> controllers_;

  // The key names the inner combo, so the dropdown wrapped around it is reached through the
  // combo's parent.
  static QuarnDropdown<std::string>& menu(Gtk::Widget& form, const std::string& key) {
    Gtk::Widget* combo = findByName(form, key);
    EXPECT_NE(combo, nullptr) << key;
    return *dynamic_cast<QuarnDropdown<std::string>*>(combo->get_parent());
  }
  static std::vector<std::string> labels(QuarnDropdown<std::string>& dropdown) {
    std::vector<std::string> out;
    for (const auto& item : dropdown.items()) out.push_back(item.label);
    return out;
  }
  static Gtk::Entry& entry(Gtk::Widget& form, const std::string& key) {
    return *dynamic_cast<Gtk::Entry*>(findByName(form, key));
  }
  // A hidden box counts as no issues, whatever labels it may still contain, so an empty result
  // means that nothing is displayed.
  static std::vector<std::string> issueLines(Gtk::Widget& form) {
    std::vector<std::string> out;
    auto* box = dynamic_cast<Gtk::Box*>(findByName(form, "radio_issues"));
    if (!box || !box->get_visible()) return out;
    for (Gtk::Widget* child : box->get_children()) out.push_back(dynamic_cast<Gtk::Label*>(child)->get_text());
    return out;
  }
  // One airtime field stands for the whole advanced part. is_visible() also takes the ancestors
  // into account, so the field counts as hidden when a container around it is folded away.
  static bool advancedShown(Gtk::Widget& form) { return findByName(form, "radio_airtime_short")->is_visible(); }
};

TEST_F(RadioForm, RegionEntriesSummarisePresetsOnlyOutsideTheAddFlow) {
  auto* detail = place(controller(), false);
  auto* compact = place(controller(), true);
  showWindow();
  const auto detailLabels = labels(menu(*detail, "radio_region"));
  const auto compactLabels = labels(menu(*compact, "radio_region"));
  ASSERT_EQ(detailLabels.size(), 10u);
  ASSERT_EQ(compactLabels.size(), 10u);
  EXPECT_EQ(detailLabels[0], "US — 915 MHz · 250 kHz · SF8 · CR 4/5 · 17 dBm");
  EXPECT_EQ(detailLabels[1], "EU — 868 MHz · 125 kHz · SF8 · CR 4/5 · 14 dBm");
  EXPECT_EQ(detailLabels[8], "KR — 922 MHz · 125 kHz · SF8 · CR 4/5 · 14 dBm");
  EXPECT_EQ(compactLabels[1], "Europe (868 MHz)");
  EXPECT_EQ(detailLabels[9], "Custom (licensed or unrestricted)");
  EXPECT_EQ(compactLabels[9], "Custom (licensed or unrestricted)");
  // Nothing was loaded or applied, so "us" is the region a new controller starts with.
  EXPECT_EQ(menu(*detail, "radio_region").selected(), "us");
  // The add flow keeps the numbers behind "Advanced".
  EXPECT_TRUE(findByName(*detail, "radio_frequency")->is_visible());
  EXPECT_FALSE(findByName(*compact, "radio_frequency")->is_visible());
}

TEST_F(RadioForm, MenusShowNoSelectionForValuesTheyLackAndKeepThem) {
  RadioParamsController& values = controller();
  auto* form = place(values, false);
  showWindow();
  // None of these three values has a menu entry. The menus must go blank while the controller
  // keeps what was loaded, which the spreading factor of 6 checks below.
  values.load(Json::parse(R"({"region":"mars","frequency":433000000,"spreadingfactor":6,"codingrate":9})"));
  pump();
  EXPECT_FALSE(menu(*form, "radio_region").selected());
  EXPECT_FALSE(menu(*form, "radio_sf").selected());
  EXPECT_FALSE(menu(*form, "radio_cr").selected());
  EXPECT_EQ(values.params()["spreadingfactor"], "6");

  // Picking an entry (as the pop-up does) applies its preset.
  auto& region = menu(*form, "radio_region");
  auto rows = region.combo().get_model()->children();
  region.combo().set_active(rows[1 + 7]); // after the "nothing chosen" row: "jp"
  pump();
  EXPECT_EQ(values.region(), "jp");
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "922000000");
  EXPECT_EQ(menu(*form, "radio_sf").selected(), "8");

  // Custom keeps every number and switches the hint.
  region.combo().set_active(region.combo().get_model()->children()[9]);
  pump();
  EXPECT_EQ(values.region(), "custom");
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "922000000");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*form, "radio_region_hint"))->get_text(),
            "No regional limits are applied. You are responsible for operating within your licence.");
}

TEST_F(RadioForm, AdvancedCannotFoldWhileAFieldHoldsText) {
  RadioParamsController& values = controller();
  auto* form = place(values, true);
  showWindow();
  EXPECT_FALSE(advancedShown(*form));
  Gtk::Widget* button = findByName(*form, "radio_advanced");
  click(*button);
  pump();
  EXPECT_TRUE(advancedShown(*form));
  click(*button);
  pump();
  EXPECT_FALSE(advancedShown(*form));

  // The loaded beacon fields alone must open the part, since the clicks above left it folded.
  values.load(Json::parse(R"({"region":"eu","id_callsign":"N0CALL","id_interval":600})"));
  pump();
  EXPECT_TRUE(advancedShown(*form));
  // The flag has to end up unset here. Left set, it would keep the part open after both fields are
  // cleared, and the last check would fail.
  click(*button); // opens the flag
  click(*button); // folds it again: the filled beacon still holds the part open
  pump();
  EXPECT_TRUE(advancedShown(*form));
  values.idCallsign.clear();
  pump();
  EXPECT_TRUE(advancedShown(*form)); // the interval is still there
  values.idInterval.clear();
  pump();
  EXPECT_FALSE(advancedShown(*form));
}

TEST_F(RadioForm, IssuesFollowEachKeystrokeAndTheFieldKeepsFocus) {
  RadioParamsController& values = controller();
  values.applyPreset("eu");
  // The preset sets the region whose band is checked; clearing its frequency lets the typed digits
  // make up the whole value.
  values.frequency.clear();
  auto* form = place(values, false);
  showWindow();
  Gtk::Entry& frequency = entry(*form, "radio_frequency");
  frequency.grab_focus();
  type(frequency, "869300000"); // between two sub-bands
  pump();
  EXPECT_EQ(issueLines(*form),
            std::vector<std::string>{"869.3 MHz is outside the Europe (868 MHz) band (863–870 MHz). Choose a frequency "
                                     "inside it, or set the region to Custom for licensed operation."});
  screenshot(*page_, "radio_params_form_issue_light");

  // Select the "3" and type over it: one keystroke into 869.5 MHz.
  frequency.select_region(3, 4);
  // The key is sent to the window and reaches the entry only through focus, so a field rebuilt by
  // the earlier issue update would miss it.
  pressKey(*window_, GDK_KEY_5);
  pump();
  EXPECT_EQ(values.frequency.text(), "869500000");
  EXPECT_TRUE(issueLines(*form).empty());
  EXPECT_EQ(&entry(*form, "radio_frequency"), &frequency); // never rebuilt
  EXPECT_TRUE(frequency.is_focus());
}

TEST_F(RadioForm, AnotherControllerTakesOverTheFields) {
  RadioParamsController& first = controller();
  RadioParamsController& second = controller();
  first.applyPreset("jp");
  auto* form = place(first, false);
  showWindow();
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "922000000");

  form->setController(second); // a page loaded another radio
  pump();
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "");
  EXPECT_EQ(menu(*form, "radio_region").selected(), "us");
  // If the form still listened to the first controller, this preset would fill the empty frequency
  // field. The pump gives a late update the chance to show up before the check.
  first.applyPreset("eu"); // no longer followed
  pump();
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "");
  second.applyPreset("kr");
  pump();
  // The value differs from the 922000000 of "jp", so it cannot be a leftover from the first
  // controller.
  EXPECT_EQ(entry(*form, "radio_frequency").get_text(), "922100000");

  Gtk::Entry& power = entry(*form, "radio_txpower");
  power.grab_focus();
  // An end of -1 selects up to the last character, so the single key replaces the whole value.
  power.select_region(0, -1);
  pressKey(*window_, GDK_KEY_9);
  pump();
  EXPECT_EQ(second.txPower.text(), "9");
  // The "eu" preset gave 14, and the edit made through the form must not reach this controller.
  EXPECT_EQ(first.txPower.text(), "14");
}

class RadioFormThemes : public RadioForm, public ::testing::WithParamInterface<Brightness> {};

TEST_P(RadioFormThemes, BothVariantsRender) {
  ThemeHost::instance()->setMode(GetParam());
  const std::string theme = GetParam() == Brightness::dark ? "dark" : "light";
  RadioParamsController& detailValues = controller();
  RadioParamsController& compactValues = controller();
  // Power 22 and spreading factor 9 differ from the "eu" preset's 14 and 8, so the picture shows
  // loaded numbers, not preset ones.
  detailValues.load(Json::parse(R"({"region":"eu","frequency":869525000,"bandwidth":125000,"txpower":22,
      "spreadingfactor":9,"codingrate":5,"airtime_limit_long":10.0})"));
  compactValues.applyPreset("us");
  auto* detail = place(detailValues, false);
  showWindow();
  screenshot(*detail, "radio_params_form_detail_" + theme);
  page_->remove(*detail);
  // gtkmm keeps a managed widget alive when it is removed from its container, so the form is
  // deleted by hand, leaving the page to the compact one.
  delete detail;
  auto* compact = place(compactValues, true);
  window_->show_all();
  pump(100);
  // The compact form starts folded; without this click the picture would lack the advanced fields.
  click(*findByName(*compact, "radio_advanced"));
  pump(100);
  EXPECT_TRUE(advancedShown(*compact));
  screenshot(*compact, "radio_params_form_compact_" + theme);
}

// The lambda supplies the suffix of each test's name, which must be unique within the suite, so a
// failure names its theme instead of an index.
INSTANTIATE_TEST_SUITE_P(Themes, RadioFormThemes, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

} // namespace
} // namespace quarn::test
