#pragma once
// The application's side of the back-end host: starts the bundled back end
// once per process with its home folder and key provider, stops it when the
// application exits or is detached, and offers the small platform hooks the
// rest of the application calls without a platform test.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/services/backend_process.hpp"
#include "lib/services/database_key.hpp"
#include "lib/services/secure_storage.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

// The key provider of the desktop: the custody's key, or — when the keyring
// cannot be used — nothing, so the back end falls back on its own key file.
// A lost or conflicting key, and an unavailable keyring on an installation
// that once kept its key there, fail instead.
Task<std::optional<std::string>> resolveDesktopDatabaseKey(std::shared_ptr<SecureStorage> storage, std::string home);

class EmbeddedBackendHost {
public:
  using StorageLookup = std::function<std::shared_ptr<SecureStorage>()>;
  using HomeLookup = std::function<std::optional<std::string>()>;

  EmbeddedBackendHost(BackendProcess& process, StorageLookup storage, HomeLookup home);

  // Starts the bundled back end (nothing without a bundle). A second call is
  // honoured only after the supervisor failed or reported another owner.
  Task<void> startEmbeddedBackend();

  // The application asked to exit: ends once the back end has stopped (at
  // most the stop budget). Ends at once when this process started none.
  Task<void> onExitRequested();
  // The application was detached: the stop begins, nobody waits for it.
  void onDetached();

  bool launched() const { return launched_; }
  bool exitHooksInstalled() const { return hooksInstalled_; }
  BackendProcess& process() { return process_; }

private:
  BackendProcess& process_;
  StorageLookup storage_;
  HomeLookup home_;
  bool launched_ = false;
  bool hooksInstalled_ = false;
};

// ---------------------------------------------------------------- process-wide

// The secure storage the key custody uses. Until the platform's keyring is
// installed every operation fails (an unavailable keyring).
void setSecureStorage(std::shared_ptr<SecureStorage> storage);
std::shared_ptr<SecureStorage> secureStorage();

// The host over BackendProcess::instance().
EmbeddedBackendHost& embeddedBackendHost();

Task<void> startEmbeddedBackend();
Task<void> onExitRequested();
void onDetached();

// The back end's home ("BRELM_HOME"): the application-support folder.
Task<std::string> brelmHomePath();
// The client runs its own back end and so holds the at-rest key.
bool appManagesAtRestKey();
// The running back end was started with the key in its environment.
bool backendReadsInjectedKey();
// A start-up failure sentence of the platform's own back-end service; the
// desktop never sets it.
ValueNotifier<std::optional<std::string>>& embeddedBackendFailure();

// Platform hooks that have nothing to do on the desktop.
Task<void> ensureMeshServiceRunning();
Task<void> excludeSensitiveDirsFromBackup();
// The desktop has no mesh service, so there is nothing to stop. Never fails.
Task<void> stopMeshService();

// Reports changes of the network path. The desktop reports none.
class NetworkPathService {
public:
  void setListener(std::function<void()> listener);
  void dispose();
  bool hasListener() const { return static_cast<bool>(listener_); }

private:
  std::function<void()> listener_;
};

// The key custody over the process-wide storage and home folder.
Task<void> installRestoredDatabaseKey(std::string key, std::string transactionId);
Task<std::optional<Json>> reconcileRestoredDatabaseKey(RestoreRequestFn send);
Task<std::optional<std::string>> clearDatabaseKey();
Task<void> resetUnreadableLocalData();

} // namespace quarn
