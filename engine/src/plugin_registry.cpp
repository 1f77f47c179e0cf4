/*
 * Keeps facility implementations and channel handlers in maps, each entry tagged with the plug-in
 * that put it there. Registrars write straight into the registry's maps, so a registrar must not
 * be used after its registry is gone. A method call looks up the handler and gives it a reply
 * wrapped in a shared ReplyOnce, which turns an answer, an exception or silence into a single
 * posted reply.
 */
#include "quarn_engine/plugin_registry.hpp"

#include <exception>

#include "quarn_engine/guard.hpp"

namespace quarn::engine {

namespace {
// Makes a reply count once and arrive on the main loop; a handler that drops
// every copy of its reply without answering still ends the caller's wait.
class ReplyOnce {
public:
  ReplyOnce(MethodReply reply, std::string channel) : reply_(std::move(reply)), channel_(std::move(channel)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    // Reached when the last copy of the answer is gone, which may be long after invokeMethod
    // returned if the handler kept one.
    if (!sent_) send(MethodResponse::error("no_reply", "The handler of " + channel_ + " ended without an answer"));
  }

  void send(MethodResponse response) {
    if (sent_) return;
    sent_ = true;
    if (!reply_) return;
    // Reply and response move into the posted callable, so it needs nothing from this object and
    // sending from the destructor works too. Even a handler that answers at once does not call
    // back into its caller from within invokeMethod.
    postToMain([reply = std::move(reply_), response = std::move(response)]() { reply(response); });
  }

private:
  MethodReply reply_;
  std::string channel_;
  bool sent_ = false;
};
} // namespace

PluginRegistrar::PluginRegistrar(PluginRegistry& registry, std::string name)
    : registry_(registry), name_(std::move(name)) {}

Gtk::Widget* PluginRegistrar::view() const { return registry_.view(); }

void PluginRegistrar::provideRaw(const std::string& interfaceName, std::shared_ptr<void> impl) {
  // A null implementation withdraws the interface, whichever plug-in offered it.
  if (!impl) {
    registry_.implementations_.erase(interfaceName);
    return;
  }
  registry_.implementations_[interfaceName] = PluginRegistry::Provided{name_, std::move(impl)};
}

void PluginRegistrar::setMethodHandler(const std::string& channel, MethodHandler handler) {
  if (!handler) {
    registry_.channels_.erase(channel);
    return;
  }
  registry_.channels_[channel] = PluginRegistry::Channel{name_, std::make_shared<MethodHandler>(std::move(handler))};
}

PluginRegistry::PluginRegistry(Gtk::Widget* view) : view_(view) {}

PluginRegistry::~PluginRegistry() = default;

std::shared_ptr<PluginRegistrar> PluginRegistry::registrarFor(const std::string& pluginName) {
  auto it = registrars_.find(pluginName);
  if (it != registrars_.end()) return it->second;
  auto registrar = std::make_shared<PluginRegistrar>(*this, pluginName);
  registrars_.emplace(pluginName, registrar);
  // Only a new name gets here: requests for a, b and a again leave the order a, b.
  order_.push_back(pluginName);
  return registrar;
}

std::vector<std::string> PluginRegistry::pluginNames() const { return order_; }

std::shared_ptr<void> PluginRegistry::findImplementation(std::string_view interfaceName) const {
  auto it = implementations_.find(interfaceName);
  return it == implementations_.end() ? nullptr : it->second.impl;
}

std::string PluginRegistry::channelOwner(const std::string& channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::string() : it->second.plugin;
}

std::string PluginRegistry::interfaceOwner(const std::string& interfaceName) const {
  auto it = implementations_.find(interfaceName);
  return it == implementations_.end() ? std::string() : it->second.plugin;
}

void PluginRegistry::invokeMethod(const std::string& channel, MethodCall call, MethodReply reply) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply), channel);
  auto it = channels_.find(channel);
  if (it == channels_.end()) {
    once->send(MethodResponse::missingImplementation());
    return;
  }
  // A copy, so a handler that unregisters itself while running stays alive.
  std::shared_ptr<MethodHandler> handler = it->second.handler;
  MethodReply answer = [once](MethodResponse r) { once->send(std::move(r)); };
  try {
    (*handler)(call, std::move(answer));
  } catch (const std::exception& e) {
    logLine("channel " + channel + " handler failed on " + call.method + ": " + e.what());
    // Ignored if the handler answered before it threw: the caller then gets that answer, and the
    // error shows only in the log.
    once->send(MethodResponse::error("handler_failed", e.what()));
  } catch (...) {
    logLine("channel " + channel + " handler failed on " + call.method);
    once->send(MethodResponse::error("handler_failed", "unknown error"));
  }
}

} // namespace quarn::engine
