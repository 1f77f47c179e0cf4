// The security pages, the profile deletion dialog, Help & support with the
// diagnostics sheet, and the about block in a real window over the
// in-process stand-in.
#include <atk/atk.h>
#include <set>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "tests/gui/settings/config_screen_gui_fixture.hpp"

namespace quarn::test {
namespace {

// Each test drives the settings screen by widget keys and then compares what GTK holds with what
// is expected: texts, enabled buttons, allocated rectangles and ATK states, and for the deletion
// the request that reached the server. A test first calls showSettings, directly or through
// openSecurityPage, and only then taps. The helpers look a widget up again on each call, so their
// answers belong to the page or dialog open at that moment. After a tap that starts work, the test
// waits with runUntil before it reads the result.
class SecurityGui : public ConfigScreenGui {
protected:
  // The index becomes the end of the row's key, so 4 taps settings_security_sub_4. This shows the
  // screen from the start; a test already on a page calls back() and taps the next row instead.
  void openSecurityPage(int index) {
    showSettings(1000);
    tap("settings_nav_security");
    tap("settings_security_sub_" + std::to_string(index));
    settle();
  }
  // The button is looked up inside the sub-page's header, so a bz_back_button elsewhere in the
  // window cannot be the one clicked. A failed ASSERT here leaves only this helper, and the
  // calling test runs on.
  void back() {
    Gtk::Widget* header = find("settings_sub_header");
    ASSERT_NE(header, nullptr);
    click(*findByName(*header, "bz_back_button"));
    settle();
  }
  // False stands for off, for a missing key and for a widget of another type, so a test that
  // expects off should also check that the key is shown.
  bool switchOn(const std::string& key) {
    auto* sw = dynamic_cast<QuarnSwitch*>(find(key));
    return sw && sw->value();
  }
  bool buttonEnabled(const std::string& key) {
    auto* b = dynamic_cast<QuarnButton*>(find(key));
    return b && b->enabled();
  }
  static bool hasAtkState(Gtk::Widget& w, AtkStateType state) {
    // atk_object_ref_state_set hands over a reference, dropped below once the answer is read. The
    // accessible itself belongs to the widget and is not released here.
    AtkStateSet* set = atk_object_ref_state_set(gtk_widget_get_accessible(w.gobj()));
    const bool on = atk_state_set_contains_state(set, state);
    g_object_unref(set);
    return on;
  }
  // The about block's three links, in the window's coordinates.
  std::vector<Gdk::Rectangle> aboutLinks() {
    std::vector<Gdk::Rectangle> out;
    for (const char* key : {"settings_privacy", "settings_terms", "settings_licenses"}) {
      Gtk::Widget* w = find(key);
      int x = 0, y = 0;
      // All three or none: one link missing, or not placeable in the window, empties the result,
      // and the callers' size check of 3 stops them before they index it.
      if (!w || !w->translate_coordinates(*window, 0, 0, x, y)) return {};
      out.emplace_back(x, y, w->get_allocated_width(), w->get_allocated_height());
    }
    return out;
  }
};

TEST_F(SecurityGui, EveryPageShows) {
  openSecurityPage(0);
  // With no identity hash in the store, the page has to read "Unknown".
  EXPECT_EQ(text("settings_identity_hash_value"), store->identityHash().value_or("Unknown"));
  EXPECT_TRUE(buttonEnabled("settings_identity_hash_copy"));
  back();
  tap("settings_security_sub_1");
  EXPECT_TRUE(shown("settings_strict_mode"));
  EXPECT_TRUE(shown("settings_add_trusted_contact"));
  shoot("settings_security_trust");
  back();
  tap("settings_security_sub_2");
  ASSERT_TRUE(shown("settings_location_limit"));
  // The three limits read as peers: segments of one width, whatever the label.
  std::vector<int> widths;
  for (const char* segment : {"quarn_segment_0", "quarn_segment_1", "quarn_segment_2"}) {
    Gtk::Widget* w = findByName(*find("settings_location_limit"), segment);
    ASSERT_NE(w, nullptr) << segment;
    widths.push_back(w->get_allocated_width());
  }
  // One pixel is allowed because a width may not divide by three: 100 pixels split as 34, 33 and
  // 33. Neighbours are compared, so the outer two can differ by 2 at most.
  EXPECT_LE(std::abs(widths[0] - widths[1]), 1);
  EXPECT_LE(std::abs(widths[1] - widths[2]), 1);
  shoot("settings_security_location");
  back();
  tap("settings_security_sub_3");
  shoot("settings_security_encryption");
  back();
  tap("settings_security_sub_4");
  EXPECT_TRUE(shown("settings_delete_profile"));
  shoot("settings_security_profile");
}

TEST_F(SecurityGui, DeleteOnlyAfterTypingDelete) {
  openSecurityPage(4);
  tap("settings_delete_profile");
  ASSERT_TRUE(shown("delete_profile_content"));
  for (const char* id : {"wipe-identity", "wipe-messages", "wipe-contacts", "wipe-everything"}) {
    EXPECT_TRUE(shown(id)) << id;
  }
  EXPECT_FALSE(shown("wipe-confirm-field")) << "nothing selected yet";
  EXPECT_FALSE(buttonEnabled("wipe-confirm-button"));

  tap("wipe-messages");
  ASSERT_TRUE(shown("wipe-confirm-field"));
  Gtk::Widget* field = find("wipe-confirm-field");
  click(*field);
  // Five of the six letters, in lower case: the button has to stay disabled until the word is
  // complete.
  type(*field, "delet");
  settle(60);
  EXPECT_FALSE(buttonEnabled("wipe-confirm-button"));
  type(*field, "e");
  settle(60);
  // "delet" and then "e" were typed, yet the field reads in capitals, so small letters count as
  // well.
  EXPECT_EQ(std::string(dynamic_cast<Gtk::Entry*>(field)->get_text()), "DELETE");
  EXPECT_TRUE(buttonEnabled("wipe-confirm-button"));

  // Only wipe-messages was chosen by hand; under wipe-everything the other two must show as on
  // too.
  tap("wipe-everything");
  for (const char* id : {"wipe-identity", "wipe-messages", "wipe-contacts"}) {
    EXPECT_TRUE(switchOn(id)) << id;
    EXPECT_LT(find(id)->get_opacity(), 1.0) << id << " looks as if it could be moved";
  }
  shoot("settings_delete_profile_dialog");
  // The second tap takes wipe-everything off again. Messages stays on and identity goes back to
  // off, so showing all slices as on must not overwrite the single choices.
  tap("wipe-everything");
  EXPECT_FALSE(switchOn("wipe-identity")) << "the slices show as they were";
  EXPECT_TRUE(switchOn("wipe-messages"));

  // Nothing is typed again after wipe-everything went on and off, so the button relies on the word
  // entered earlier.
  tap("wipe-confirm-button");
  ASSERT_TRUE(runUntil([&] { return !shown("delete_profile_content"); }));
  const auto sent = server->receivedRequests("delete_profile_data");
  ASSERT_EQ(sent.size(), 1u);
  // The request must carry the single choices, without a trace of wipe-everything having been on
  // for a while.
  EXPECT_EQ(sent[0]["messages"], true);
  EXPECT_EQ(sent[0]["identity"], false);
  EXPECT_EQ(sent[0]["confirm"], "DELETE");
}

TEST_F(SecurityGui, DiagnosticsSheetFromHelpAndAboutBlock) {
  showSettings(1000);
  tap("settings_nav_support");
  EXPECT_TRUE(shown("settings_support_docs"));
  shoot("settings_support");
  tap("settings_support_diagnostics");
  ASSERT_TRUE(shown("diagnostics_sheet"));
  const std::string report = text("diagnostics_report");
  // rfind with position 0 can only match at the very start, which makes this a prefix test; the
  // time after "Generated: " is left open.
  EXPECT_EQ(report.rfind("QUARN DIAGNOSTICS\nGenerated: ", 0), 0u) << report;
  EXPECT_NE(report.find("  Backend connection: connected\n"), std::string::npos);
  // It opens on "Copy report", the report unselected: Enter copies.
  EXPECT_EQ(window->get_focus(), find("diagnostics_copy"));
  int start = 0, end = 0;
  EXPECT_FALSE(dynamic_cast<Gtk::Label*>(find("diagnostics_report"))->get_selection_bounds(start, end));
  shoot("settings_diagnostics_sheet");
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("diagnostics_sheet"));

  tap("settings_nav_identity");
  Gtk::Widget* about = find("settings_about");
  ASSERT_NE(about, nullptr);
  reveal(*find("settings_licenses"));
  EXPECT_TRUE(shown("settings_check_now"));
  EXPECT_TRUE(shown("settings_licenses"));
  shoot("settings_about");

  // The three links stand on one line, one gap between each, and say that
  // they are on screen.
  const auto links = aboutLinks();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].get_y(), links[1].get_y());
  EXPECT_EQ(links[1].get_y(), links[2].get_y());
  // The space from one link's right edge to the next one's left: a link at 20 that is 60 wide and
  // a next one at 96 give 16, and the second pair must give the same.
  const int gap = links[1].get_x() - (links[0].get_x() + links[0].get_width());
  EXPECT_GT(gap, 0);
  EXPECT_EQ(links[2].get_x() - (links[1].get_x() + links[1].get_width()), gap);
  for (const char* key : {"settings_privacy", "settings_terms", "settings_licenses"}) {
    EXPECT_TRUE(hasAtkState(*find(key), ATK_STATE_SHOWING)) << key;
    EXPECT_TRUE(hasAtkState(*find(key), ATK_STATE_VISIBLE)) << key;
  }
}

TEST_F(SecurityGui, OnANarrowWindowTheAboutLinksStandOneUnderAnother) {
  showSettings(400);
  // Guards the premise: a window that came out much wider than the 400 asked for would not test
  // the narrow layout.
  ASSERT_LE(window->get_allocated_width(), 420);
  tap("settings_profile_card");
  Gtk::Widget* licenses = find("settings_licenses");
  ASSERT_NE(licenses, nullptr);
  reveal(*licenses);
  const auto links = aboutLinks();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].get_x(), links[1].get_x());
  EXPECT_EQ(links[1].get_x(), links[2].get_x());
  EXPECT_LT(links[0].get_y() + links[0].get_height(), links[1].get_y());
  // The space below the first link equals that below the second: tops at 100, 128 and 156 with
  // heights of 20 give 8 both times.
  EXPECT_EQ(links[1].get_y() - links[0].get_y() - links[0].get_height(),
            links[2].get_y() - links[1].get_y() - links[1].get_height());
  // Stacked, each still says it is on screen.
  for (const char* key : {"settings_privacy", "settings_terms", "settings_licenses"}) {
    EXPECT_TRUE(hasAtkState(*find(key), ATK_STATE_SHOWING)) << key;
    EXPECT_TRUE(hasAtkState(*find(key), ATK_STATE_VISIBLE)) << key;
  }
  shoot("settings_about_narrow");
}

TEST_F(SecurityGui, ColourSwatchesAreNamedByTheirColourAndTheChosenOneIsChecked) {
  showSettings(1000);
  tap("settings_nav_identity");
  tap("settings_colour_3B82F6");
  std::set<std::string> names;
  for (std::string_view hex : avatarColorChoices()) {
    // The key leaves out the leading '#', so "#3B82F6" is found under settings_colour_3B82F6.
    const std::string key = "settings_colour_" + std::string(hex.substr(1));
    Gtk::Widget* swatch = find(key);
    ASSERT_NE(swatch, nullptr) << key;
    AtkObject* accessible = gtk_widget_get_accessible(swatch->gobj());
    // ATK may return null for an object without a name, and a std::string must not be built from
    // null.
    const std::string name = atk_object_get_name(accessible) ? atk_object_get_name(accessible) : "";
    EXPECT_EQ(name, avatarColorName(hex));
    EXPECT_EQ(name.find('#'), std::string::npos) << name;
    names.insert(name);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_RADIO_BUTTON) << name;
    const bool chosen = hex == "#3B82F6";
    // Compared with chosen rather than just expected true, so the swatches that were not tapped
    // must have both states clear.
    EXPECT_EQ(hasAtkState(*swatch, ATK_STATE_CHECKED), chosen) << name;
    EXPECT_EQ(hasAtkState(*swatch, ATK_STATE_SELECTED), chosen) << name;
    // No list item stands between the swatch and its row.
    EXPECT_EQ(atk_object_get_role(atk_object_get_parent(accessible)) == ATK_ROLE_LIST_ITEM, false) << name;
  }
  // The set drops duplicates, so two colours sharing a word would make it smaller than the list of
  // choices.
  EXPECT_EQ(names.size(), avatarColorChoices().size()) << "each colour has a word of its own";
}

} // namespace
} // namespace quarn::test
