#pragma once
// A window with the theme installed and a navigator over one page.
#include <memory>
#include <optional>

#include "lib/theme/logic/assets.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"
#include "tests/support/gui_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {

class ThemeGuiTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    assets::setDirOverride(QUARN_STAGE_DIR "/assets");
    initializeUi(Brightness::light);
    ThemeHost::instance()->setMode(Brightness::light);
  }

  // The first page is a vertical box the test fills.
  Navigator& makeNavigator(int width = 800, int height = 600) {
    window_ = &makeWindow(width, height);
    nav_ = Gtk::make_managed<Navigator>();
    page_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page_->set_name("first_page");
    nav_->pushPage(page_);
    window_->add(*nav_);
    return *nav_;
  }
  void showWindow() {
    window_->show_all();
    pump(100);
  }

  Gtk::Window* window_ = nullptr;
  Navigator* nav_ = nullptr;
  Gtk::Box* page_ = nullptr;
};

// The outcome of a route's task, filled when it ends.
template <typename T>
struct RouteOutcome {
  bool done = false;
  std::optional<T> value;
};

template <typename T>
Task<void> captureRouteInto(Task<std::optional<T>> task, std::shared_ptr<RouteOutcome<T>> out) {
  out->value = co_await std::move(task);
  out->done = true;
}

template <typename T>
std::shared_ptr<RouteOutcome<T>> capture(Task<std::optional<T>> task) {
  auto out = std::make_shared<RouteOutcome<T>>();
  spawn(captureRouteInto<T>(std::move(task), out), "test capture");
  return out;
}

} // namespace quarn::test
