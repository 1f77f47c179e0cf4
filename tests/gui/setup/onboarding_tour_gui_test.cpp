// The guided tour over the live shell in a real window: the spotlight
// follows the navigation item of each stop, the shell underneath takes no
// click and no key, the card sits above the rail's window or the bottom bar,
// and each stop in both themes; the permissions page on a fake facility.
#include <gtest/gtest.h>

#include "lib/screens/setup/onboarding_tour.hpp"
#include "lib/screens/setup/permissions_screen.hpp"
#include "lib/screens/setup/setup_screen.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/headless/setup/setup_flow_fakes.hpp"

namespace quarn::test {
namespace {

class TourGui : public ShellGuiTest {
protected:
  setup::test::FakePermissions perms;
  SetupScreen* setup = nullptr;

  OnboardingTour& showTour(int width, int height = 760) {
    startServer(false);
    makeStore();
    EXPECT_TRUE(waitConnected());
    SetupScreenArgs args{.phase = SetupPhase::postActivation, .initialStep = std::string("tour"), .key = "setup"};
    setup = Gtk::make_managed<SetupScreen>(
        *store, args,
        SetupScreenDeps{
            .preferences = &prefs, .permissions = &perms, .lifecycle = &lifecycle, .tourShell = shellEnv()});
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    nav->pushPage(setup);
    window->add(*nav);
    window->show_all();
    EXPECT_TRUE(runUntil([&] {
      pump(10);
      return tour() && tour()->target().has_value();
    }));
    return *tour();
  }
  OnboardingTour* tour() { return dynamic_cast<OnboardingTour*>(findByName(*window, "onboarding_tour")); }
  // A navigation item's rectangle in the tour's coordinates.
  std::optional<Rect> itemRect(int index) {
    AppShell& shell = tour()->shell();
    Gtk::Widget* item = shell.navItem(index, shell.layout().wide);
    return item ? widgetRectIn(*item, *tour()) : std::nullopt;
  }
  std::string label(const char* name) {
    auto* l = dynamic_cast<Gtk::Label*>(findByName(*window, name));
    return l ? std::string(l->get_text()) : std::string();
  }
  bool waitTarget(int index) {
    return runUntil([&] {
      pump(10);
      return tour()->target().has_value() && tour()->target() == itemRect(index);
    });
  }
  void bothThemes(const std::string& name) {
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(40);
  }
};

TEST_F(TourGui, WalksTheShellWithTheSpotlightOnEachStop) {
  OnboardingTour& t = showTour(1000);
  setup::SetupFlow& flow = setup->flow();
  ASSERT_EQ(t.shell().tab(), 0);
  EXPECT_EQ(label("tour_counter"), "TOUR \u00b7 01 / 04");
  ASSERT_TRUE(waitTarget(0));
  bothThemes("tour_stop_1_chats");

  // A click on a navigation item under the layer changes nothing.
  Gtk::Widget* people = t.shell().navItem(2, true);
  ASSERT_NE(people, nullptr);
  click(*people);
  pump(50);
  EXPECT_EQ(t.shell().tab(), 0);

  // The map stop: no hole until the map screen has been laid out.
  t.moves().goTo(1);
  EXPECT_EQ(t.shell().tab(), 1);
  EXPECT_FALSE(t.target().has_value()) << "the map screen is built but not laid out yet";
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return t.target().has_value();
  }));
  EXPECT_EQ(label("tour_title"), "Map");
  // The stop names the map's switch as it reads.
  Gtk::Widget* layers = findByName(t.shell(), "map_layer_switch");
  ASSERT_NE(layers, nullptr);
  for (const char* segment : {"quarn_segment_0", "quarn_segment_1"}) {
    // The segment's label is its one fitted text.
    std::string name;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* fitted = dynamic_cast<FittedLabel*>(&w)) name = fitted->text();
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : c->get_children()) walk(*child);
      }
    };
    Gtk::Widget* at = findByName(*layers, segment);
    ASSERT_NE(at, nullptr) << segment;
    walk(*at);
    ASSERT_FALSE(name.empty()) << segment;
    EXPECT_NE(label("tour_body").find(name), std::string::npos) << name;
  }
  // No pointer: the card stays along the bottom, 84 above the window's edge.
  Gtk::Widget* card = findByName(*window, "tour-card");
  auto mapCard = widgetRectIn(*card, *tour());
  ASSERT_TRUE(mapCard.has_value());
  EXPECT_DOUBLE_EQ(mapCard->bottom() + 9, tour()->get_allocated_height() - 84.0);
  pump(200);
  bothThemes("tour_stop_2_map");

  pressKey(*window, GDK_KEY_Right);
  EXPECT_EQ(flow.tourIdx(), 2);
  EXPECT_EQ(t.shell().tab(), 2);
  ASSERT_TRUE(waitTarget(2)) << "after the tab switch the hole is the item's rectangle";
  pump(200);
  bothThemes("tour_stop_3_people");

  click(*findByName(*window, "tour-dot-3"));
  pump(50);
  EXPECT_EQ(t.shell().tab(), 4);
  ASSERT_TRUE(waitTarget(4));
  EXPECT_EQ(label("tour_counter"), "TOUR \u00b7 04 / 04");
  pump(250);
  bothThemes("tour_stop_4_settings");

  // With the rail the card stands beside the item, the pointer to its left
  // at the item's middle.
  auto cardRect = widgetRectIn(*card, *tour());
  const auto item = itemRect(4);
  ASSERT_TRUE(cardRect.has_value() && item.has_value());
  EXPECT_GT(cardRect->x, item->x + item->width);
  const double middle = item->y + item->height / 2;
  EXPECT_GT(middle, cardRect->y);
  EXPECT_LT(middle, cardRect->bottom());

  pressKey(*window, GDK_KEY_Left);
  EXPECT_EQ(flow.tourIdx(), 2);
  pressKey(*window, GDK_KEY_Return);
  EXPECT_EQ(flow.tourIdx(), 3) << "Enter is Next";
  pressKey(*window, GDK_KEY_Left);
  pressKey(*window, GDK_KEY_Escape);
  pump(50);
  EXPECT_EQ(flow.stepKey(), "support") << "Escape is SKIP TOUR";
  EXPECT_TRUE(runUntil([&] { return tour() == nullptr; }));

  // Taken again, the tour resumes at the stop it was left on; its last Next
  // opens the Ready step.
  flow.startTour();
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return tour() != nullptr;
  }));
  EXPECT_EQ(tour()->shell().tab(), 2);
  tour()->moves().goTo(3);
  pump(30);
  auto* next = findByName(*window, "tour_next");
  ASSERT_NE(next, nullptr);
  auto* nextLabel = dynamic_cast<Gtk::Label*>(findByName(*next, "quarn_button_label"));
  ASSERT_NE(nextLabel, nullptr);
  EXPECT_EQ(std::string(nextLabel->get_text()), "See support");
  click(*next);
  pump(50);
  EXPECT_EQ(flow.stepKey(), "support");
}

TEST_F(TourGui, NarrowWindowKeepsTheCardAboveTheBottomBar) {
  OnboardingTour& t = showTour(700);
  ASSERT_FALSE(t.shell().layout().wide);
  ASSERT_TRUE(waitTarget(0)) << "the bottom bar's item";
  Gtk::Widget* card = findByName(*window, "tour-card");
  auto cardRect = widgetRectIn(*card, t);
  ASSERT_TRUE(cardRect.has_value());
  EXPECT_DOUBLE_EQ(cardRect->bottom() + 9, t.get_allocated_height() - (70.0 + 14));
  pump(200);
  bothThemes("tour_narrow_stop_1");

  // Back on the first stop leaves for the step before the tour.
  pressKey(*window, GDK_KEY_Left);
  pump(50);
  EXPECT_EQ(setup->flow().stepKey(), "notifications");
}

class PermissionsGui : public ShellGuiTest {
protected:
  setup::test::FakePermissions perms;
  std::vector<std::string> opened;
  bool settingsOpen = false;

  PermissionsScreen* page = nullptr;

  PermissionsScreen& showPage() {
    startServer();
    makeStore();
    EXPECT_TRUE(waitConnected());
    page = Gtk::make_managed<PermissionsScreen>(
        *store, PermissionsScreenDeps{.permissions = &perms,
                                      .lifecycle = &lifecycle,
                                      .openSystemSettings = [this]() -> Task<bool> {
                                        opened.push_back("settings");
                                        co_return settingsOpen;
                                      }});
    window = &makeWindow(700, 560);
    nav = Gtk::make_managed<Navigator>();
    nav->pushPage(page);
    window->add(*nav);
    window->show_all();
    pump(100);
    return *page;
  }
  std::string snack() {
    const SnackBarData* shown = nav->snackBars().current();
    return shown ? shown->text : std::string();
  }
};

TEST_F(PermissionsGui, DesktopWithoutAFacilityShowsUnavailableAndExplainsATap) {
  perms.fails = setup::test::Fails::notImplemented;
  perms.locationNow = LocationPermission::unableToDetermine;
  showPage();
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return page->state().notificationsSubtitle() == "Status unavailable";
  }));
  EXPECT_EQ(page->state().locationSubtitle(),
            "Status unavailable \u00b7 needed for your position and supported nearby connections");
  EXPECT_NE(findByName(*window, "permissions_desktop_note"), nullptr);
  screenshot(*window, "permissions_unavailable_light");
  ThemeHost::instance()->setMode(Brightness::dark);
  pump(80);
  screenshot(*window, "permissions_unavailable_dark");
  ThemeHost::instance()->setMode(Brightness::light);
  pump(40);

  click(*findByName(*window, "permissions_alerts"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !snack().empty();
  }));
  EXPECT_EQ(snack(), setup::kPermissionActionFailed);
}

TEST_F(PermissionsGui, RefusedForGoodOpensSettingsAndResumeRereads) {
  perms.locationNow = LocationPermission::deniedForever;
  perms.notificationsNow = NotificationPermission::granted;
  settingsOpen = true;
  showPage();
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return page->state().notificationsSubtitle() == "Allowed";
  }));
  EXPECT_EQ(page->state().locationSubtitle().rfind("Review in device settings", 0), 0u);
  click(*findByName(*window, "permissions_location"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !opened.empty();
  }));
  EXPECT_EQ(perms.locationRequests, 0) << "the system no longer asks";
  pump(50);
  EXPECT_EQ(snack(), "");

  // Changed in the system settings meanwhile: a return to the foreground shows it.
  perms.locationNow = LocationPermission::always;
  lifecycle.emit(engine::WindowEvent::hidden);
  lifecycle.emit(engine::WindowEvent::restored);
  lifecycle.emit(engine::WindowEvent::focused);
  EXPECT_TRUE(runUntil([&] {
    pump(10);
    return page->state().locationSubtitle().rfind("Allowed", 0) == 0;
  }));
}

} // namespace
} // namespace quarn::test
