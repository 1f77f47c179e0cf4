/*
 * Reads, writes and removes keyring entries through a chain of asynchronous calls. Each public
 * method fills an Op and gives it to begin(), which opens the service; onOpened() then starts the
 * search, store or clear that fits the kind, and onSearched(), onStored() or onCleared() reports
 * the outcome. The Op is the state they share: each callback puts the raw pointer back into a
 * unique_ptr, and the step that does not release it again frees it. Completions run directly in
 * these callbacks, within guardedCall.
 */
#include "plugins/secure_storage/secure_storage_plugin.hpp"

#include <libsecret/secret.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::Completion;
using engine::Result;

// The schema name and the "key" attribute together identify an entry, so changing either would
// leave existing entries unfound. It is static because the library is handed a pointer to it, and
// the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {QUARN_APP_ID ".SecureStorage",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The table frees its keys and values with g_free, so even the literal "key" has to be duplicated.
// The caller owns the returned table.
GHashTable* attributesFor(const std::string& key) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("key"), g_strdup(key.c_str()));
  return attrs;
}

// The error's code word: a locked keyring and a missing Secret Service are
// told apart so callers can word them.
std::string codeOf(const GError* err) {
  if (!err) return "failed";
  if (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED) return "locked";
  // Every G_IO_ERROR counts as "unavailable" too, whatever its code, as do the two D-Bus errors
  // for a service name that is unknown or has no owner.
  if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) || err->domain == G_IO_ERROR) {
    return "unavailable";
  }
  return "failed";
}

std::string messageOf(const GError* err, const char* fallback) {
  return err && err->message ? err->message : fallback;
}

// One operation's state, carried through the GIO callbacks; freed at the end.
struct Op {
  enum class Kind { read, write, remove };
  // Decides which completion is in use: readDone for a read, voidDone for a write or remove. The
  // value is filled only for a write.
  Kind kind;
  std::string key;
  std::string value;
  Completion<std::optional<std::string>> readDone;
  Completion<void> voidDone;
  // Set by onOpened() and owned by the Op, so the service lives until the last callback is
  // finished.
  SecretService* service = nullptr;

  ~Op() {
    if (service) g_object_unref(service);
    // The value may be a secret: leave no copy in freed memory.
    if (!value.empty()) {
      // Without volatile the compiler could drop these writes, since the string is about to be
      // destroyed.
      volatile char* p = value.data();
      for (std::size_t i = 0; i < value.size(); ++i) p[i] = 0;
    }
  }

  void fail(const std::string& code, const std::string& message) {
    if (kind == Kind::read) {
      if (readDone) readDone(Result<std::optional<std::string>>::failure(code, message));
    } else if (voidDone) {
      voidDone(Result<void>::failure(code, message));
    }
  }
};

void onSearched(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  engine::guardedCall("secure storage read", [&]() {
    GError* err = nullptr;
    GList* items = secret_service_search_finish(SECRET_SERVICE(source), res, &err);
    // The error is tested rather than the list, because a null list also means that nothing
    // matched.
    if (err) {
      op->fail(codeOf(err), "Could not read from the keyring: " + messageOf(err, "unknown error"));
      g_error_free(err);
      return;
    }
    std::optional<std::string> found;
    bool locked = false;
    // Takes the first entry whose secret can be read. With a locked match followed by a readable
    // one, the readable one wins; "locked" is reported only if no match gave a secret.
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      if (SecretValue* v = secret_item_get_secret(item)) {
        gsize len = 0;
        const gchar* bytes = secret_value_get(v, &len);
        // Copied by length, so a value with zero bytes inside comes back whole.
        found = std::string(bytes, len);
        secret_value_unref(v);
        break;
      }
    }
    // Reached after the early break as well, so items that were not looked at are released too.
    g_list_free_full(items, g_object_unref);
    if (found) {
      op->readDone(Result<std::optional<std::string>>::success(std::move(found)));
    } else if (locked) {
      // Never "absent": a locked entry is still there, and mistaking it for
      // a missing one would make the caller replace a secret it needs.
      op->fail("locked", "The keyring is locked");
    } else {
      op->readDone(Result<std::optional<std::string>>::success(std::nullopt));
    }
  });
}

void onStored(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  engine::guardedCall("secure storage write", [&]() {
    GError* err = nullptr;
    if (!secret_service_store_finish(SECRET_SERVICE(source), res, &err)) {
      op->fail(codeOf(err), "Could not write to the keyring: " + messageOf(err, "unknown error"));
      if (err) g_error_free(err);
      return;
    }
    op->voidDone(Result<void>::success());
  });
}

void onCleared(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  engine::guardedCall("secure storage delete", [&]() {
    GError* err = nullptr;
    // False without an error means nothing matched: an absent entry is gone.
    secret_service_clear_finish(SECRET_SERVICE(source), res, &err);
    if (err) {
      op->fail(codeOf(err), "Could not delete from the keyring: " + messageOf(err, "unknown error"));
      g_error_free(err);
      return;
    }
    op->voidDone(Result<void>::success());
  });
}

// Second step of every operation. If opening fails, the Op is still owned here and is freed on
// return; otherwise the call started below takes it over.
void onOpened(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  engine::guardedCall("secure storage", [&]() {
    GError* err = nullptr;
    op->service = secret_service_open_finish(res, &err);
    if (!op->service) {
      op->fail("unavailable", "The Secret Service is not available: " + messageOf(err, "unknown error"));
      if (err) g_error_free(err);
      return;
    }
    GHashTable* attrs = attributesFor(op->key);
    // Fetched before the calls below, because op is empty once release() has run and arguments may
    // be evaluated in any order. Nothing after the switch may use op.
    SecretService* service = op->service;
    switch (op->kind) {
    case Op::Kind::read:
      // Unlocking may ask the user for the keyring's password.
      secret_service_search(service, schema(), attrs,
                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                           SECRET_SEARCH_LOAD_SECRETS),
                            nullptr, &onSearched, op.release());
      break;
    case Op::Kind::write: {
      // The size is given explicitly so the value is not cut at a zero byte.
      SecretValue* value = secret_value_new(op->value.data(), static_cast<gssize>(op->value.size()), "text/plain");
      const std::string label = "Quarn: " + op->key;
      // Storing under attributes that already exist in the collection updates that entry, so
      // writing a key twice does not add a second one. The label is for display; lookups go by the
      // attributes.
      secret_service_store(service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                           &onStored, op.release());
      secret_value_unref(value);
      break;
    }
    case Op::Kind::remove:
      secret_service_clear(service, schema(), attrs, nullptr, &onCleared, op.release());
      break;
    }
    // Drops this function's own reference, whichever call was started.
    g_hash_table_unref(attrs);
  });
}

// Gives the Op to GIO as a raw pointer; onOpened() must run to take it back. No session is set up
// in advance, and without a cancellable the operation cannot be called off.
void begin(std::unique_ptr<Op> op) {
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &onOpened, op.release());
}

} // namespace

void SecretServiceStorage::read(const std::string& key, Completion<std::optional<std::string>> done) {
  auto op = std::make_unique<Op>();
  op->kind = Op::Kind::read;
  op->key = key;
  op->readDone = std::move(done);
  begin(std::move(op));
}

void SecretServiceStorage::write(const std::string& key, const std::string& value, Completion<void> done) {
  auto op = std::make_unique<Op>();
  op->kind = Op::Kind::write;
  op->key = key;
  // Copied because the store starts only after the service has opened, when the caller's string
  // may be gone. The Op's destructor overwrites this copy.
  op->value = value;
  op->voidDone = std::move(done);
  begin(std::move(op));
}

void SecretServiceStorage::remove(const std::string& key, Completion<void> done) {
  auto op = std::make_unique<Op>();
  op->kind = Op::Kind::remove;
  op->key = key;
  op->voidDone = std::move(done);
  begin(std::move(op));
}

void registerSecureStoragePlugin(engine::PluginRegistrar& registrar) {
  registrar.provide<engine::SecureStorage>(std::make_shared<SecretServiceStorage>());
}

} // namespace quarn::plugins
