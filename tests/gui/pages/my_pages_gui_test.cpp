// The user's own pages over the in-process stand-in: the list with its node
// card, the editor's form and preview, the publish and discard dialogs, the
// back action asking on a dirty editor, and the list reloading only after a
// save, in both themes.
#include <gtest/gtest.h>

#include "lib/pages/my_page_editor.hpp"
#include "lib/pages/my_pages_screen.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

class MyPagesScreenTest : public ShellGuiTest {
protected:
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedOwnPages(*server);
    server->setRecording(true);
    makeStore();
    ASSERT_TRUE(waitConnected());
    window = &makeWindow(900, 860);
    nav = Gtk::make_managed<Navigator>();
    window->add(*nav);
    nav->pushPage(Gtk::make_managed<Gtk::Label>("home"));
    list = Gtk::make_managed<MyNomadPagesScreen>(store->ws());
    nav->pushPage(list);
    window->show_all();
    ASSERT_TRUE(runUntil([&] { return list->state().pages().size() == 2; }, 5000));
    pump(100);
  }
  void shoot(const std::string& name) {
    pump(200);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(30);
  }
  MyNomadPageEditor* editor() { return dynamic_cast<MyNomadPageEditor*>(findByName(*window, "my_page_editor")); }
  std::string pageId(const std::string& name) {
    for (const Json& p : list->state().pages()) {
      if (nomadText(p, "name") == name) return *nomadText(p, "id");
    }
    return {};
  }
  std::size_t lists() const { return server->receivedRequests("pages_my_list").size(); }
  bool dialogOpen(const std::string& key) {
    for (Gtk::Widget* w : findAllByName(*window, key)) {
      if (w->get_mapped()) return true;
    }
    return false;
  }

  Navigator* nav = nullptr;
  MyNomadPagesScreen* list = nullptr;
};

TEST_F(MyPagesScreenTest, ListEditorAndPreview) {
  ASSERT_NE(findByName(*window, "my_node_card"), nullptr);
  ASSERT_NE(findByName(*window, "my_pages_new"), nullptr);
  shoot("my_pages_list");

  // Rename: Cancel sends nothing; Save sends the text as typed.
  click(*findByName(*window, "my_node_rename"));
  ASSERT_TRUE(runUntil([&] { return dialogOpen("rename_node_dialog"); }, 3000));
  shoot("my_pages_rename_dialog");
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !dialogOpen("rename_node_dialog"); }, 3000));
  pump(200);
  EXPECT_TRUE(server->receivedRequests("pages_my_node").empty());
  click(*findByName(*window, "my_node_rename"));
  ASSERT_TRUE(runUntil([&] { return dialogOpen("rename_node_dialog"); }, 3000));
  pump(350); // the dialog slides in; a real click must land where its button will stand
  auto* entry = dynamic_cast<Gtk::Entry*>(findByName(*window, "node_name_field"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_text(), "Riverside Notes");
  entry->set_text(" Mill Road ");
  click(*findByName(*window, "node_name_save"));
  ASSERT_TRUE(runUntil([&] { return list->state().nodeName() == " Mill Road "; }, 5000));
  pump(100);

  const std::size_t before = lists();
  click(*findByName(*window, "my_page_row-" + pageId("workshop")));
  ASSERT_TRUE(runUntil([&] { return editor() && !editor()->state().loading(); }, 5000));
  pump(350);
  EXPECT_EQ(editor()->state().blocks().size(), 6u);
  shoot("my_page_editor_form");

  click(*findByName(*window, "editor_preview"));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "editor_preview_view") != nullptr; }, 3000));
  shoot("my_page_editor_preview");
  click(*findByName(*window, "editor_preview"));
  pump(50);
  EXPECT_FALSE(editor()->state().preview());

  // Clean: the back action simply closes, and the list is not reloaded.
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return editor() == nullptr; }, 3000));
  pump(100);
  EXPECT_EQ(lists(), before);
}

// A new page opens on its form with the title focused: typed keys land in
// the title and the text block, and Save lists the page.
TEST_F(MyPagesScreenTest, ANewPageIsWrittenFromTheKeyboardAndSaved) {
  click(*findByName(*window, "my_pages_new"));
  ASSERT_TRUE(runUntil([&] { return editor() != nullptr; }, 3000));
  pump(350);
  auto* stack = dynamic_cast<Gtk::Stack*>(findByName(*editor(), "editor_form")->get_ancestor(GTK_TYPE_STACK));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->get_visible_child_name(), "form");
  EXPECT_FALSE(findByName(*window, "editor_spinner")->get_mapped());
  typeKeys(*window, "Market day");
  EXPECT_EQ(editor()->state().title(), "Market day");
  {
    // The page name's caption stands above its prefix, not above the field:
    // the field is still read by it, and described by the line under it.
    AtkObject* name = gtk_widget_get_accessible(findByName(*editor(), "editor_name")->gobj());
    EXPECT_STREQ(atk_object_get_name(name), "Page name");
    EXPECT_EQ(std::string(atk_object_get_description(name)), editor()->state().nameLine());
  }
  Gtk::Widget* text = findByName(*findByName(*editor(), "block_card_0"), "block_text");
  ASSERT_NE(text, nullptr);
  {
    // The empty text block is three lines of its own font tall inside its padding.
    auto context = text->get_pango_context();
    auto metrics = context->get_metrics(context->get_font_description());
    const int lineHeight = (metrics.get_ascent() + metrics.get_descent()) / PANGO_SCALE;
    EXPECT_GE(text->get_allocated_height(), 3 * lineHeight);
  }
  click(*text);
  typeKeys(*window, "Stalls open at nine");
  ASSERT_EQ(editor()->state().blocks().size(), 1u);
  EXPECT_EQ(editor()->state().blocks()[0].block.text, "Stalls open at nine");
  // The size line follows the typing (a few words are still 0.0 KB).
  auto* size = dynamic_cast<Gtk::Label*>(findByName(*editor(), "editor_size"));
  ASSERT_NE(size, nullptr);
  pump(30);
  EXPECT_EQ(size->get_text(), "0.0 of 32 KB");
  type(*text, std::string(150, 'x'));
  ASSERT_TRUE(runUntil([&] { return size->get_text() != "0.0 of 32 KB"; }, 2000));
  EXPECT_EQ(size->get_text(), "0.2 of 32 KB");
  EXPECT_EQ(size->get_text(), editor()->state().sizeLine());
  shoot("my_page_editor_typed");

  click(*findByName(*window, "editor_save"));
  ASSERT_TRUE(runUntil([&] { return editor() == nullptr; }, 5000));
  ASSERT_TRUE(runUntil([&] { return !pageId("market_day").empty(); }, 5000));
  EXPECT_TRUE(findByName(*window, "my_page_row-" + pageId("market_day")));
}

TEST_F(MyPagesScreenTest, NewPageAsksBeforePublishingAndBeforeDiscarding) {
  const std::size_t before = lists();
  click(*findByName(*window, "my_pages_new"));
  ASSERT_TRUE(runUntil([&] { return editor() != nullptr; }, 3000));
  pump(350);
  type(*findByName(*window, "editor_title"), "Market day");
  pump(50);
  EXPECT_EQ(editor()->state().name(), "market_day");
  EXPECT_TRUE(editor()->state().dirty());

  click(*findByName(*window, "editor_publish"));
  ASSERT_TRUE(runUntil([&] { return dialogOpen("publish_dialog"); }, 3000));
  shoot("my_page_publish_dialog");
  click(*findByName(*window, "publish_dialog_confirm"));
  ASSERT_TRUE(runUntil([&] { return editor()->state().published(); }, 3000));
  pump(200);

  // Escape on a dirty editor asks; "Keep editing" stays.
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return dialogOpen("discard_dialog"); }, 3000));
  shoot("my_page_discard_dialog");
  click(*findByName(*window, "discard_dialog_cancel"));
  ASSERT_TRUE(runUntil([&] { return !dialogOpen("discard_dialog"); }, 3000));
  pump(200);
  ASSERT_NE(editor(), nullptr);
  shoot("my_page_editor_new");

  // The back button asks too; "Discard" leaves without reloading the list.
  click(*findByName(*editor(), "bz_back_button"));
  ASSERT_TRUE(runUntil([&] { return dialogOpen("discard_dialog"); }, 3000));
  click(*findByName(*window, "discard_dialog_confirm"));
  ASSERT_TRUE(runUntil([&] { return editor() == nullptr; }, 3000));
  pump(100);
  EXPECT_EQ(lists(), before);

  // Saved with Ctrl+S: the list reloads with the new page.
  click(*findByName(*window, "my_pages_new"));
  ASSERT_TRUE(runUntil([&] { return editor() != nullptr; }, 3000));
  pump(350);
  type(*findByName(*window, "editor_title"), "Second");
  pump(50);
  pressKey(*window, GDK_KEY_s, GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return editor() == nullptr; }, 5000));
  ASSERT_TRUE(runUntil([&] { return list->state().pages().size() == 3; }, 5000));
  EXPECT_EQ(lists(), before + 1);
}

} // namespace
} // namespace quarn::test
