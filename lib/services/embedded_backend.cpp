/*
 * Joins the back-end supervisor to the key custody. A start looks up the home folder and storage,
 * wraps them in a key provider and hands both to the supervisor, which gets either a key, nothing,
 * or an exception from it. One process-wide host and one storage slot hold the shared state, so
 * the platform's storage has to be set before the back end starts. The restore, clear and reset
 * functions at the end each build a short-lived custody over that same slot and home folder.
 */
#include "lib/services/embedded_backend.hpp"

#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

namespace quarn {

Task<std::optional<std::string>> resolveDesktopDatabaseKey(std::shared_ptr<SecureStorage> storage, std::string home) {
  DatabaseKeyCustody custody(storage, home, []() { return false; });
  std::string failure;
  try {
    // Lost and conflicting keys leave through the two handlers below. They must stay ahead of the
    // catch-all, which would otherwise treat them as an unavailable keyring and might start the
    // back end without a key.
    co_return co_await custody.resolveDatabaseKey();
  } catch (const KeyLostError&) {
    throw;
  } catch (const DatabaseKeyConflictError&) {
    throw;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  // The keyring cannot be used right now.
  if (custody.readLegacyDatabaseKey()) co_return std::nullopt;
  // Reached only when no legacy key was found. The marker then means the database was encrypted
  // with a key this call could not fetch.
  if (custody.markerExists()) {
    consoleLog("Desktop backend: secure storage unavailable on Linux (" + failure +
               ") but this install previously had a secure-storage key — refusing to start without it rather than "
               "orphaning the database.");
    throw KeyUnreadableError("The at-rest database key lives in the Secret Service keyring, which is currently "
                             "unavailable: " +
                             failure +
                             ". Refusing to start the backend with a file-fallback key — the existing message "
                             "database cannot be decrypted without the keyring entry.");
  }
  consoleLog("Desktop backend: secure storage unavailable on Linux (" + failure +
             ") — starting WITHOUT BRELM_DB_KEY so the backend falls back to its own db.key file.");
  co_return std::nullopt;
}

EmbeddedBackendHost::EmbeddedBackendHost(BackendProcess& process, StorageLookup storage, HomeLookup home)
    : process_(process), storage_(std::move(storage)), home_(std::move(home)) {}

Task<void> EmbeddedBackendHost::startEmbeddedBackend() {
  if (!process_.hasBundledBackend()) co_return;
  const BackendHostState state = process_.status().value().state;
  // While the supervisor is running, a second call stops here; after a failed state it passes and
  // starts again.
  if (launched_ && state != BackendHostState::failed && state != BackendHostState::alreadyRunning) {
    consoleLog("Desktop backend already launched this process — ignoring duplicate start request.");
    co_return;
  }
  launched_ = true;
  std::exception_ptr failure;
  try {
    const auto home = home_();
    if (!home) throw std::runtime_error("The application-support folder is unavailable");
    const std::string folder = *home;
    std::shared_ptr<SecureStorage> storage = storage_();
    // The provider captures its own copies of the storage pointer and folder, so it does not
    // depend on this coroutine's frame.
    DatabaseKeyProvider provider = [storage, folder]() { return resolveDesktopDatabaseKey(storage, folder); };
    auto starting = process_.start(std::move(provider), folder);
    co_await std::move(starting);
    // Set only after the start has completed, and not cleared by a later failed start. Until then
    // both exit hooks return without calling stop.
    hooksInstalled_ = true;
    consoleLog("Desktop backend supervised (BRELM_HOME=" + folder + ", BRELM_PLATFORM=desktop, BRELM_HOST=child)");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Without this reset, a retry after a failed start could be ignored as a duplicate.
    launched_ = false;
    std::rethrow_exception(failure);
  }
}

Task<void> EmbeddedBackendHost::onExitRequested() {
  if (!hooksInstalled_) co_return;
  co_await process_.stop();
}

void EmbeddedBackendHost::onDetached() {
  if (!hooksInstalled_) return;
  spawn(process_.stop(), "backend stop on detach");
}

// ---------------------------------------------------------------- process-wide

namespace {
std::shared_ptr<SecureStorage>& storageSlot() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static auto* slot = new std::shared_ptr<SecureStorage>(std::make_shared<UnavailableSecureStorage>());
  return *slot;
}
} // namespace

void setSecureStorage(std::shared_ptr<SecureStorage> storage) {
  // Null is replaced by the unavailable storage, so secureStorage() never returns null.
  storageSlot() = storage ? std::move(storage) : std::make_shared<UnavailableSecureStorage>();
}

std::shared_ptr<SecureStorage> secureStorage() { return storageSlot(); }

EmbeddedBackendHost& embeddedBackendHost() {
  // Storage and home are passed as lookups that run at each start, so storage set after the host
  // was created is still used.
  static auto* host = new EmbeddedBackendHost(
      BackendProcess::instance(), []() { return secureStorage(); }, []() { return paths::appSupportDir(); });
  return *host;
}

Task<void> startEmbeddedBackend() { return embeddedBackendHost().startEmbeddedBackend(); }
Task<void> onExitRequested() { return embeddedBackendHost().onExitRequested(); }
void onDetached() { embeddedBackendHost().onDetached(); }

Task<std::string> brelmHomePath() {
  auto dir = paths::appSupportDir();
  if (!dir) throw std::runtime_error("The application-support folder is unavailable");
  co_return *dir;
}

bool appManagesAtRestKey() { return BackendProcess::instance().hasBundledBackend(); }
bool backendReadsInjectedKey() { return BackendProcess::instance().childReadsInjectedKey(); }

ValueNotifier<std::optional<std::string>>& embeddedBackendFailure() {
  static auto* failure = new ValueNotifier<std::optional<std::string>>(std::nullopt);
  return *failure;
}

Task<void> ensureMeshServiceRunning() { co_return; }
Task<void> excludeSensitiveDirsFromBackup() { co_return; }
Task<void> stopMeshService() { co_return; }

void NetworkPathService::setListener(std::function<void()> listener) { listener_ = std::move(listener); }
void NetworkPathService::dispose() { listener_ = nullptr; }

Task<void> installRestoredDatabaseKey(std::string key, std::string transactionId) {
  const std::string home = co_await brelmHomePath();
  // The custody lives in this coroutine's frame, so its task must be awaited here; returning the
  // task directly would destroy the custody first.
  DatabaseKeyCustody custody(secureStorage(), home, &backendReadsInjectedKey);
  co_await custody.installRestoredDatabaseKey(std::move(key), std::move(transactionId));
}

Task<std::optional<Json>> reconcileRestoredDatabaseKey(RestoreRequestFn send) {
  const std::string home = co_await brelmHomePath();
  DatabaseKeyCustody custody(secureStorage(), home, &backendReadsInjectedKey);
  co_return co_await custody.reconcileRestoredDatabaseKey(std::move(send));
}

Task<std::optional<std::string>> clearDatabaseKey() {
  // A failed home lookup is swallowed because callers expect a sentence, not an exception. The
  // custody is still asked to clear the key.
  std::optional<std::string> home;
  try {
    home = co_await brelmHomePath();
  } catch (...) {
  }
  DatabaseKeyCustody custody(secureStorage(), home.value_or(""), &backendReadsInjectedKey);
  co_return co_await custody.clearDatabaseKey();
}

Task<void> resetUnreadableLocalData() {
  // Unlike clearDatabaseKey, a missing home folder throws here, before anything is deleted.
  const std::string home = co_await brelmHomePath();
  DatabaseKeyCustody custody(secureStorage(), home, &backendReadsInjectedKey);
  co_await custody.resetUnreadableLocalData();
}

} // namespace quarn
