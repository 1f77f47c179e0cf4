/*
 * Takes a picked certificate file through to its installation. takeFile keeps the bytes as base64,
 * doInstall starts one request, and runInstall either closes the dialog with a result or stores an
 * error and clears busy_ so the person can try again. Every visible change is followed by
 * changed_.
 */
#include "lib/screens/settings/logic/vendor_cert_state.hpp"

#include "lib/screens/settings/logic/identity_backup_text.hpp"

#include <exception>

#include <glib.h>

namespace quarn {

InstallVendorCertDialogState::InstallVendorCertDialogState(Send send, std::function<void()> changed,
                                                           std::function<void(InstallVendorCertResult)> close)
    : send_(std::move(send)), changed_(std::move(changed)), close_(std::move(close)) {}

// Marks the state as dead, so a request still under way stops before it touches this object.
InstallVendorCertDialogState::~InstallVendorCertDialogState() { life_.kill(); }

void InstallVendorCertDialogState::takeFile(std::string name, const std::string& bytes, bool overCap) {
  // An earlier choice stays in place, with its name; only the error changes.
  if (overCap) {
    error_ = "Choose a certificate file smaller than 64 KB.";
    changed_();
    return;
  }
  // GLib allocates the encoded text, so it is copied and then released with g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  certificate_ = encoded;
  g_free(encoded);
  fileName_ = std::move(name);
  error_.reset();
  changed_();
}

void InstallVendorCertDialogState::pickFailed(std::string sentence) {
  error_ = std::move(sentence);
  changed_();
}

void InstallVendorCertDialogState::doInstall() {
  if (busy_) return;
  if (!certificate_) {
    error_ = "Choose a certificate file";
    changed_();
    return;
  }
  error_.reset();
  busy_ = true;
  changed_();
  // The coroutine gets its own copy of the certificate, so choosing another file meanwhile does
  // not alter what is sent.
  spawn(runInstall(this, life_.weak(), *certificate_), "install vendor certificate");
}

Task<void> InstallVendorCertDialogState::runInstall(InstallVendorCertDialogState* self, WeakLife life,
                                                    std::string certificate) {
  Json reply;
  try {
    Json payload = Json::object();
    payload["cert_b64"] = std::move(certificate);
    auto sending = self->send_(std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    // After the await, self may be gone; life must be checked before any member is used.
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->error_ = std::string("Install failed: ") + e.what();
    self->changed_();
    co_return;
  }
  if (!life.alive()) co_return;
  if (json::text(reply, "event") == "vendor_cert_installed") {
    InstallVendorCertResult result;
    if (reply.is_object() && reply.contains("key_id") && !reply["key_id"].is_null()) {
      const Json& id = reply["key_id"];
      // A key_id that is not a string is kept as its JSON text, so the number 42 becomes "42".
      result.keyId = id.is_string() ? id.get<std::string>() : id.dump();
    }
    result.replaced = json::isTrue(reply, "replaced");
    // Calls a local copy, because closing may destroy the member while it runs. busy_ stays set,
    // so no second install can start.
    auto close = self->close_;
    // The dialog (and this state) may be gone once it closes.
    close(std::move(result));
    co_return;
  }
  self->busy_ = false;
  self->error_ = replyErrorText(reply).value_or("Failed to install certificate");
  self->changed_();
}

} // namespace quarn
