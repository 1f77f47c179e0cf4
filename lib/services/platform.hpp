#pragma once
// The application's access to platform facilities. The entry point installs
// the registry and life-cycle source the engine started it with; services
// take their facility from here (or as an injected interface), and tests
// install a registry of fakes instead.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "quarn_engine/lifecycle.hpp"
#include "quarn_engine/platform/clipboard.hpp"
#include "quarn_engine/platform/secure_storage.hpp"
#include "quarn_engine/platform/url_opener.hpp"
#include "quarn_engine/platform_registry.hpp"
#include "quarn_engine/result.hpp"

namespace quarn::platform {

// A platform call that failed; code() is the plug-in's code word.
class PlatformException : public std::runtime_error {
public:
  PlatformException(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
  explicit PlatformException(const engine::PlatformError& e) : PlatformException(e.code, e.message) {}
  const std::string& code() const { return code_; }

private:
  std::string code_;
};

// A channel that nothing on this platform serves; callers of features with
// no desktop side treat it as "switched off".
class MissingImplementationException : public PlatformException {
public:
  MissingImplementationException() : PlatformException("missing_implementation", engine::kMissingImplementation) {}
};

// Installed once by the entry point (tests install their own; nullptr clears).
void install(engine::PlatformRegistry* registry, engine::AppLifecycle* lifecycle);
engine::PlatformRegistry* registry();
engine::AppLifecycle* lifecycle();

// The implementation of facility I; nullptr when none is registered.
template <typename I>
std::shared_ptr<I> find() {
  engine::PlatformRegistry* r = registry();
  return r ? r->find<I>() : nullptr;
}

namespace detail {
template <typename T>
void settle(Completer<T>& c, engine::Result<T>& r) {
  if (!r.ok()) {
    c.completeError(PlatformException(r.error()));
  } else if constexpr (std::is_void_v<T>) {
    c.complete();
  } else {
    c.complete(std::move(r.value()));
  }
}
} // namespace detail

// Turns one callback-style platform call into a task: `start` receives the
// completion to hand to the facility. A failure is thrown as
// PlatformException; a second answer from a misbehaving facility is ignored.
// Build `start` as a named std::function before the co_await: g++ 12
// destroys a lambda converted inside a co_await operand twice.
template <typename T>
Task<T> call(std::function<void(engine::Completion<T>)> start) {
  Completer<T> done;
  start([done](engine::Result<T> r) mutable { detail::settle(done, r); });
  co_return co_await done;
}

// Secure storage: nothing for an absent entry; a locked or unreachable
// keyring throws PlatformException.
Task<std::optional<std::string>> secureRead(std::shared_ptr<engine::SecureStorage> storage, std::string key);
Task<void> secureWrite(std::shared_ptr<engine::SecureStorage> storage, std::string key, std::string value);
Task<void> secureDelete(std::shared_ptr<engine::SecureStorage> storage, std::string key);

// Clipboard text and PNG image; nothing when the clipboard holds none.
Task<std::optional<std::string>> clipboardText(std::shared_ptr<engine::Clipboard> clipboard);
Task<std::optional<std::string>> clipboardImagePng(std::shared_ptr<engine::Clipboard> clipboard);
Task<void> setClipboardText(std::shared_ptr<engine::Clipboard> clipboard, std::string text);

Task<void> openUrl(std::shared_ptr<engine::UrlOpener> opener, std::string url);

// Calls a method on a named channel of the installed registry. Throws
// MissingImplementationException when nothing serves the channel (also when
// no registry is installed), PlatformException for an error answer.
Task<Json> invokeMethod(std::string channel, std::string method, Json arguments = nullptr);

} // namespace quarn::platform
