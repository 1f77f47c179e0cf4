/*
 * Implements two stores behind one interface: one refuses every operation, the other keeps values
 * in a map and applies its fault settings before touching them.
 */
#include "lib/services/secure_storage.hpp"

namespace quarn {

namespace {
const char* const kUnavailable = "No secure storage is available";
}

Task<std::optional<std::string>> UnavailableSecureStorage::read(std::string) {
  throw SecureStorageError(kUnavailable);
  // Never reached, but its presence makes the function a coroutine, so the exception goes to the
  // task instead of leaving the call directly.
  co_return std::nullopt;
}

Task<void> UnavailableSecureStorage::write(std::string, std::string) {
  throw SecureStorageError(kUnavailable);
  co_return;
}

Task<void> UnavailableSecureStorage::remove(std::string) {
  throw SecureStorageError(kUnavailable);
  co_return;
}

Task<std::optional<std::string>> MemorySecureStorage::read(std::string key) {
  // Counted before the fault check, so failed attempts count too.
  ++readCount;
  if (locked || failReads.count(key)) throw SecureStorageError(failMessage);
  auto it = values.find(key);
  if (it == values.end()) co_return std::nullopt;
  co_return it->second;
}

Task<void> MemorySecureStorage::write(std::string key, std::string value) {
  ++writeCount;
  if (locked || failWrites.count(key)) throw SecureStorageError(failMessage);
  // Checked after failWrites, so a key in both sets fails; a dropped write leaves any earlier
  // value in place.
  if (dropWrites.count(key)) co_return;
  values[key] = std::move(value);
}

Task<void> MemorySecureStorage::remove(std::string key) {
  ++removeCount;
  if (locked || failRemoves.count(key)) throw SecureStorageError(failMessage);
  if (ignoreRemoves.count(key)) co_return;
  values.erase(key);
}

} // namespace quarn
