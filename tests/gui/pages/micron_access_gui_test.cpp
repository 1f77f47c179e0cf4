// A Micron page read the way a screen reader reads it (the ATK tree of the
// view) and used from the keyboard alone, in both layouts: headings with
// their level, paragraphs with their words, a table of cells, links that
// say where they go and follow when activated, fields named by the words
// beside them, boxes and radio choices that say whether they are on, a
// folding heading that opens, and Tab through links and fields with Enter
// following a link.
#include <atk/atk.h>

#include "lib/pages/micron_view.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

const std::string kReadPage = ">Harbour\n"
                              "Read the `[tide table`/page/tides.mu] now\n"
                              "`t\n"
                              "| Day | High |\n"
                              "|:--|--:|\n"
                              "| Mon | 06:12 |\n"
                              "`t\n"
                              "Name: `<12|name`>\n"
                              "`<?|ok|yes`> Agree\n"
                              "Mood: `<^|mood|calm|*`> Calm  `<^|mood|stormy`> Stormy\n"
                              "`->>Rules\n"
                              "Keep the channel clear.\n"
                              "<\n"
                              "`[Home`/page/index.mu]";

// An object of the tree, held while it is looked at.
class Held {
public:
  explicit Held(AtkObject* o) : o_(o) {} // takes the reference given
  Held(const Held& other) : o_(other.o_ ? ATK_OBJECT(g_object_ref(other.o_)) : nullptr) {}
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (o_) g_object_unref(o_);
  }
  AtkObject* get() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }

  int count() const { return atk_object_get_n_accessible_children(o_); }
  Held child(int i) const { return Held(atk_object_ref_accessible_child(o_, i)); }
  AtkRole role() const { return atk_object_get_role(o_); }
  std::string name() const { return atk_object_get_name(o_) ? atk_object_get_name(o_) : ""; }
  std::string description() const { return atk_object_get_description(o_) ? atk_object_get_description(o_) : ""; }
  std::string text() const {
    if (!ATK_IS_TEXT(o_)) return "";
    gchar* t = atk_text_get_text(ATK_TEXT(o_), 0, -1);
    std::string s = t ? t : "";
    g_free(t);
    return s;
  }
  bool has(AtkStateType state) const {
    AtkStateSet* set = atk_object_ref_state_set(o_);
    const bool in = atk_state_set_contains_state(set, state);
    g_object_unref(set);
    return in;
  }
  std::string attribute(const char* key) const {
    std::string out;
    AtkAttributeSet* attrs = atk_object_get_attributes(o_);
    for (GSList* l = attrs; l; l = l->next) {
      auto* a = static_cast<AtkAttribute*>(l->data);
      if (std::string(a->name) == key) out = a->value;
    }
    atk_attribute_set_free(attrs);
    return out;
  }
  bool act() const { return ATK_IS_ACTION(o_) && atk_action_do_action(ATK_ACTION(o_), 0); }
  // The first object below with this role (and name, when given).
  std::optional<Held> find(AtkRole r, const std::string& n = "") const {
    for (int i = 0; i < count(); ++i) {
      Held c = child(i);
      if (!c) continue;
      if (c.role() == r && (n.empty() || c.name() == n)) return c;
      if (auto deeper = c.find(r, n)) return deeper;
    }
    return std::nullopt;
  }

private:
  AtkObject* o_;
};

class MicronAccessGui : public ThemeGuiTest, public ::testing::WithParamInterface<bool> {
protected:
  MicronView& showPage(const std::string& micron) {
    makeNavigator(900, 700);
    before_ = Gtk::make_managed<Gtk::Button>("Before");
    page_->pack_start(*before_, Gtk::PACK_SHRINK);
    view_ = Gtk::make_managed<MicronView>(MicronView::Options{
        micron, true, GetParam(), [this](const std::string& target, const std::optional<MicronFormData>&) {
          followed_.push_back(target);
        }});
    page_->pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
    page_->pack_start(*Gtk::make_managed<Gtk::Button>("After"), Gtk::PACK_SHRINK);
    showWindow();
    pump(100);
    return *view_;
  }
  Held pageObject() { return Held(ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(GTK_WIDGET(view_->surface().gobj()))))); }
  Held blockObject(int shownIndex) { return pageObject().child(shownIndex); }

  Gtk::Button* before_ = nullptr;
  MicronView* view_ = nullptr;
  std::vector<std::string> followed_;
};

TEST_P(MicronAccessGui, APageReadsAsHeadingsParagraphsATableLinksAndNamedFields) {
  MicronView& v = showPage(kReadPage);
  Held page = pageObject();
  EXPECT_EQ(page.role(), ATK_ROLE_DOCUMENT_FRAME);
  EXPECT_EQ(page.name(), "Page");
  // The closed section's text is not read; the block after it is.
  ASSERT_EQ(page.count(), static_cast<int>(v.state().visible().size()));
  ASSERT_EQ(page.count(), 8);

  Held heading = page.child(0);
  EXPECT_EQ(heading.role(), ATK_ROLE_HEADING);
  EXPECT_EQ(heading.name(), "Harbour");
  EXPECT_EQ(heading.text(), "Harbour");
  EXPECT_EQ(heading.attribute("level"), "1");
  EXPECT_TRUE(heading.has(ATK_STATE_SHOWING));

  Held paragraph = page.child(1);
  EXPECT_EQ(paragraph.role(), ATK_ROLE_PARAGRAPH);
  EXPECT_EQ(paragraph.text(), "Read the tide table now");
  ASSERT_EQ(paragraph.count(), 1);
  Held link = paragraph.child(0);
  EXPECT_EQ(link.role(), ATK_ROLE_LINK);
  EXPECT_EQ(link.name(), "tide table");
  EXPECT_EQ(link.description(), "/page/tides.mu");
  EXPECT_TRUE(link.has(ATK_STATE_FOCUSABLE));
  {
    // Its place is the link's text on screen, inside the paragraph's.
    gint lx = 0, ly = 0, lw = 0, lh = 0, px = 0, py = 0, pw = 0, ph = 0;
    atk_component_get_extents(ATK_COMPONENT(link.get()), &lx, &ly, &lw, &lh, ATK_XY_WINDOW);
    atk_component_get_extents(ATK_COMPONENT(paragraph.get()), &px, &py, &pw, &ph, ATK_XY_WINDOW);
    EXPECT_GT(lw, 10);
    EXPECT_GT(lx, px);
    EXPECT_GE(ly, py);
    EXPECT_LE(ly + lh, py + ph + 1);
  }

  Held table = page.child(2);
  ASSERT_EQ(table.role(), ATK_ROLE_TABLE);
  ASSERT_TRUE(ATK_IS_TABLE(table.get()));
  EXPECT_EQ(atk_table_get_n_rows(ATK_TABLE(table.get())), 2);
  EXPECT_EQ(atk_table_get_n_columns(ATK_TABLE(table.get())), 2);
  Held cell(atk_table_ref_at(ATK_TABLE(table.get()), 1, 1));
  EXPECT_EQ(cell.role(), ATK_ROLE_TABLE_CELL);
  EXPECT_EQ(cell.name(), "06:12");
  EXPECT_EQ(table.child(2).name(), "Mon");

  // A text field is read by the words before it; boxes and radio choices by
  // the words after them, with their state.
  Held field = page.child(3);
  EXPECT_EQ(field.text(), "Name: ");
  ASSERT_EQ(field.count(), 1);
  EXPECT_EQ(field.child(0).role(), ATK_ROLE_TEXT);
  EXPECT_EQ(field.child(0).name(), "Name");
  EXPECT_EQ(atk_object_get_parent(field.child(0).get()), field.get());
  auto box = page.find(ATK_ROLE_CHECK_BOX, "Agree");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->has(ATK_STATE_CHECKABLE));
  EXPECT_FALSE(box->has(ATK_STATE_CHECKED));
  EXPECT_TRUE(box->act());
  EXPECT_TRUE(v.state().isChecked("field1"));
  EXPECT_TRUE(box->has(ATK_STATE_CHECKED));
  auto calm = page.find(ATK_ROLE_RADIO_BUTTON, "Calm");
  auto stormy = page.find(ATK_ROLE_RADIO_BUTTON, "Stormy");
  ASSERT_TRUE(calm && stormy);
  EXPECT_TRUE(calm->has(ATK_STATE_CHECKED));
  EXPECT_TRUE(stormy->act());
  EXPECT_TRUE(stormy->has(ATK_STATE_CHECKED));
  EXPECT_FALSE(calm->has(ATK_STATE_CHECKED));

  // The folding heading says it is closed, and opens when activated.
  Held rules = page.child(6);
  EXPECT_EQ(rules.role(), ATK_ROLE_HEADING);
  EXPECT_EQ(rules.name(), "Rules"); // no arrow read out
  EXPECT_EQ(rules.attribute("level"), "2");
  EXPECT_TRUE(rules.has(ATK_STATE_EXPANDABLE));
  EXPECT_FALSE(rules.has(ATK_STATE_EXPANDED));
  EXPECT_TRUE(rules.act());
  pump(30);
  EXPECT_TRUE(rules.has(ATK_STATE_EXPANDED));
  EXPECT_EQ(pageObject().count(), 9);
  EXPECT_EQ(atk_object_get_index_in_parent(rules.get()), 6);
  EXPECT_EQ(pageObject().child(7).text(), "Keep the channel clear.");

  // No glyph is read anywhere: not a box's "[X]", not an icon.
  const std::function<void(const Held&)> noGlyphs = [&](const Held& o) {
    EXPECT_FALSE(containsPrivateUse(o.name() + o.text())) << o.name();
    EXPECT_EQ((o.name() + o.text()).find("[X]"), std::string::npos) << o.name();
    for (int i = 0; i < o.count(); ++i)
      if (Held c = o.child(i)) noGlyphs(c);
  };
  noGlyphs(pageObject());

  // Activating a link follows it.
  EXPECT_TRUE(link.act());
  EXPECT_EQ(followed_, std::vector<std::string>{"/page/tides.mu"});
}

TEST_P(MicronAccessGui, TabReachesEveryLinkAndFieldAndEnterFollowsALink) {
  MicronView& v = showPage(kReadPage);
  Held page = pageObject();
  before_->grab_focus();
  // Tab comes into the page on its first link, which says it has the focus.
  pressKey(*window_, GDK_KEY_Tab);
  ASSERT_TRUE(v.surface().has_focus());
  ASSERT_TRUE(v.focusedItem());
  Held link = page.child(1).child(0);
  EXPECT_TRUE(link.has(ATK_STATE_FOCUSED));
  // On to the name field, the box, both radio choices, the folding heading
  // and the last link, then out of the page.
  pressKey(*window_, GDK_KEY_Tab);
  EXPECT_FALSE(link.has(ATK_STATE_FOCUSED));
  Gtk::Widget* name = findByName(*v.fieldControl("field0"), "micron_field0");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->has_focus());
  std::vector<std::string> reached;
  for (int i = 0; i < 5; ++i) {
    pressKey(*window_, GDK_KEY_Tab);
    ASSERT_TRUE(v.focusedItem()) << i;
    const MicronItem item = *v.focusedItem();
    const MicronBlock& b = v.state().document().blocks.at(static_cast<std::size_t>(item.block));
    reached.push_back(item.run ? (item.run->field ? item.run->field->id : std::string(item.run->text)) : "fold " + std::to_string(item.block));
    if (item.kind == MicronHotKind::fold) {
      EXPECT_EQ(b.kind, MicronBlockKind::heading);
    }
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"field1", "field2", "field3", "fold 6", "Home"}));
  // Shift+Tab goes back into the name field.
  for (int i = 0; i < 4; ++i) pressKey(*window_, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(v.focusedItem());
  pressKey(*window_, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(name->has_focus());
  // Forward again to the last link; Enter follows it.
  for (int i = 0; i < 5; ++i) pressKey(*window_, GDK_KEY_Tab);
  ASSERT_TRUE(v.focusedItem());
  EXPECT_EQ(v.focusedItem()->run->text, "Home");
  pressKey(*window_, GDK_KEY_Return);
  EXPECT_EQ(followed_, std::vector<std::string>{"/page/index.mu"});
  screenshot(*window_, std::string("micron_focus_ring_") + (GetParam() ? "grid" : "app"));
  pressKey(*window_, GDK_KEY_Tab);
  EXPECT_FALSE(v.surface().has_focus());
  EXPECT_FALSE(v.focusedItem());

  // Shift+Tab from after the page comes back to its last item.
  pressKey(*window_, GDK_KEY_Tab, GDK_SHIFT_MASK);
  ASSERT_TRUE(v.focusedItem());
  EXPECT_EQ(v.focusedItem()->run->text, "Home");
}

INSTANTIATE_TEST_SUITE_P(Layouts, MicronAccessGui, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "grid" : "app"); });

} // namespace
} // namespace quarn::test
