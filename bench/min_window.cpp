// The baseline of the start-up benchmark: the smallest gtkmm program that
// opens a window of the runner's size.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "org.quarn.BenchMinimalWindow", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("Minimal window");
  window.set_default_size(1280, 720);
  return app->run(window);
}
