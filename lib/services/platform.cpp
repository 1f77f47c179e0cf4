/*
 * Wraps callback-style platform facilities as awaitable tasks. The storage, clipboard and link
 * functions follow one path: refuse a null facility, build a starter that passes the completion to
 * it, then await call(), which throws a failed result as PlatformException. Method channels
 * instead go through the registry kept by install(), so that has to run before invokeMethod() can
 * reach any channel.
 */
#include "lib/services/platform.hpp"

namespace quarn::platform {

namespace {
// Plain pointers that are not owned here: whoever installs them keeps both objects alive until
// they are replaced or cleared with nullptr. Access takes no lock.
engine::PlatformRegistry* installedRegistry = nullptr;
engine::AppLifecycle* installedLifecycle = nullptr;

// The argument opens the sentence, as in "Secure storage is not available on this platform", so it
// is passed with a capital.
PlatformException unavailable(const char* what) {
  return PlatformException("unavailable", std::string(what) + " is not available on this platform");
}

// The starters are built outside the co_await expressions: g++ 12 destroys a
// lambda temporary converted inside a co_await operand twice.
using TextStart = std::function<void(engine::Completion<std::optional<std::string>>)>;
using VoidStart = std::function<void(engine::Completion<void>)>;
} // namespace

void install(engine::PlatformRegistry* r, engine::AppLifecycle* l) {
  installedRegistry = r;
  installedLifecycle = l;
}

engine::PlatformRegistry* registry() { return installedRegistry; }
engine::AppLifecycle* lifecycle() { return installedLifecycle; }

Task<std::optional<std::string>> secureRead(std::shared_ptr<engine::SecureStorage> storage, std::string key) {
  if (!storage) throw unavailable("Secure storage");
  // The starter holds its own copies of the pointer and the key, so neither depends on the
  // caller's objects while the call is under way. The other starters below capture by value for
  // the same reason.
  TextStart start = [storage, key](engine::Completion<std::optional<std::string>> done) {
    storage->read(key, std::move(done));
  };
  co_return co_await call<std::optional<std::string>>(std::move(start));
}

Task<void> secureWrite(std::shared_ptr<engine::SecureStorage> storage, std::string key, std::string value) {
  if (!storage) throw unavailable("Secure storage");
  VoidStart start = [storage, key, value](engine::Completion<void> done) {
    storage->write(key, value, std::move(done));
  };
  co_await call<void>(std::move(start));
}

Task<void> secureDelete(std::shared_ptr<engine::SecureStorage> storage, std::string key) {
  if (!storage) throw unavailable("Secure storage");
  VoidStart start = [storage, key](engine::Completion<void> done) { storage->remove(key, std::move(done)); };
  co_await call<void>(std::move(start));
}

Task<std::optional<std::string>> clipboardText(std::shared_ptr<engine::Clipboard> clipboard) {
  if (!clipboard) throw unavailable("The clipboard");
  TextStart start = [clipboard](engine::Completion<std::optional<std::string>> done) {
    clipboard->readText(std::move(done));
  };
  co_return co_await call<std::optional<std::string>>(std::move(start));
}

Task<std::optional<std::string>> clipboardImagePng(std::shared_ptr<engine::Clipboard> clipboard) {
  if (!clipboard) throw unavailable("The clipboard");
  TextStart start = [clipboard](engine::Completion<std::optional<std::string>> done) {
    clipboard->readImagePng(std::move(done));
  };
  co_return co_await call<std::optional<std::string>>(std::move(start));
}

Task<void> setClipboardText(std::shared_ptr<engine::Clipboard> clipboard, std::string text) {
  if (!clipboard) throw unavailable("The clipboard");
  VoidStart start = [clipboard, text](engine::Completion<void> done) { clipboard->setText(text, std::move(done)); };
  co_await call<void>(std::move(start));
}

Task<void> openUrl(std::shared_ptr<engine::UrlOpener> opener, std::string url) {
  if (!opener) throw unavailable("Opening links");
  VoidStart start = [opener, url](engine::Completion<void> done) { opener->open(url, std::move(done)); };
  co_await call<void>(std::move(start));
}

Task<Json> invokeMethod(std::string channel, std::string method, Json arguments) {
  engine::PlatformRegistry* r = registry();
  if (!r) throw MissingImplementationException();
  // The callback holds a copy of the completer, and completing that copy resumes the await below.
  // It captures nothing by reference, so it does not depend on this frame when the answer comes.
  Completer<engine::MethodResponse> answered;
  r->invokeMethod(channel, engine::MethodCall{method, std::move(arguments)},
                  [answered](engine::MethodResponse response) mutable { answered.complete(std::move(response)); });
  engine::MethodResponse response = co_await answered;
  // Tested ahead of the general failure so that an unserved channel surfaces as its own exception
  // type. That type derives from PlatformException, so a caller that handles both must catch it
  // first.
  if (response.isMissingImplementation()) throw MissingImplementationException();
  if (!response.isSuccess()) throw PlatformException(response.code(), response.message());
  co_return response.value();
}

} // namespace quarn::platform
