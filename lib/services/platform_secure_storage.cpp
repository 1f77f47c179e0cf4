/*
 * Serves the key custody by forwarding each read, write and removal to the registered storage
 * plug-in. Its callers deal with one error type: a missing plug-in and a failed platform call both
 * come out as SecureStorageError, the latter with the message kept and the code word dropped.
 */
#include "lib/services/platform_secure_storage.hpp"

#include "lib/services/platform.hpp"

namespace quarn {
namespace {
std::shared_ptr<engine::SecureStorage> plugin() {
  auto storage = platform::find<engine::SecureStorage>();
  if (!storage) throw SecureStorageError("Secure storage is not available on this system.");
  return storage;
}
} // namespace

// Platform failures carry the plug-in's sentence (never a stored value); the
// custody only needs that sentence.
Task<std::optional<std::string>> PlatformSecureStorage::read(std::string key) {
  // The await has to stay inside the try, because a failure that arrives with the plug-in's answer
  // is thrown there.
  try {
    auto task = platform::secureRead(plugin(), std::move(key));
    co_return co_await std::move(task);
  } catch (const platform::PlatformException& e) {
    throw SecureStorageError(e.what());
  }
}

Task<void> PlatformSecureStorage::write(std::string key, std::string value) {
  try {
    auto task = platform::secureWrite(plugin(), std::move(key), std::move(value));
    co_await std::move(task);
  } catch (const platform::PlatformException& e) {
    throw SecureStorageError(e.what());
  }
}

Task<void> PlatformSecureStorage::remove(std::string key) {
  try {
    auto task = platform::secureDelete(plugin(), std::move(key));
    co_await std::move(task);
  } catch (const platform::PlatformException& e) {
    throw SecureStorageError(e.what());
  }
}

} // namespace quarn
