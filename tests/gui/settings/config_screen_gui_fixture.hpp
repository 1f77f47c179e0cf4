#pragma once
// The settings screen in a real window over the in-process stand-in.
#include <functional>
#include <string>

#include "lib/screens/settings/config_screen.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {

class ConfigScreenGui : public ShellGuiTest {
protected:
  ConfigScreen* screen = nullptr;
  int backCalls = 0;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    server->setRecording(true);
    makeStore();
    ASSERT_TRUE(waitConnected());
    pump(100);
  }

  void TearDown() override {
    setFilePickerFake(std::nullopt);
    ThemeHost::instance()->setMode(Brightness::light);
    ShellGuiTest::TearDown();
  }

  ConfigScreen& showSettings(int width, ConfigScreenOptions options = {}, int height = 760) {
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    screen = Gtk::make_managed<ConfigScreen>(*store, std::move(options));
    nav->pushPage(screen);
    window->add(*nav);
    window->show_all();
    settle();
    return *screen;
  }

  // Lets the screen start what it asks the back end, waits for the answers
  // (a loaded machine can take longer than any fixed pause) and lets the
  // screen draw them.
  void settle(int ms = 150) {
    pump(ms);
    if (store) runUntil([&] { return store->ws().pendingRequestCount() == 0; }, 3000);
    runFor(40);
    pump(60);
  }

  Gtk::Widget* find(const std::string& key) { return findByName(*window, key); }
  bool shown(const std::string& key) {
    Gtk::Widget* w = find(key);
    return w && w->get_mapped();
  }
  // Scrolls the page so that the widget is in view.
  void reveal(Gtk::Widget& w) {
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(p);
      if (!scroller || !scroller->get_child()) continue;
      int x = 0, y = 0;
      if (!w.translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
      auto adjustment = scroller->get_vadjustment();
      const double top = adjustment->get_value();
      const double bottom = top + adjustment->get_page_size();
      if (y < top || y + w.get_allocated_height() > bottom) adjustment->set_value(std::max(0, y - 40));
      settle(40);
      return;
    }
  }
  void tap(const std::string& key) {
    Gtk::Widget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    ASSERT_TRUE(w->get_mapped()) << key;
    reveal(*w);
    // The page may have been built again while it scrolled into place.
    w = find(key);
    ASSERT_NE(w, nullptr) << key;
    click(*w);
    settle();
  }
  std::string text(const std::string& key) {
    auto* label = dynamic_cast<Gtk::Label*>(find(key));
    return label ? std::string(label->get_text()) : std::string("<none: ") + key + ">";
  }
  // Both themes of what the window shows now.
  void shoot(const std::string& name) {
    ThemeHost::instance()->setMode(Brightness::light);
    settle(80);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    settle(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    settle(40);
  }
  // Clicks into the field under `key` and types `text`.
  void typeInto(const std::string& key, const std::string& text) {
    Gtk::Widget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    click(*w);
    type(*w, text);
    settle(60);
  }
  // The back end answers `action` with `answer` from now on.
  void reply(const std::string& action, Json answer) {
    server->script(action, [answer](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
      return answer;
    });
  }
  // The file picker hands over "mine.quarnbk" (kept in `files`), and the
  // back end reads it as Ana's backup.
  void pickBackupOfAna(TempDir& files, bool includesRatchets) {
    writeFile(files.file("mine.quarnbk"), "backup bytes");
    setFilePickerFake(FilePickerFake{.pick = [path = files.file("mine.quarnbk")](
                                                 const FilePickOptions&) -> std::optional<PickedFile> {
                                       return PickedFile{"mine.quarnbk", path, 12};
                                     },
                                     .save = nullptr});
    reply("inspect_identity_backup", Json{{"event", "identity_backup_inspected"},
                                          {"identity_hash", "c0ffee00c0ffee00c0ffee00c0ffee00"},
                                          {"display_name", "Ana on the ridge"},
                                          {"includes_messages", true},
                                          {"media_count", 3},
                                          {"created_at", 1741010700},
                                          {"includes_ratchets", includesRatchets}});
  }
  void resizeWindow(int width) {
    window->resize(width, 760);
    runUntil([&] { return window->get_allocated_width() == width; }, 10000);
    settle();
  }
};

} // namespace quarn::test
