#pragma once
// Secure key storage (the desktop keyring): asynchronous read, write and
// delete of text values by name. The key custody is written against this
// interface so that the platform's keyring and the in-memory store used by
// tests are interchangeable.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "lib/utils/async.hpp"

namespace quarn {

// A failure of the store itself (locked keyring, no Secret Service). The
// message is a sentence about the failure; it never contains a stored value.
class SecureStorageError : public std::runtime_error {
public:
  explicit SecureStorageError(const std::string& message) : std::runtime_error(message) {}
};

class SecureStorage {
public:
  virtual ~SecureStorage() = default;
  // The value stored under key, or nothing when there is none.
  virtual Task<std::optional<std::string>> read(std::string key) = 0;
  virtual Task<void> write(std::string key, std::string value) = 0;
  // Deleting a missing entry succeeds.
  virtual Task<void> remove(std::string key) = 0;
};

// The store used before a platform keyring is installed: every operation
// fails, which the key custody treats as an unavailable keyring.
class UnavailableSecureStorage final : public SecureStorage {
public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;
};

// An in-memory store with switchable faults, for tests.
class MemorySecureStorage final : public SecureStorage {
public:
  Task<std::optional<std::string>> read(std::string key) override;
  Task<void> write(std::string key, std::string value) override;
  Task<void> remove(std::string key) override;

  // Direct access, without faults or counting.
  std::map<std::string, std::string> values;

  // Keys whose operation fails with SecureStorageError(failMessage).
  std::set<std::string> failReads, failWrites, failRemoves;
  // Keys whose write reports success but keeps nothing new.
  std::set<std::string> dropWrites;
  // Keys whose delete reports success but keeps the value.
  std::set<std::string> ignoreRemoves;
  // Every operation fails (a locked keyring).
  bool locked = false;
  std::string failMessage = "The keyring is locked";

  int readCount = 0, writeCount = 0, removeCount = 0;
};

} // namespace quarn
