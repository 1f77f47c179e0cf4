// Message requests under the person's hand: the card below one accepted
// stays under the still pointer until the pointer leaves or a few seconds
// pass, the focus moves to the card that takes the place of the one that
// went, and the repeated buttons name their sender.
#include <atk/atk.h>

#include "lib/screens/people/quarantine_screen.hpp"
#include "lib/widgets/navigator.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

constexpr const char* kFirstStranger = "aa11aa11aa11aa11aa11aa11aa11aa11";
constexpr const char* kSecondStranger = "bb22bb22bb22bb22bb22bb22bb22bb22";

bool showsText(Gtk::Widget& root, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text() == text) return true;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (showsText(*child, text)) return true;
    }
  }
  return false;
}

class RequestListGui : public ShellGuiTest {
protected:
  FakeClock clock{Clock::system().wallMs()};
  std::vector<std::string> ids{"req0000000000001", "req0000000000002", "req0000000000003", "req0000000000004"};

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedMesh(*server);
    // Four requests, the middle two from one sender, in this order alone.
    Json& held = server->state().section("contacts")["quarantined"];
    held = Json::array();
    const char* sources[] = {kFirstStranger, kSecondStranger, kSecondStranger, kFirstStranger};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      held.push_back(Json{{"message_id", ids[i]},
                          {"source_hash", sources[i]},
                          {"received_at", clock.wallMs() / 1000 - 60},
                          {"reason", "unknown_source"},
                          {"preview_text", "Request number " + std::to_string(i + 1)},
                          {"signature_validated", true},
                          {"_content", "Request number " + std::to_string(i + 1)}});
    }
    server->state().save();
    makeStore();
    ASSERT_TRUE(waitConnected());
    window = &makeWindow(900, 720);
    nav = Gtk::make_managed<Navigator>();
    nav->pushPage(Gtk::make_managed<QuarantineScreen>(*store, &clock));
    window->add(*nav);
    window->show_all();
    ASSERT_TRUE(runUntil([&] { return store->quarantined().size() == ids.size() && named("quarantine_once_" + ids[3]); }));
    pump(300);
  }

  Gtk::Widget* named(const std::string& key) { return findByName(*window, key); }
  int topOf(const std::string& key) {
    Gtk::Widget* w = named(key);
    int x = 0, y = -1;
    if (w) w->translate_coordinates(*window, 0, 0, x, y);
    return y;
  }
  std::string focusedKey() {
    Gtk::Widget* f = window->get_focus();
    return f ? quarn::widgetKey(*f) : std::string("<nothing>");
  }
  std::string accessibleName(const std::string& key) {
    Gtk::Widget* w = named(key);
    if (!w) return "<none>";
    const char* name = atk_object_get_name(gtk_widget_get_accessible(w->gobj()));
    return name ? name : "";
  }
  bool held(const std::string& id) {
    for (const Json& row : store->quarantined()) {
      if (row.value("message_id", "") == id) return true;
    }
    return false;
  }
};

TEST_F(RequestListGui, RepeatedButtonsNameTheirSender) {
  EXPECT_EQ(accessibleName("quarantine_once_" + ids[0]), "Accept once from aa11aa11\u2026, message 1 of 2");
  EXPECT_EQ(accessibleName("quarantine_trust_" + ids[1]), "Accept & trust bb22bb22\u2026, message 1 of 2");
  EXPECT_EQ(accessibleName("quarantine_more_" + ids[2]),
            "More options for the message from bb22bb22\u2026, message 2 of 2");
  screenshot(*window, "request_list");
}

TEST_F(RequestListGui, TheNextCardStaysUnderTheStillPointerAndTakesTheFocus) {
  const int firstTop = topOf("quarantine_card_" + ids[0]);
  const int secondTop = topOf("quarantine_card_" + ids[1]);
  ASSERT_LT(firstTop, secondTop);
  click(*named("quarantine_once_" + ids[0]));
  ASSERT_TRUE(runUntil([&] { return !held(ids[0]); }));
  pump(200);
  // The gap keeps the second card where it was; the focus is on its
  // "Accept once", where the first card's was.
  EXPECT_EQ(named("quarantine_card_" + ids[0]), nullptr);
  EXPECT_EQ(topOf("quarantine_card_" + ids[1]), secondTop);
  EXPECT_EQ(focusedKey(), "quarantine_once_" + ids[1]);
  screenshot(*window, "request_list_gap");

  // A few seconds later the gap closes, under the pointer or not.
  clock.advance(people::StillRows::kHoldMs + 10);
  pump(200);
  EXPECT_EQ(topOf("quarantine_card_" + ids[1]), firstTop);
  EXPECT_EQ(focusedKey(), "quarantine_once_" + ids[1]);

  // Again; this time the pointer leaves the list, which closes the gap.
  const int thirdTop = topOf("quarantine_card_" + ids[2]);
  click(*named("quarantine_once_" + ids[1]));
  ASSERT_TRUE(runUntil([&] { return !held(ids[1]); }));
  pump(200);
  EXPECT_EQ(topOf("quarantine_card_" + ids[2]), thirdTop);
  hoverPointer(*named("quarantine_reload"), 5, 5);
  ASSERT_TRUE(runUntil([&] { return topOf("quarantine_card_" + ids[2]) == firstTop; }));
  EXPECT_EQ(focusedKey(), "quarantine_once_" + ids[2]);
}

// A reload while a person is on a card changes what changed and nothing
// else: the cards are the same widgets and the focus never moves.
TEST_F(RequestListGui, AReloadUpdatesTheCardsInPlaceAndTheFocusStaysPut) {
  Gtk::Widget* card = named("quarantine_card_" + ids[1]);
  Gtk::Widget* once = named("quarantine_once_" + ids[2]);
  ASSERT_TRUE(card && once);
  once->grab_focus();
  int focusMoves = 0;
  sigc::connection watch = window->signal_set_focus().connect([&](Gtk::Widget*) { ++focusMoves; });
  server->state().section("contacts")["quarantined"][1]["preview_text"] = "Request number 2, edited";
  server->state().save();
  spawn(store->loadQuarantine(), "reload");
  ASSERT_TRUE(runUntil([&] { return showsText(*card, "Request number 2, edited"); }));
  pump(100);
  watch.disconnect();
  EXPECT_EQ(named("quarantine_card_" + ids[1]), card);
  EXPECT_EQ(named("quarantine_once_" + ids[2]), once);
  EXPECT_EQ(window->get_focus(), once);
  EXPECT_EQ(focusMoves, 0);
}

// The strict-mode card is made once and comes and goes whole with the
// setting.
TEST_F(RequestListGui, TheStrictModeCardShowsWholeWhileStrictModeIsOn) {
  auto shownWhole = [&] {
    Gtk::Widget* card = named("quarantine_strict_card");
    Gtk::Widget* add = named("quarantine_add_trusted");
    return card && add && card->get_mapped() && add->get_mapped() && showsText(*card, "Strict mode is on");
  };
  EXPECT_FALSE(shownWhole());
  spawn(store->setStrictMode(true), "strict on");
  ASSERT_TRUE(runUntil([&] { return store->strictModeState() == true && shownWhole(); }));
  spawn(store->setStrictMode(false), "strict off");
  ASSERT_TRUE(runUntil([&] { return store->strictModeState() == false; }));
  ASSERT_TRUE(runUntil([&] { return !named("quarantine_strict_card")->get_mapped(); }));
}

TEST_F(RequestListGui, ByKeyboardTheFocusGoesToTheNextCardElseThePreviousElseTheHeader) {
  hoverPointer(*named("quarantine_reload"), 5, 5);
  pump(100);
  named("quarantine_trust_" + ids[3])->grab_focus();
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return !held(ids[3]); }));
  pump(200);
  // The last card went: the one before it.
  EXPECT_EQ(focusedKey(), "quarantine_trust_" + ids[2]);
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return !held(ids[2]); }));
  pump(200);
  EXPECT_EQ(focusedKey(), "quarantine_trust_" + ids[1]);
  for (int i : {1, 0}) {
    named("quarantine_once_" + ids[static_cast<std::size_t>(i)])->grab_focus();
    pressKey(*window, GDK_KEY_Return);
    ASSERT_TRUE(runUntil([&] { return !held(ids[static_cast<std::size_t>(i)]); }));
    pump(200);
  }
  ASSERT_TRUE(runUntil([&] { return named("quarantine_empty") != nullptr; }));
  EXPECT_EQ(focusedKey(), "quarantine_reload");
}

} // namespace
} // namespace quarn::test
