// The entry point of the application library: the engine's view calls it
// once, on the main loop, with the arguments after the program name.
#include <memory>
#include <type_traits>

#include <gtkmm/box.h>

#include "lib/services/embedded_backend.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/platform_secure_storage.hpp"
#include "lib/utils/log.hpp"
#include "quarn_engine/app_entry.hpp"
#include "quarn_engine/view.hpp"

namespace {

// Quitting waits until the back end has stopped (at most 7 s).
quarn::Task<void> stopThenRelease(quarn::engine::ExitHold hold) {
  try {
    co_await quarn::onExitRequested();
  } catch (...) {
    hold.release();
    throw;
  }
  hold.release();
}

// Hooks that live as long as the process.
struct ProcessHooks {
  quarn::engine::Connection exit;
  quarn::engine::Connection window;
};

void installProcessHooks(quarn::engine::AppLifecycle& lifecycle) {
  static ProcessHooks* hooks = new ProcessHooks();
  hooks->exit = lifecycle.onExitRequested(
      [](quarn::engine::ExitHold hold) { quarn::spawn(stopThenRelease(std::move(hold)), "exit request"); });
  hooks->window = lifecycle.onWindowEvent([](quarn::engine::WindowEvent e) {
    if (e == quarn::engine::WindowEvent::closing) quarn::onDetached();
  });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void quarn_app_main(quarn::engine::AppHost* host, int argc,
                                                                      const char* const* argv) {
  // The application reads none of its arguments.
  (void)argc;
  (void)argv;
  quarn::guarded("application entry point", [host]() {
    quarn::platform::install(&host->registry(), &host->lifecycle());
    quarn::setSecureStorage(std::make_shared<quarn::PlatformSecureStorage>());
    installProcessHooks(host->lifecycle());
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    root->set_name("quarn_root");
    host->setRoot(*root);
    quarn::spawn(quarn::startEmbeddedBackend(), "back-end start");
  });
}

static_assert(std::is_same_v<decltype(&quarn_app_main), QuarnAppEntry>);
