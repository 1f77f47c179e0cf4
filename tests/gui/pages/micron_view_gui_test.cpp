// A Micron page on screen: the sample page in both layouts and both themes
// (saved for review), clicks on folding headings, boxes and links, a view
// that only shows, typed text across a rebuild, a jump far down a long page,
// and the end of a long page reached while it is still being laid out.
#include <glib/gstdio.h>

#include "lib/pages/micron_gallery.hpp"
#include "lib/pages/micron_view.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// How long a long page's layout may take to reach a block or run through: a
// few seconds on a loaded machine; only a failing test waits this long.
constexpr int kLayoutEndsMs = 60000;

class MicronViewGui : public ThemeGuiTest {
protected:
  MicronView& show(MicronView::Options options, int width = 900, int height = 700) {
    makeNavigator(width, height);
    view_ = Gtk::make_managed<MicronView>(std::move(options));
    page_->pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
    showWindow();
    pump(100);
    return *view_;
  }

  // Clicks the middle of a rectangle given in the page's coordinates.
  void clickAt(const Gdk::Rectangle& r) {
    Gtk::Layout& s = view_->surface();
    click(s, r.get_x() + r.get_width() / 2.0 - s.get_hadjustment()->get_value(),
          r.get_y() + r.get_height() / 2.0 - s.get_vadjustment()->get_value());
  }

  std::vector<std::string> links_;
  MicronView::LinkHandler record() {
    return [this](const std::string& target, const std::optional<MicronFormData>& fields) {
      std::string s = target;
      if (fields)
        for (const auto& [k, v] : *fields) s += " " + k + "=" + v;
      links_.push_back(s);
    };
  }
  MicronView* view_ = nullptr;
};

struct Look {
  bool grid;
  Brightness theme;
};

class MicronViewLooks : public MicronViewGui, public ::testing::WithParamInterface<Look> {};

TEST_P(MicronViewLooks, SamplePageDrawsEveryKindOfBlock) {
  ThemeHost::instance()->setMode(GetParam().theme);
  MicronView& v = show({micronSamplePage(), true, GetParam().grid, record()}, 760, 900);
  EXPECT_EQ(v.gridLayout(), GetParam().grid);
  // The closed "Rules" section hides its text; the fields of the sign-in form are real entries.
  EXPECT_EQ(v.state().document().blocks.at(8).inlines.at(0).text, "Be kind. Keep it short.");
  EXPECT_FALSE(v.blockRect(8));
  ASSERT_NE(v.fieldControl("field0"), nullptr);
  ASSERT_NE(v.fieldControl("field1"), nullptr);
  auto* masked = dynamic_cast<Gtk::Entry*>(findByName(*v.fieldControl("field1"), "micron_field1"));
  ASSERT_NE(masked, nullptr);
  EXPECT_FALSE(masked->get_visibility());
  masked->set_text(std::string(5000, 'x')); // as a paste would: the field stops at its limit
  EXPECT_EQ(masked->get_text_length(), 4096);
  masked->set_text("");
  const std::string name = std::string("micron_") + (GetParam().grid ? "grid" : "app") + "_" +
                           (GetParam().theme == Brightness::dark ? "dark" : "light");
  const std::string path = screenshot(*window_, name);
  EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MicronViewLooks,
                         ::testing::Values(Look{true, Brightness::light}, Look{true, Brightness::dark},
                                           Look{false, Brightness::light}, Look{false, Brightness::dark}),
                         [](const auto& info) {
                           return std::string(info.param.grid ? "grid" : "app") + (info.param.theme == Brightness::dark ? "_dark" : "_light");
                         });

class MicronViewLayouts : public MicronViewGui, public ::testing::WithParamInterface<bool> {};

TEST_P(MicronViewLayouts, FoldsBoxesAndLinksAnswerClicks) {
  MicronView& v = show({"`->Section\nbody\n`<?|ok|yes`> Agree\n`[Go`/page/next.mu`ok]", true, GetParam(), record()});
  ASSERT_EQ(v.state().visible(), std::vector<int>{0});
  clickAt(*v.blockRect(0));
  ASSERT_EQ(v.state().visible(), (std::vector<int>{0, 1, 2, 3}));

  const auto box = v.hotRects(2);
  ASSERT_EQ(box.size(), 1u);
  clickAt(box[0]);
  EXPECT_TRUE(v.state().isChecked("field0"));
  clickAt(v.hotRects(3).at(0));
  EXPECT_EQ(links_, std::vector<std::string>{"/page/next.mu field_ok=yes"});

  clickAt(*v.blockRect(0));
  EXPECT_EQ(v.state().visible(), std::vector<int>{0});
}

TEST_P(MicronViewLayouts, AViewThatOnlyShowsStillFolds) {
  MicronView& v = show({"`+>Section\n`<?|ok|yes`> Agree\n`[Go`/page/next.mu]\n`{/page/p.mu}\n`<t`v>", false, GetParam(), record()});
  clickAt(v.hotRects(1).at(0));
  clickAt(v.hotRects(2).at(0));
  clickAt(v.hotRects(3).at(0));
  EXPECT_FALSE(v.state().isChecked("field0"));
  EXPECT_TRUE(links_.empty());
  Gtk::Widget* field = findByName(*v.fieldControl("field1"), "micron_field1");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->is_sensitive());
  clickAt(*v.blockRect(0));
  EXPECT_EQ(v.state().visible(), std::vector<int>{0});
}

TEST_P(MicronViewLayouts, TypedTextSurvivesARebuildOfTheSameSource) {
  const std::string page = "`<8|city`Oslo>\n`[Go`/p`city]";
  MicronView& v = show({page, true, GetParam(), record()});
  auto* entry = dynamic_cast<Gtk::Entry*>(findByName(*v.fieldControl("field0"), "micron_field0"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_text(), "Oslo");
  entry->set_text("Bergen");
  v.update({page, true, !GetParam(), record()});
  pump(50);
  entry = dynamic_cast<Gtk::Entry*>(findByName(*v.fieldControl("field0"), "micron_field0"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_text(), "Bergen");
  clickAt(v.hotRects(1).at(0));
  EXPECT_EQ(links_, std::vector<std::string>{"/p field_city=Bergen"});

  v.update({page + "\n", true, GetParam(), record()});
  pump(50);
  entry = dynamic_cast<Gtk::Entry*>(findByName(*v.fieldControl("field0"), "micron_field0"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_text(), "Oslo");
}

TEST_P(MicronViewLayouts, AJumpReachesATargetFarDown) {
  std::string page = "`[To the end`#far]\n`->Closed\n";
  for (int i = 0; i < 3000; ++i) page += "line " + std::to_string(i) + "\n";
  page += "Target`:far";
  MicronView& v = show({page, true, GetParam(), record()});
  clickAt(v.hotRects(0).at(0));
  const int target = v.state().document().anchors.at("far");
  ASSERT_TRUE(runUntil([&] {
    const auto r = v.blockRect(target);
    auto adj = v.surface().get_vadjustment();
    return r && r->get_y() >= adj->get_value() && r->get_y() + r->get_height() <= adj->get_value() + adj->get_page_size();
  }, kLayoutEndsMs));
  EXPECT_TRUE(links_.empty());
  EXPECT_FALSE(v.state().isCollapsed(1)) << "the closed section holding the target was opened";
}

std::string longPage(const std::string& head, const std::string& tail) {
  std::string page = head;
  for (int i = 0; i < 6000; ++i)
    page += "line " + std::to_string(i) + (i % 7 ? "" : " with a few more words than its neighbours have") + "\n";
  return page + tail;
}

// A key press and release handed to the window at once: the fixture's keys
// run the main loop, which would let the layout finish before the key.
void sendKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  GdkDisplay* display = window.get_display()->gobj();
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = state;
    e->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
      e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      e->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// A long page still being laid out when the reader goes for its end: a jump,
// Shift+Tab from outside the page and the End key each land on the last
// blocks, which stay in view once the rest is laid out.
TEST_P(MicronViewLayouts, TheEndIsReachedWhileTheRestIsStillLaidOut) {
  const std::string page = longPage("`[To the end`#far]\n", "Target`:far\n`[Last`/last]");
  enum class Way { jump, keyboard, endKey };
  for (const Way way : {Way::jump, Way::keyboard, Way::endKey}) {
    SCOPED_TRACE(static_cast<int>(way));
    links_.clear();
    MicronView& v = show({"short", true, GetParam(), record()});
    v.surface().grab_focus();
    pump(20);
    v.update({page, true, GetParam(), record()});
    ASSERT_TRUE(v.layoutPending());
    const int block = way == Way::jump ? v.state().document().anchors.at("far")
                                       : static_cast<int>(v.state().document().blocks.size()) - 1;
    switch (way) {
    case Way::jump:
      sendKey(*window_, GDK_KEY_Tab);
      sendKey(*window_, GDK_KEY_Return);
      break;
    case Way::keyboard:
      sendKey(*window_, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
      sendKey(*window_, GDK_KEY_Return);
      EXPECT_EQ(links_, std::vector<std::string>{"/last"});
      break;
    case Way::endKey: sendKey(*window_, GDK_KEY_End); break;
    }
    EXPECT_TRUE(links_.empty() || way == Way::keyboard);
    const auto inView = [&] {
      const auto r = v.blockRect(block);
      auto adj = v.surface().get_vadjustment();
      return r && r->get_y() >= adj->get_value() && r->get_y() + r->get_height() <= adj->get_value() + adj->get_page_size();
    };
    ASSERT_TRUE(runUntil(inView, kLayoutEndsMs));
    ASSERT_TRUE(runUntil([&] { return !v.layoutPending(); }, kLayoutEndsMs));
    pump(50);
    EXPECT_TRUE(inView()) << "the view stays on the block once the rest is laid out";
  }
}

// A layout started again half-way (the theme changes and back, the width
// changes and back) ends as one that ran through: the same height, the last
// block and a field near the end in the same places.
// Every turn of layout may find its time already spent on a loaded
// machine; the page is laid out to its end all the same.
TEST_P(MicronViewLayouts, ALayoutWhoseTurnsFindTheirTimeSpentStillEnds) {
  MicronView::Options options{longPage("`[Top`/top]\n", "`[Last`/last]"), true, GetParam(), record()};
  options.layoutSliceUs = 0;
  MicronView& v = show(std::move(options));
  ASSERT_TRUE(runUntil([&] { return !v.layoutPending(); }, kLayoutEndsMs));
  EXPECT_TRUE(v.blockRect(static_cast<int>(v.state().document().blocks.size()) - 1));
}

TEST_P(MicronViewLayouts, ALayoutStartedAgainHalfWayEndsAsOneThatRanThrough) {
  const std::string page = longPage("`[Top`/top]\n", "`<8|city`Oslo>\n`[Last`/last]");
  struct End {
    guint width = 0, height = 0;
    std::optional<Gdk::Rectangle> last;
    std::optional<Gtk::Allocation> field;
  };
  const auto end = [this](MicronView& v) {
    EXPECT_TRUE(runUntil([&] { return !v.layoutPending(); }, kLayoutEndsMs));
    pump(50);
    End e;
    v.surface().get_size(e.width, e.height);
    e.last = v.blockRect(static_cast<int>(v.state().document().blocks.size()) - 1);
    if (Gtk::Widget* field = v.fieldControl("field0")) e.field = field->get_allocation();
    return e;
  };
  const End through = end(show({page, true, GetParam(), record()}));
  ASSERT_TRUE(through.last && through.field);

  MicronView& v = show({"short", true, GetParam(), record()});
  v.update({page, true, GetParam(), record()});
  ASSERT_TRUE(v.layoutPending());
  ThemeHost::instance()->setMode(Brightness::dark);
  ThemeHost::instance()->setMode(Brightness::light);
  window_->resize(600, 700);
  ASSERT_TRUE(runUntil([&] { return v.get_allocated_width() < 700; }));
  window_->resize(900, 700);
  ASSERT_TRUE(runUntil([&] { return v.get_allocated_width() > 700; }));
  const End again = end(v);
  EXPECT_EQ(again.width, through.width);
  EXPECT_EQ(again.height, through.height);
  ASSERT_TRUE(again.last && again.field);
  EXPECT_EQ(again.last->get_y(), through.last->get_y());
  EXPECT_EQ(again.last->get_width(), through.last->get_width());
  EXPECT_EQ(again.field->get_x(), through.field->get_x());
  EXPECT_EQ(again.field->get_y(), through.field->get_y());
}

TEST_P(MicronViewLayouts, KeyboardMovesTheFocusRingAndActivates) {
  MicronView& v = show({"`+>Section\n`[A`/a]  `[B`/b]", true, GetParam(), record()});
  v.surface().grab_focus();
  pump(20);
  pressKey(*window_, GDK_KEY_Tab);
  pressKey(*window_, GDK_KEY_Return);
  EXPECT_EQ(v.state().visible(), std::vector<int>{0});
  pressKey(*window_, GDK_KEY_space);
  EXPECT_EQ(v.state().visible(), (std::vector<int>{0, 1}));
  pressKey(*window_, GDK_KEY_Tab);
  pressKey(*window_, GDK_KEY_Tab);
  pressKey(*window_, GDK_KEY_Return);
  EXPECT_EQ(links_, std::vector<std::string>{"/b"});
  pressKey(*window_, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  pressKey(*window_, GDK_KEY_Return);
  EXPECT_EQ(links_, (std::vector<std::string>{"/b", "/a"}));
}

TEST_F(MicronViewGui, GridTakesThePageColours) {
  const auto pixel = [](const std::string& path, int x, int y) {
    auto pb = Gdk::Pixbuf::create_from_file(path);
    const guint8* p = pb->get_pixels() + y * pb->get_rowstride() + x * pb->get_n_channels();
    return Color(0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
  };
  MicronView& v = show({"#!bg=004\n#!fg=ff0\n`!" + std::string(40, '#'), true, std::nullopt, {}});
  EXPECT_TRUE(v.gridLayout()) << "page colours mark a page drawn for the grid";
  const std::string path = screenshot(v, "micron_page_colours");
  EXPECT_EQ(pixel(path, 2, 2), Color(0xFF000044u));
  // Somewhere in the first row of "#" the yellow text shows.
  const auto row = *v.blockRect(0);
  bool yellow = false;
  for (int x = row.get_x(); x < row.get_x() + row.get_width() && !yellow; ++x)
    for (int y = row.get_y(); y < row.get_y() + row.get_height() && !yellow; ++y) yellow = pixel(path, x, y) == Color(0xFFFFFF00u);
  EXPECT_TRUE(yellow);
}

// A frame drawn with box characters keeps its right border in one column
// whatever the line mixes: plain runs, a coloured word, a link.
TEST_F(MicronViewGui, BoxDrawnLinesKeepTheirBorderInOneColumn) {
  const std::string bar = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
  const std::string page = "+--------------------------------------+\n"
                           "\u250c" + bar + bar + bar + bar.substr(0, 8 * 3) + "\u2510\n"
                           "\u2502 `Ffc0HEADLINES`f                            \u2502\n"
                           "\u2502 Relay mast up    \u2502 Market on Friday  \u2502\n"
                           "\u2502 `[Harbour Commons`/page/index.mu]                      \u2502\n";
  MicronView& v = show({page, true, true, record()});
  const auto plain = v.blockRect(0);
  ASSERT_TRUE(plain);
  for (int block = 1; block <= 4; ++block) {
    const auto line = v.blockRect(block);
    ASSERT_TRUE(line) << block;
    EXPECT_NEAR(line->get_x() + line->get_width(), plain->get_x() + plain->get_width(), 2) << "line " << block;
  }
  screenshot(v, "micron_box_frame");
}

INSTANTIATE_TEST_SUITE_P(Layouts, MicronViewLayouts, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "grid" : "app"; });

} // namespace
} // namespace quarn::test
