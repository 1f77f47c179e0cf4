#pragma once
// Custody of the at-rest database key: the 32-byte key the back end encrypts
// its message database with, kept in secure storage and handed to the child
// in its environment. Every decision refuses rather than guesses: a key that
// existing data needs is never replaced by a new one.
//
// The key is a secret. It appears in no log line, console line or error
// text; errors carry fixed sentences.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/services/secure_storage.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// The key that existing data needs is gone; only a reset goes on from here.
class KeyLostError : public std::runtime_error {
public:
  explicit KeyLostError(const std::string& message) : std::runtime_error(message) {}
  // "KeyLostError: " and the message.
  std::string toString() const { return std::string("KeyLostError: ") + what(); }
};

// The key cannot be read or kept right now; retrying may help.
class KeyUnreadableError : public std::runtime_error {
public:
  explicit KeyUnreadableError(const std::string& message) : std::runtime_error(message) {}
  std::string toString() const { return std::string("KeyUnreadableError: ") + what(); }
};

// The stored keys are invalid or disagree.
class DatabaseKeyConflictError : public KeyUnreadableError {
public:
  explicit DatabaseKeyConflictError(const std::string& message) : KeyUnreadableError(message) {}
};

// The back end gave no usable restore status.
class RestoreStatusUnavailable : public std::runtime_error {
public:
  RestoreStatusUnavailable() : std::runtime_error("RestoreStatusUnavailable") {}
};

// A restore-key step that cannot go on in the current state of the slots.
class KeyStateError : public std::runtime_error {
public:
  explicit KeyStateError(const std::string& message) : std::runtime_error(message) {}
};

namespace dbkey {
inline constexpr const char* kActiveSlot = "brelm_db_key";
inline constexpr const char* kPreviousSlot = "brelm_db_key_previous";
inline constexpr const char* kPendingSlot = "brelm_db_key_pending";
inline constexpr const char* kTransactionSlot = "brelm_db_key_transaction";
inline constexpr const char* kMarkerName = ".brelm_db_key_installed";
inline constexpr const char* kMarkerText = "at-rest key installed in the keychain as brelm_db_key\n";
inline constexpr const char* kLegacyKeyName = "db.key";
inline constexpr const char* kReceiptName = "restore-status.json";
inline constexpr const char* kTransactionFile = "restore-pending/transaction.json";
} // namespace dbkey

// Standard Base64 (with padding) that decodes to exactly 32 bytes.
bool isValidDatabaseKey(std::string_view key);
// SHA-256 of the decoded key as 64 lower-case hexadecimal digits. The key
// must be valid.
std::string databaseKeyDigest(std::string_view key);
// 32 bytes from the system's secure random source, Base64-encoded.
std::string mintDatabaseKey();

// Sends a request to the back end and yields its reply map.
using RestoreRequestFn = std::function<Task<Json>(std::string action, Json payload)>;

class DatabaseKeyCustody {
public:
  // home: the back end's home folder. readsInjectedKey: whether the running
  // back end was started with the key in its environment.
  DatabaseKeyCustody(std::shared_ptr<SecureStorage> storage, std::string home,
                     std::function<bool()> backendReadsInjectedKey);

  const std::string& home() const { return home_; }

  // The key the back end must start with; fails with KeyLostError,
  // KeyUnreadableError or DatabaseKeyConflictError.
  Task<std::string> resolveDatabaseKey();

  // Stages a restored key under its transaction.
  Task<void> installRestoredDatabaseKey(std::string key, std::string transactionId);

  // Settles the key with the back end after an identity restore: the back
  // end's restore map, or nothing when no restore exists.
  Task<std::optional<Json>> reconcileRestoredDatabaseKey(RestoreRequestFn send);

  // Removes the key, its restore slots and the marker for a profile
  // deletion. Nothing on success, else the sentence to show. Never throws.
  Task<std::optional<std::string>> clearDatabaseKey();

  // Deletes the local database and every key state, then mints a fresh key.
  Task<void> resetUnreadableLocalData();

  // The back end's own key file as a key, or nothing when there is none.
  std::optional<std::string> readLegacyDatabaseKey() const;
  bool markerExists() const;

private:
  Task<void> writeVerifiedKey(std::string slot, std::string value);
  void writeMarker() const;
  bool keyMatchesRestoreReceipt(const std::string& key) const;
  Task<std::string> resolveDisagreeingKeys(bool markerPresent, std::string stored, std::string legacy);
  Task<void> clearRestoreKeySlots();
  Task<bool> restoreKeySlotsAreSpent(std::string transactionId);
  Task<bool> appHoldsAnAtRestKey();
  bool fileExists(const std::string& relative) const;

  std::shared_ptr<SecureStorage> storage_;
  std::string home_;
  std::function<bool()> readsInjectedKey_;
};

} // namespace quarn
