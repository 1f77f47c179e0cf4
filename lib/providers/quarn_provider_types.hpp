#pragma once
// The state store's companions: the application's life-cycle states, what
// its longer operations report, and what it is given when it is made.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/services/backend_process.hpp"
#include "lib/services/database_key.hpp"
#include "lib/services/gps_service.hpp"
#include "lib/services/notification_service.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/preferences.hpp"
#include "quarn_engine/lifecycle.hpp"

namespace quarn {

// ---------------------------------------------------------------- life cycle

// The application's life-cycle states, from most to least present.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// "AppLifecycleState." and the value's name.
std::string toString(AppLifecycleState state);

// The states the application passes through when the window reports `event`
// while it is in `current`, in order (empty when nothing changes). The
// window's events are coarser than the states: hiding the window passes
// through inactive and hidden to paused, showing it again comes back to
// inactive, focus to resumed; closing goes straight to detached, after which
// nothing changes any more.
std::vector<AppLifecycleState> lifecycleStatesFor(AppLifecycleState current, engine::WindowEvent event);

enum class ThemeMode { light, dark };

// ---------------------------------------------------------------- outcomes

enum class BackendRestartKind { restarted, pending, applied, failed };

struct BackendRestartOutcome {
  BackendRestartKind kind = BackendRestartKind::failed;
  std::string message;
  std::optional<std::string> note;
  std::vector<Json> pendingSettings;
  std::vector<Json> skipped;
  bool partial = false;
  bool restartRequired = true;
  bool answered = false;
};

struct RemoveInterfaceOutcome {
  bool removed = false;
  bool detached = false;
  std::string message;
};

struct InterfaceApplyOutcome {
  std::string message;
  bool restartRequired = true;
  bool partial = false;
  bool applied = false;
  bool busy = false;
};

// Whether a "get_identity" answer says the back end could not read the
// profile or its configuration.
bool identityAnswerIsDegraded(const Json& reply);

// ---------------------------------------------------------------- dependencies

using MediaBytes = std::vector<std::uint8_t>;
using MediaBytesPtr = std::shared_ptr<const MediaBytes>;
using ImageHandle = std::shared_ptr<GdkPixbuf>;

// What the store needs of the back-end host. Unset members use the
// process-wide supervisor and key custody.
struct BackendHostHooks {
  std::function<bool()> hasBundledBackend;
  std::function<void(GracefulShutdownHook)> setGracefulShutdownHook;
  std::function<Task<std::optional<Json>>(RestoreRequestFn)> reconcileRestoredDatabaseKey;
  std::function<Task<void>()> ensureMeshServiceRunning;
};

// The voice-note encoders. Unset members use the Opus and Codec2 codecs.
struct VoiceEncoders {
  std::function<Task<MediaBytes>(MediaBytes wav)> opus;
  std::function<Task<MediaBytes>(MediaBytes wav, int mode)> codec2;
};

// The platform's notification permission. Unset: desktop notifications need
// no grant, so the status is "granted" and nothing is ever requested.
struct NotificationPermissionHooks {
  std::function<Task<std::string>()> status;
  std::function<Task<void>()> request;
};

struct QuarnProviderDeps {
  WebSocketServiceConfig link;
  // Kept, not owned; it must outlive the store. Null shows nothing.
  NotificationService* notifications = nullptr;
  // Unset: the desktop GpsService (GeoClue2) on the store's clock.
  std::function<std::unique_ptr<GpsService>()> makeGps;
  Preferences* preferences = nullptr;          // unset: sharedPreferences()
  Clock* clock = nullptr;                      // unset: Clock::system()
  engine::AppLifecycle* lifecycle = nullptr;   // unset: platform::lifecycle(), if any
  BackendHostHooks host;
  VoiceEncoders voice;
  NotificationPermissionHooks notificationPermission;
};

} // namespace quarn
