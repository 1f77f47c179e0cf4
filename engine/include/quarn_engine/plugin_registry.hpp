#pragma once
// The registry the view owns: plug-ins register under their names through a
// registrar, offering facility implementations and channel handlers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "quarn_engine/platform_registry.hpp"

namespace quarn::engine {

class PluginRegistry;

class PluginRegistrar {
public:
  PluginRegistrar(PluginRegistry& registry, std::string name);
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& name() const { return name_; }
  // The view the plug-in serves (for the display, drag and drop); nullptr
  // for a registry without a view.
  Gtk::Widget* view() const;

  // Offers impl as the implementation of interface I, replacing any earlier
  // one (tests put fakes in place this way).
  template <typename I>
  void provide(std::shared_ptr<I> impl) {
    provideRaw(I::kInterfaceName, std::static_pointer_cast<void>(std::move(impl)));
  }
  void provideRaw(const std::string& interfaceName, std::shared_ptr<void> impl);

  // Serves a named channel; an empty handler removes it.
  void setMethodHandler(const std::string& channel, MethodHandler handler);

private:
  PluginRegistry& registry_;
  std::string name_;
};

class PluginRegistry final : public PlatformRegistry {
public:
  explicit PluginRegistry(Gtk::Widget* view = nullptr);
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;
  ~PluginRegistry() override;

  // The registrar for a plug-in name, created (and its name recorded in
  // order) on first request. The registry keeps its own reference.
  std::shared_ptr<PluginRegistrar> registrarFor(const std::string& pluginName);

  std::vector<std::string> pluginNames() const override;
  std::shared_ptr<void> findImplementation(std::string_view interfaceName) const override;
  void invokeMethod(const std::string& channel, MethodCall call, MethodReply reply) override;

  // The plug-in that registered a channel or interface ("" when none).
  std::string channelOwner(const std::string& channel) const;
  std::string interfaceOwner(const std::string& interfaceName) const;

  Gtk::Widget* view() const { return view_; }

private:
  friend class PluginRegistrar;
  struct Provided {
    std::string plugin;
    std::shared_ptr<void> impl;
  };
  struct Channel {
    std::string plugin;
    std::shared_ptr<MethodHandler> handler;
  };

  Gtk::Widget* view_;
  std::vector<std::string> order_;
  std::map<std::string, std::shared_ptr<PluginRegistrar>> registrars_;
  std::map<std::string, Provided, std::less<>> implementations_;
  std::map<std::string, Channel> channels_;
};

} // namespace quarn::engine
