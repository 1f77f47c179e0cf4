// The entry point of the application library: the engine's view calls it
// once, on the main loop, with the arguments after the program name.
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "lib/open_source_notices.hpp"
#include "lib/screens/quarn_app.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/services/notification_service.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/platform_secure_storage.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/ui_init.hpp"
#include "quarn_engine/app_entry.hpp"
#include "quarn_engine/view.hpp"

namespace {

void logBootstrapError(const std::string& what) {
  quarn::consoleLog("Uncaught zone error during bootstrap: " + what);
}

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

// Lives for the whole process: the store keeps it, the shell sets its tap
// handler.
quarn::NotificationService& processNotifications() {
  static auto* service = new quarn::NotificationService();
  return *service;
}

void bootstrap(quarn::engine::AppHost* host) {
  quarn::platform::install(&host->registry(), &host->lifecycle());
  quarn::setSecureStorage(std::make_shared<quarn::PlatformSecureStorage>());
  installProcessHooks(host->lifecycle());
  quarn::registerVendoredPythonLicenses();
  // A notification facility that cannot start is logged inside; the
  // application goes on without it.
  quarn::NotificationService& notifications = processNotifications();
  notifications.init();
  quarn::initializeUi();
  // The router starts the back end once, after the first frame.
  auto* root = Gtk::make_managed<quarn::QuarnApp>(quarn::QuarnAppOptions{
      .notifications = &notifications, .backendRunning = false, .startBackend = &quarn::startEmbeddedBackend});
  host->setRoot(*root);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void quarn_app_main(quarn::engine::AppHost* host, int argc,
                                                                      const char* const* argv) {
  // The application reads none of its arguments.
  (void)argc;
  (void)argv;
  // Nothing that escapes start-up ends the process: it is logged and the
  // loop goes on. (Work started later logs its own escapes the same way.)
  try {
    bootstrap(host);
  } catch (const std::exception& e) {
    logBootstrapError(e.what());
  } catch (...) {
    logBootstrapError("unknown error");
  }
}

static_assert(std::is_same_v<decltype(&quarn_app_main), QuarnAppEntry>);
