#pragma once
// The application's only road to platform facilities. Code that has no
// display (the services of the core library) sees just this interface, so
// tests hand it a registry filled with fakes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_engine/channels.hpp"

namespace quarn::engine {

class PlatformRegistry {
public:
  virtual ~PlatformRegistry() = default;

  // Registration names, in the order the plug-ins registered.
  virtual std::vector<std::string> pluginNames() const = 0;

  // The implementation of a facility interface, or nullptr when no plug-in
  // offers it. Each interface names itself with kInterfaceName.
  virtual std::shared_ptr<void> findImplementation(std::string_view interfaceName) const = 0;

  template <typename I>
  std::shared_ptr<I> find() const {
    return std::static_pointer_cast<I>(findImplementation(I::kInterfaceName));
  }

  // Calls a method on a named channel. The reply arrives exactly once, on the
  // main loop, after this call has returned; a channel without a handler
  // answers MethodResponse::missingImplementation().
  virtual void invokeMethod(const std::string& channel, MethodCall call, MethodReply reply) = 0;
};

} // namespace quarn::engine
