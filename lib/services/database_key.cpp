/*
 * Decides which key unlocks the local database and keeps it from being lost or silently replaced.
 * Keys are Base64 text of 32 bytes in secure storage: one active slot, plus previous, pending and
 * transaction slots that carry a restore. A marker file in home records that a key was installed,
 * which tells a lost key from a first start. resolveDatabaseKey picks, adopts or mints the active
 * key; reconcileRestoredDatabaseKey moves a restored key through the slots as the back end reports
 * progress. Key writes are read back, and the marker is written only after the key is known to be
 * held.
 */
#include "lib/services/database_key.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <glib.h>

#include "lib/utils/base64.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

namespace {

constexpr std::size_t kKeyBytes = 32;

const char* const kConflictSentence = "The saved database keys are invalid or disagree. Refusing to replace either key.";
const char* const kNotRetainedSentence = "Secure storage did not retain the database key. Saved files have been retained.";
const char* const kSlotsNotRemovedSentence =
    "The retained restore keys could not be removed. Retry before handing this device on.";
const char* const kKeyNotRemovedSentence =
    "The at-rest key could not be removed OR overwritten in the keychain. A previous owner's key may still be able "
    "to unlock data created after this reset. Delete and reinstall Quarn before handing this device on.";

// Strict standard Base64 with padding; nothing when the text is not that.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view s) {
  // A 32-byte key is 44 characters with one '=': the other 43 carry 258 bits, giving 32 bytes with
  // two bits left over.
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (s.back() == '=') ++pad;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++pad;
  std::vector<unsigned char> out;
  out.reserve(s.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < s.size() - pad; ++i) {
    const int v = base64Value(s[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string encodeBase64(const unsigned char* data, std::size_t size) {
  gchar* text = g_base64_encode(data, size);
  std::string out = text;
  // Overwritten before it is freed, so the key text does not linger in the heap block.
  // explicit_bzero is used because a plain memset before a free may be optimised away.
  explicit_bzero(text, out.size());
  g_free(text);
  return out;
}

void fillRandom(unsigned char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, hence the loop.
    // With flags 0 it waits until the kernel's pool is initialised.
    const ssize_t n = getrandom(buf + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No secure random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = g_ascii_tolower(c);
  return s;
}

bool hasText(const std::optional<std::string>& v) { return v.has_value() && !v->empty(); }

// The text under key, or nothing when it is absent or not text.
std::optional<std::string> textOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isTrueAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string readSmallFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string(std::strerror(errno)));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Tested after each append, so the text can pass the limit by at most one 4096-byte buffer
    // before the read is given up; a file of exactly limit bytes is accepted.
    if (out.size() > limit) {
      ::close(fd);
      throw std::runtime_error("the file is too large");
    }
  }
  ::close(fd);
  return out;
}

// Removes one entry of the folder dirFd without ever following a symbolic
// link: a link is removed itself, a folder with everything in it.
void removeEntryNoFollow(int dirFd, const std::string& name, const std::string& shownPath) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed, so a wipe that stopped halfway can be run
    // again.
    if (errno == ENOENT) return;
    throw std::runtime_error("Could not inspect " + shownPath + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW covers the gap since fstatat: if the folder has been swapped for a symbolic link
    // meanwhile, the open fails and the link's target is not emptied.
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) throw std::runtime_error("Could not open " + shownPath + ": " + std::strerror(errno));
    DIR* dir = ::fdopendir(sub);
    if (!dir) {
      const int err = errno;
      ::close(sub);
      throw std::runtime_error("Could not list " + shownPath + ": " + std::strerror(err));
    }
    // Names are collected before anything is deleted, so the listing does not walk a folder that
    // is changing under it.
    std::vector<std::string> children;
    while (struct dirent* e = ::readdir(dir)) {
      const std::string child = e->d_name;
      if (child != "." && child != "..") children.push_back(child);
    }
    try {
      // Children are removed relative to the open folder, not by path; shownPath only serves the
      // error messages. Each level of nesting keeps one descriptor open until its children are
      // gone.
      for (const auto& child : children) removeEntryNoFollow(::dirfd(dir), child, shownPath + "/" + child);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      throw std::runtime_error("Could not delete " + shownPath + ": " + std::strerror(errno));
    }
    return;
  }
  if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    throw std::runtime_error("Could not delete " + shownPath + ": " + std::strerror(errno));
  }
}

// Deletes the database, its key file, the media, the restore leftovers and the key marker, all
// relative to one open descriptor of home. The first failure ends the wipe with an exception;
// entries already deleted stay deleted.
void wipeLocalData(const std::string& home) {
  const int dirFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) throw std::runtime_error("Could not open " + home + ": " + std::strerror(errno));
  try {
    for (const char* name : {"db.key", "restore-status.json", "messages.db", "messages.db-wal", "messages.db-shm",
                             "messages.db-journal", ".brelm_db_key_installed"}) {
      removeEntryNoFollow(dirFd, name, home + "/" + name);
    }
    for (const char* name : {"media", "restore-pending"}) removeEntryNoFollow(dirFd, name, home + "/" + name);

    // fdopendir takes over the descriptor and closedir closes it. Listing through a duplicate
    // keeps dirFd open for the removals that follow.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
      if (listFd >= 0) ::close(listFd);
      throw std::runtime_error("Could not list " + home + ": " + std::strerror(errno));
    }
    std::vector<std::string> leftovers;
    while (struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(".restore-preparing-", 0) == 0) leftovers.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : leftovers) removeEntryNoFollow(dirFd, name, home + "/" + name);
  } catch (...) {
    ::close(dirFd);
    throw;
  }
  ::close(dirFd);
}

} // namespace

// ---------------------------------------------------------------- key values

bool isValidDatabaseKey(std::string_view key) {
  auto bytes = decodeBase64(key);
  const bool ok = bytes && bytes->size() == kKeyBytes;
  // The decoded bytes are key material too, so the temporary copy is cleared whether or not its
  // length was right.
  if (bytes) explicit_bzero(bytes->data(), bytes->size());
  return ok;
}

std::string databaseKeyDigest(std::string_view key) {
  auto bytes = decodeBase64(key);
  if (!bytes || bytes->size() != kKeyBytes) throw std::invalid_argument("not a database key");
  // Hashes the 32 raw bytes, not their Base64 text. GLib returns lower-case hexadecimal, which is
  // why callers pass a foreign digest through lowerAscii before comparing.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes->data(), bytes->size());
  explicit_bzero(bytes->data(), bytes->size());
  std::string out = hex;
  g_free(hex);
  return out;
}

std::string mintDatabaseKey() {
  std::array<unsigned char, kKeyBytes> raw{};
  fillRandom(raw.data(), raw.size());
  std::string key = encodeBase64(raw.data(), raw.size());
  explicit_bzero(raw.data(), raw.size());
  return key;
}

// ---------------------------------------------------------------- custody

DatabaseKeyCustody::DatabaseKeyCustody(std::shared_ptr<SecureStorage> storage, std::string home,
                                       std::function<bool()> backendReadsInjectedKey)
    : storage_(std::move(storage)), home_(std::move(home)), readsInjectedKey_(std::move(backendReadsInjectedKey)) {}

// g_file_test follows symbolic links, so a link whose target is missing counts as absent.
bool DatabaseKeyCustody::fileExists(const std::string& relative) const {
  return g_file_test((home_ + "/" + relative).c_str(), G_FILE_TEST_EXISTS);
}

bool DatabaseKeyCustody::markerExists() const { return fileExists(dbkey::kMarkerName); }

// Call this only once the key is held in the active slot. With the marker present and no key,
// resolveDatabaseKey reports a lost key, so a marker written too early would block the next start.
// The consistent mode means an interrupted write leaves either no change or the whole file.
void DatabaseKeyCustody::writeMarker() const {
  const std::string path = home_ + "/" + dbkey::kMarkerName;
  GError* error = nullptr;
  g_file_set_contents_full(path.c_str(), dbkey::kMarkerText, -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  throwIfError(error);
}

// Writes a slot and reads it back. The arguments are taken by value so that they live in the
// coroutine across its suspensions.
Task<void> DatabaseKeyCustody::writeVerifiedKey(std::string slot, std::string value) {
  co_await storage_->write(slot, value);
  auto back = co_await storage_->read(slot);
  // An absent slot compares unequal as well, so a write that was silently dropped is caught here.
  if (back != value) throw KeyUnreadableError(kNotRetainedSentence);
}

// Returns the key in the back end's own file as Base64, or nothing only if the file does not
// exist. Every other failure throws, since taking an unreadable key for an absent one could lead
// to a new key being minted beside an existing database.
std::optional<std::string> DatabaseKeyCustody::readLegacyDatabaseKey() const {
  const std::string path = home_ + "/" + dbkey::kLegacyKeyName;
  const std::string cannotRead = "The existing database key file cannot be read: ";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw KeyUnreadableError(cannotRead + std::strerror(errno));
  }
  // Checked before opening: opening a FIFO for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) throw DatabaseKeyConflictError("The saved database key is not a regular file.");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw KeyUnreadableError(cannotRead + std::strerror(errno));
  // One byte longer than a key, so an overlong file shows up as 33 bytes read and is refused
  // instead of being cut to 32.
  std::array<unsigned char, kKeyBytes + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      explicit_bzero(buf.data(), buf.size());
      throw KeyUnreadableError(cannotRead + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kKeyBytes) {
    explicit_bzero(buf.data(), buf.size());
    throw KeyUnreadableError(cannotRead + "Expected a 32-byte database key");
  }
  std::string key = encodeBase64(buf.data(), kKeyBytes);
  explicit_bzero(buf.data(), buf.size());
  return key;
}

// True only when the restore receipt names the digest of this key, which proves that a restore
// installed it. A missing, unreadable or malformed receipt gives false, and resolveDisagreeingKeys
// then refuses to choose.
bool DatabaseKeyCustody::keyMatchesRestoreReceipt(const std::string& key) const {
  const std::string path = home_ + "/" + dbkey::kReceiptName;
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return false;
  try {
    const std::string text = readSmallFile(path, 1 << 20);
    auto doc = json::parse(text);
    if (!doc) throw std::runtime_error("not valid JSON");
    if (!doc->is_object()) return false;
    auto value = doc->find("value");
    if (value == doc->end() || !value->is_object()) return false;
    auto digest = textOf(*value, "db_key_sha256");
    if (!hasText(digest)) return false;
    return lowerAscii(*digest) == databaseKeyDigest(key);
  } catch (const std::exception& e) {
    consoleLog(std::string("Embedded backend: restore receipt unreadable (") + e.what() +
               ") — treating the disagreeing keys as unresolved.");
    return false;
  }
}

// Tries the sources in a fixed order: the active slot, an open restore's previous key, the back
// end's key file, and a new key only when none of these nor the marker exists. Where the evidence
// is unclear it throws, because a wrong key would leave existing history unreadable.
Task<std::string> DatabaseKeyCustody::resolveDatabaseKey() {
  const bool markerPresent = markerExists();
  std::optional<std::string> stored;
  std::optional<std::string> readError;
  try {
    stored = co_await storage_->read(dbkey::kActiveSlot);
  } catch (...) {
    // A failed read is kept apart from an empty slot: only the empty slot may go on towards
    // adoption or minting.
    readError = describeError(std::current_exception());
  }
  if (readError) {
    consoleLog("Embedded backend: at-rest key read FAILED — not starting.");
    throw KeyUnreadableError("Could not read the at-rest database key from the keychain: " + *readError +
                             ". Refusing to start the backend with a new key — that would orphan any existing message "
                             "database.");
  }
  // Read even if the active slot holds a key, so a damaged key file stops the start too and a
  // disagreement between the two is noticed.
  const std::optional<std::string> legacy = readLegacyDatabaseKey();

  if (hasText(stored)) {
    if (!isValidDatabaseKey(*stored)) throw DatabaseKeyConflictError(kConflictSentence);
    if (legacy && *legacy != *stored) co_return co_await resolveDisagreeingKeys(markerPresent, *stored, *legacy);
    // A key without a marker is an install whose earlier marker write did not finish, or whose
    // marker was removed; it is restored here so that a later loss is recognised.
    if (!markerPresent) writeMarker();
    co_return *stored;
  }

  // No active key, but a restore may be under way. This comes before the legacy file and minting,
  // either of which would put another key in place in the middle of a restore.
  const auto transaction = co_await storage_->read(dbkey::kTransactionSlot);
  if (hasText(transaction)) {
    if (!fileExists(dbkey::kTransactionFile)) {
      throw KeyLostError("The active database key is missing after restore completion. The previous key cannot "
                         "open the current history.");
    }
    const auto previous = co_await storage_->read(dbkey::kPreviousSlot);
    // Returned without being copied into the active slot; the restore itself decides which key
    // ends up there.
    if (previous && isValidDatabaseKey(*previous)) co_return *previous;
    throw KeyUnreadableError("The restore key transition needs recovery. Saved files have been retained.");
  }

  if (legacy) {
    // The back end made its own key file before the client held one: adopt it.
    co_await writeVerifiedKey(dbkey::kActiveSlot, *legacy);
    writeMarker();
    co_return *legacy;
  }

  if (markerPresent) {
    consoleLog("Embedded backend: at-rest key MISSING from the keychain on an install that had one — not starting. "
               "The database cannot be decrypted; this needs a user-facing reset, not a new key.");
    throw KeyLostError("The at-rest database key is missing from the keychain, but this install previously had one "
                       "(.brelm_db_key_installed present). Refusing to mint a replacement — the existing database "
                       "cannot be decrypted without the original key.");
  }

  // Reached only with no key in the active slot, no recorded transaction, no key file and no
  // marker: a first start. The key is handed out only after it reads back unchanged, so no
  // database is created under a key that would be gone at the next start.
  const std::string minted = mintDatabaseKey();
  co_await storage_->write(dbkey::kActiveSlot, minted);
  const auto back = co_await storage_->read(dbkey::kActiveSlot);
  if (back != minted) {
    throw KeyUnreadableError("The at-rest database key did not survive a keychain write/read round-trip. Refusing "
                             "to start with an unpersisted key.");
  }
  writeMarker();
  consoleLog("Embedded backend: minted a new at-rest database key.");
  co_return minted;
}

// Settles the case where the active slot and the key file hold different keys. An open restore
// keeps the stored key, a matching receipt adopts the file's key, and anything else throws with
// both keys unchanged.
Task<std::string> DatabaseKeyCustody::resolveDisagreeingKeys(bool markerPresent, std::string stored,
                                                             std::string legacy) {
  (void)markerPresent; // the marker is rewritten either way once the keys are settled
  if (fileExists(dbkey::kTransactionFile)) {
    consoleLog("Embedded backend: db.key and the keychain disagree while a restore transaction is still open — "
               "starting on the keychain key so the backend can resume it. Neither key is changed.");
    co_return stored;
  }
  if (!keyMatchesRestoreReceipt(legacy)) throw DatabaseKeyConflictError(kConflictSentence);
  const auto previous = co_await storage_->read(dbkey::kPreviousSlot);
  const auto transaction = co_await storage_->read(dbkey::kTransactionSlot);
  // The previous slot already holds another key for a recorded transaction; going on would
  // overwrite it. If it equals stored, an earlier run stopped after the first write below, and
  // repeating it is harmless.
  if (hasText(previous) && *previous != stored && hasText(transaction)) {
    throw DatabaseKeyConflictError(kConflictSentence);
  }
  consoleLog("Embedded backend: adopting the at-rest key a completed restore installed in db.key; the superseded "
             "keychain key is retained in brelm_db_key_previous.");
  // The old key is retained before the active slot changes. If the second write fails, the old key
  // is still in the previous slot and the next start can repeat both steps.
  co_await writeVerifiedKey(dbkey::kPreviousSlot, stored);
  co_await writeVerifiedKey(dbkey::kActiveSlot, legacy);
  writeMarker();
  co_return legacy;
}

// Records a restored key as pending and retains the current one as previous; the active slot is
// not touched. Calling it again with the same transaction is allowed, a different one is refused
// until the first is resolved.
Task<void> DatabaseKeyCustody::installRestoredDatabaseKey(std::string key, std::string transactionId) {
  if (!isValidDatabaseKey(key) || transactionId.empty()) {
    throw KeyStateError("The restore did not supply a valid key and transaction");
  }
  std::optional<std::string> active;
  try {
    active = co_await storage_->read(dbkey::kActiveSlot);
  } catch (...) {
    active.reset(); // unreadable counts as missing: it cannot be retained
  }
  const auto recorded = co_await storage_->read(dbkey::kTransactionSlot);
  if (hasText(recorded) && *recorded != transactionId) {
    throw KeyStateError("Resolve the previous restore before accepting another key");
  }
  // Only the first call retains the active key. On a repeat the active slot may already hold the
  // restored key, and copying it would destroy the only retained copy of the old one.
  if (!hasText(recorded)) {
    if (!active || !isValidDatabaseKey(*active)) {
      throw KeyUnreadableError("The current database key could not be retained.");
    }
    co_await writeVerifiedKey(dbkey::kPreviousSlot, *active);
  }
  co_await writeVerifiedKey(dbkey::kPendingSlot, key);
  // Written last: once the transaction is recorded, previous and pending are known to be in place.
  // If a step before it fails, the next call starts over and retains the active key again.
  co_await writeVerifiedKey(dbkey::kTransactionSlot, transactionId);
}

Task<void> DatabaseKeyCustody::clearRestoreKeySlots() {
  // A named array, not a braced list: g++ 12 loses a braced list's backing
  // array across co_await.
  static const std::array<const char*, 3> kRestoreSlots = {dbkey::kPreviousSlot, dbkey::kPendingSlot,
                                                           dbkey::kTransactionSlot};
  // The transaction slot goes last, so a clearing that stops early leaves the id by which a later
  // reconcile recognises these slots. Each removal is confirmed by reading again.
  for (const char* slot : kRestoreSlots) {
    const auto value = co_await storage_->read(slot);
    if (!value) continue;
    co_await storage_->remove(slot);
    const auto again = co_await storage_->read(slot);
    if (again) throw KeyStateError("A retained restore key could not be removed");
  }
}

Task<bool> DatabaseKeyCustody::restoreKeySlotsAreSpent(std::string transactionId) {
  try {
    const auto transaction = co_await storage_->read(dbkey::kTransactionSlot);
    const auto pending = co_await storage_->read(dbkey::kPendingSlot);
    const auto active = co_await storage_->read(dbkey::kActiveSlot);
    // The slots belong to this restore and its key is already active, so nothing in them is still
    // needed. hasText is required because two absent values would compare equal.
    co_return transaction == transactionId && hasText(pending) && active == pending;
  } catch (const std::exception& e) {
    consoleLog(std::string("Embedded backend: could not read the retained restore key slots while reconciling (") +
               e.what() + ").");
  }
  co_return false;
}

// A failed read counts as holding no key; the caller then leaves the keys alone.
Task<bool> DatabaseKeyCustody::appHoldsAnAtRestKey() {
  try {
    const auto active = co_await storage_->read(dbkey::kActiveSlot);
    co_return hasText(active);
  } catch (const std::exception& e) {
    consoleLog(std::string("Embedded backend: could not read the at-rest key while reconciling a restore (") +
               e.what() + ").");
  }
  co_return false;
}

// Asks the back end how a restore stands and brings the slots in line with it. Returns the restore
// record, or nothing when there is none; a reply that cannot be understood throws before any slot
// is changed. It may run repeatedly for one transaction, since each step tolerates having been
// done before.
Task<std::optional<Json>> DatabaseKeyCustody::reconcileRestoredDatabaseKey(RestoreRequestFn send) {
  Json reply;
  bool sent = true;
  try {
    reply = co_await send("get_restore_status", Json::object());
  } catch (...) {
    sent = false;
  }
  if (!sent) throw RestoreStatusUnavailable();
  // The event test comes first: textOf yields nothing for a reply that is not an object, so
  // contains is not reached for one.
  if (textOf(reply, "event") != "restore_status" || !reply.contains("restore")) throw RestoreStatusUnavailable();
  const Json restore = reply["restore"];
  if (restore.is_null()) co_return std::nullopt;
  if (!restore.is_object()) throw RestoreStatusUnavailable();

  const auto state = textOf(restore, "state");
  const bool noTransaction = !restore.contains("transaction_id") || restore["transaction_id"].is_null();
  // A restore that failed before it got a transaction id is a valid answer; any other record
  // without an id is refused below.
  if (noTransaction && state == "failed") co_return restore;
  const auto transactionId = textOf(restore, "transaction_id");
  static const std::array<const char*, 6> kStates = {"staged", "applied", "applying", "cancelled", "failed", "rolling_back"};
  const bool knownState = state && std::find(kStates.begin(), kStates.end(), *state) != kStates.end();
  if (!hasText(transactionId) || !knownState) throw RestoreStatusUnavailable();
  const std::string txn = *transactionId;

  if (*state == "cancelled") {
    if (!readsInjectedKey_()) co_return restore;
    const auto recorded = co_await storage_->read(dbkey::kTransactionSlot);
    // Cleared only if the slots were written for this transaction, so another restore's retained
    // keys survive.
    if (recorded == txn) co_await clearRestoreKeySlots();
    co_return restore;
  }
  // The slots stay as they are in these states, so a retained previous key remains available.
  if (*state == "applying" || *state == "failed" || *state == "rolling_back") co_return restore;

  // "staged" or "applied".
  const bool applied = *state == "applied";
  const auto digest = textOf(restore, "db_key_sha256");
  const auto master = textOf(restore, "master_key_b64");
  const bool acknowledged = isTrueAt(restore, "acknowledged");
  bool manages = isTrueAt(restore, "key_managed_by_app");
  // When the record does not say that the app manages the key but does carry one, holding an
  // active key decides it.
  if (!manages && master) manages = co_await appHoldsAnAtRestKey();

  if (manages) {
    if (!readsInjectedKey_()) co_return restore;
    if (!master) {
      // An acknowledged restore may come without its key, because the key was stored before the
      // acknowledgement was sent. Without that acknowledgement a missing key cannot be made up
      // for.
      if (!acknowledged) throw KeyStateError("The applied restore key is unavailable");
    } else {
      if (!isValidDatabaseKey(*master)) throw KeyStateError("Invalid restored key");
      // The digest is hexadecimal; its letter case carries no meaning.
      if (!digest || lowerAscii(*digest) != databaseKeyDigest(*master)) {
        throw KeyStateError("Restored key does not match the transaction");
      }
      co_await installRestoredDatabaseKey(*master, txn);
      // A staged restore has not replaced the database yet, so its key waits in the pending slot
      // and the active key stays in use.
      if (!applied) co_return restore;
      // The key is active and verified before the acknowledgement goes out. Acknowledging first
      // could leave the app without the key if this write then failed.
      co_await writeVerifiedKey(dbkey::kActiveSlot, *master);
      writeMarker();
    }
  }

  if (applied && !acknowledged) {
    Json payload = Json::object();
    payload["transaction_id"] = txn;
    payload["db_key_sha256"] = digest ? Json(*digest) : Json(nullptr);
    const Json ack = co_await send("acknowledge_identity_restore", payload);
    bool confirmed = false;
    if (textOf(ack, "event") == "restore_status" && ack.contains("restore") && ack["restore"].is_object()) {
      const Json& r = ack["restore"];
      // The reply must name this transaction and say that it is acknowledged; otherwise the slots
      // are not cleared and the next reconcile can try again.
      confirmed = textOf(r, "transaction_id") == txn && isTrueAt(r, "acknowledged");
    }
    if (!confirmed) throw KeyStateError("Restore acknowledgement was not confirmed. The previous key is retained.");
  }

  if (!applied) co_return restore;

  bool spent = false;
  if (manages) {
    // The active slot was written above, or the restore was acknowledged earlier, so a matching
    // transaction id is enough. This also finishes a clearing that was interrupted after the
    // acknowledgement.
    spent = (co_await storage_->read(dbkey::kTransactionSlot)) == txn;
  } else {
    // Here no key was installed in this run, so the slots are cleared only if they show by
    // themselves that the restored key is already active.
    spent = co_await restoreKeySlotsAreSpent(txn);
  }
  if (spent) co_await clearRestoreKeySlots();
  co_return restore;
}

// Returns nothing when no failure is to be reported, otherwise a sentence saying what could not be
// removed. The restore slots are cleared before the active key, and if that fails the active key
// is left untouched.
Task<std::optional<std::string>> DatabaseKeyCustody::clearDatabaseKey() {
  if (!readsInjectedKey_()) {
    // The back end runs on its own key file, but an older key may still sit
    // in the keyring: when the keyring answers, clear it too, so a profile
    // deletion never reports success while that key stays behind.
    bool reachable = false;
    try {
      (void)co_await storage_->read(dbkey::kActiveSlot);
      reachable = true;
    } catch (...) {
    }
    if (!reachable) co_return std::nullopt;
  }

  bool slotsCleared = true;
  try {
    co_await clearRestoreKeySlots();
  } catch (...) {
    slotsCleared = false;
  }
  if (!slotsCleared) co_return std::string(kSlotsNotRemovedSentence);

  // The error is kept as text because co_await is not allowed inside a catch handler, and the
  // fallback below has to await storage.
  std::optional<std::string> deleteError;
  try {
    co_await storage_->remove(dbkey::kActiveSlot);
  } catch (...) {
    deleteError = describeError(std::current_exception());
  }
  if (!deleteError) {
    const std::string marker = home_ + "/" + dbkey::kMarkerName;
    // The marker goes with the key: left behind, it would make the next resolveDatabaseKey report
    // a lost key instead of minting a new one.
    if (!home_.empty() && ::unlink(marker.c_str()) != 0 && errno != ENOENT) {
      consoleLog(std::string("Embedded backend: at-rest key marker cleanup failed (non-fatal, boot wipe also "
                             "targets it): ") +
                 std::strerror(errno));
    }
    co_return std::nullopt;
  }

  consoleLog("Embedded backend: at-rest key delete FAILED: " + *deleteError +
             " — rotating a fresh random value over it instead.");
  std::optional<std::string> rotationError;
  bool verified = false;
  try {
    // Overwriting is the second way to get rid of the old key when the slot cannot be deleted. The
    // marker stays, since the slot then still holds a valid key.
    const std::string fresh = mintDatabaseKey();
    co_await storage_->write(dbkey::kActiveSlot, fresh);
    // Only a read that returns the fresh value proves that the old key was replaced; a write that
    // merely reported success is not enough.
    verified = (co_await storage_->read(dbkey::kActiveSlot)) == fresh;
  } catch (...) {
    rotationError = describeError(std::current_exception());
  }
  if (verified) {
    consoleLog("Embedded backend: at-rest key rotated over a failed delete — the previous key can no longer seal any "
               "database.");
    co_return std::nullopt;
  }
  if (rotationError) {
    consoleLog("Embedded backend: at-rest key rotation FAILED: " + *rotationError);
  } else {
    consoleLog("Embedded backend: rotation overwrite did not verify.");
  }
  co_return std::string(kKeyNotRemovedSentence);
}

// Starts over with an empty install and a new key. Files go first, so a failed wipe leaves the
// keys in place. The key file, the marker and the transaction slot must all be gone before
// resolveDatabaseKey runs, as each would make it adopt an old key or refuse to mint one.
Task<void> DatabaseKeyCustody::resetUnreadableLocalData() {
  const std::string home = home_;
  // The worker gets its own copy of the path and does not touch this object.
  auto wiping = runOnWorker([home]() { wipeLocalData(home); });
  co_await std::move(wiping);
  co_await clearRestoreKeySlots();
  co_await storage_->remove(dbkey::kActiveSlot);
  // A key still present would be taken up again by resolveDatabaseKey, so the reset stops here
  // instead of reporting success with the old key.
  if (co_await storage_->read(dbkey::kActiveSlot)) throw KeyUnreadableError("The old database key could not be cleared.");
  (void)co_await resolveDatabaseKey();
}

} // namespace quarn
