// The long list that builds only what is near the view, given a new order:
// the rows it keeps stay the same widgets at their new places, with the
// heights measured for them, and only rows new to the view are made.
#include <algorithm>
#include <map>
#include <set>

#include <atk/atk.h>

#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/widget_key.hpp"
#include "tests/gui/theme/theme_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Rows of one to three lines, so that a height taken for another row shows.
int linesOf(const std::string& key) { return 1 + std::stoi(key.substr(1)) % 3; }

std::string textOf(const std::string& key) {
  std::string text = key;
  for (int i = 1; i < linesOf(key); ++i) text += "\nmore";
  return text;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> keys;
  for (int i = from; i < to; ++i) keys.push_back("k" + std::to_string(i));
  return keys;
}

class LazyRowsGui : public ThemeGuiTest {
protected:
  Gtk::ScrolledWindow* scroll_ = nullptr;
  LazyRows* rows_ = nullptr;
  int made_ = 0;

  void SetUp() override {
    ThemeGuiTest::SetUp();
    makeNavigator(600, 400);
    scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    rows_ = Gtk::make_managed<LazyRows>(
        *scroll_,
        [this](std::size_t) {
          ++made_;
          return Gtk::make_managed<Gtk::Label>();
        },
        [this](Gtk::Widget& widget, std::size_t index) {
          const std::string& key = rows_->keys()[index];
          setKey(widget, key);
          static_cast<Gtk::Label&>(widget).set_text(textOf(key));
        });
    scroll_->add(*rows_);
    page_->pack_start(*scroll_, Gtk::PACK_EXPAND_WIDGET);
    showWindow();
  }

  // Until the list has built, measured and placed what the view needs.
  static void settle() {
    for (int round = 0; round < 3; ++round) {
      pump(30);
      runUntil([] { return !g_main_context_pending(nullptr); }, 5000);
    }
  }

  std::map<std::string, Gtk::Widget*> builtByKey() const {
    std::map<std::string, Gtk::Widget*> out;
    for (Gtk::Widget* w : rows_->builtInOrder()) out[quarn::widgetKey(*w)] = w;
    return out;
  }

  // The built rows are a run of the list in its order, each showing its
  // own key at the height it asks for, one under the other.
  void expectBuiltRunInOrder() {
    const auto& built = rows_->builtInOrder();
    ASSERT_FALSE(built.empty());
    const auto& keys = rows_->keys();
    auto first = std::find(keys.begin(), keys.end(), quarn::widgetKey(*built.front()));
    ASSERT_NE(first, keys.end());
    const int width = rows_->get_allocated_width();
    for (std::size_t k = 0; k < built.size(); ++k) {
      Gtk::Widget* w = built[k];
      ASSERT_LT(static_cast<std::size_t>(first - keys.begin()) + k, keys.size());
      EXPECT_EQ(quarn::widgetKey(*w), first[static_cast<std::ptrdiff_t>(k)]) << "row " << k;
      EXPECT_EQ(static_cast<Gtk::Label*>(w)->get_text(), textOf(quarn::widgetKey(*w)));
      int minimum = 0, natural = 0;
      w->get_preferred_height_for_width(width, minimum, natural);
      EXPECT_EQ(w->get_allocated_height(), natural) << quarn::widgetKey(*w);
      if (k > 0) {
        EXPECT_EQ(w->get_allocation().get_y(),
                  built[k - 1]->get_allocation().get_y() + built[k - 1]->get_allocated_height())
            << quarn::widgetKey(*w);
      }
    }
  }
};

// Keys carry ids (hashes, message ids) and a busy mesh brings new ones all
// the time: a key that became the widget's name would be interned for good
// and cached styles by it would pile up with every row ever shown.
TEST_F(LazyRowsGui, KeysOfShownRowsLeaveNoNameBehind) {
  rows_->setKeys(numbered(7000, 7200));
  settle();
  const auto built = builtByKey();
  ASSERT_FALSE(built.empty());
  for (const auto& [key, widget] : built) {
    SCOPED_TRACE(key);
    EXPECT_EQ(g_quark_try_string(key.c_str()), 0u) << "interned";
    EXPECT_STREQ(gtk_widget_get_name(widget->gobj()), G_OBJECT_TYPE_NAME(widget->gobj()));
    EXPECT_EQ(findKeyed(*rows_, key), widget);
    if (widget->get_mapped()) {
      // What tools outside the process find it by.
      EXPECT_STREQ(atk_object_get_accessible_id(gtk_widget_get_accessible(widget->gobj())), key.c_str());
    }
  }
}

TEST_F(LazyRowsGui, ANewOrderKeepsTheBuiltRowsAndTheirHeights) {
  struct Change {
    const char* name;
    std::function<std::vector<std::string>(std::vector<std::string>)> reorder;
    std::size_t keep = 0; // items handed over as they are
  };
  auto moveToTop = [](std::size_t at) {
    return [at](std::vector<std::string> keys) {
      std::rotate(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(at),
                  keys.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      return keys;
    };
  };
  const Change changes[] = {
      {"a row above the view moves to the top", moveToTop(3)},
      {"a row in the view moves to the top", moveToTop(502)},
      {"a row below the view moves to the top", moveToTop(900)},
      {"a row in the view leaves",
       [](std::vector<std::string> keys) {
         keys.erase(keys.begin() + 505);
         return keys;
       }},
      {"rows come at the top",
       [](std::vector<std::string> keys) {
         const auto fresh = numbered(2000, 2007);
         keys.insert(keys.begin(), fresh.begin(), fresh.end());
         return keys;
       }},
      {"the list turns round",
       [](std::vector<std::string> keys) {
         std::reverse(keys.begin(), keys.end());
         return keys;
       }},
      {"the end changes behind a kept head",
       [](std::vector<std::string> keys) {
         keys.resize(600);
         const auto fresh = numbered(3000, 3300);
         keys.insert(keys.end(), fresh.begin(), fresh.end());
         return keys;
       },
       400},
      {"the same list again", [](std::vector<std::string> keys) { return keys; }},
  };
  rows_->setKeys(numbered(0, 1000));
  settle();
  auto adj = scroll_->get_vadjustment();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // The view stands in the middle of the list, its rows measured.
    adj->set_value((adj->get_upper() - adj->get_page_size()) / 2);
    settle();
    const auto before = builtByKey();
    std::vector<std::string> next = change.reorder(rows_->keys());
    const int madeBefore = made_;
    if (change.keep == 0) {
      rows_->setKeys(next);
    } else {
      rows_->setKeysFrom(change.keep, std::vector<std::string>(next.begin() + change.keep, next.end()));
    }
    EXPECT_EQ(rows_->keys(), next);
    // Rows still listed are the same widgets, updated at once.
    for (const auto& [key, widget] : builtByKey()) {
      ASSERT_TRUE(before.contains(key)) << key;
      EXPECT_EQ(widget, before.at(key)) << key;
    }
    settle();
    const auto after = builtByKey();
    int fresh = 0;
    for (const auto& [key, widget] : after) fresh += before.contains(key) && before.at(key) == widget ? 0 : 1;
    EXPECT_EQ(made_ - madeBefore, fresh);
    expectBuiltRunInOrder();
  }
}

// Widgets that can show any item: a row whose item left the list or the
// view shows one that came in, so a search or a scroll makes a widget only
// where the view now holds more items than before (the items differ in
// height), and none is kept unseen afterwards.
TEST_F(LazyRowsGui, ReusableRowsShowTheItemsThatCameInTheWidgetsOfThoseThatLeft) {
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  auto adj = scroll_->get_vadjustment();
  const Change changes[] = {
      {"a search hands other items", [this] { rows_->setKeys(numbered(5000, 5400)); }},
      {"the view moves by a screenful", [adj] { adj->set_value(adj->get_value() + adj->get_page_size()); }},
      {"the view jumps to the end", [adj] { adj->set_value(adj->get_upper() - adj->get_page_size()); }},
  };
  rows_->setReusable(true);
  rows_->setKeys(numbered(0, 1000));
  settle();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::size_t builtBefore = rows_->builtCount();
    const int madeBefore = made_;
    change.apply();
    settle();
    expectBuiltRunInOrder();
    const std::size_t grown = rows_->builtCount() > builtBefore ? rows_->builtCount() - builtBefore : 0;
    EXPECT_LE(static_cast<std::size_t>(made_ - madeBefore), grown) << "widgets made while others were let go";
    for (Gtk::Widget* w : rows_->builtInOrder()) EXPECT_TRUE(w->get_mapped()) << quarn::widgetKey(*w);
    int children = 0;
    gtk_container_forall(
        GTK_CONTAINER(rows_->gobj()), [](GtkWidget*, gpointer n) { ++*static_cast<int*>(n); }, &children);
    EXPECT_EQ(static_cast<std::size_t>(children), rows_->builtCount()) << "widgets kept unseen";
  }
}

} // namespace
} // namespace quarn::test
