#pragma once
// A platform registry that only knows how to report drags over the window:
// tests send the drags a user would make. Install it with
// platform::install(&drops, nullptr) and let it outlive the windows that
// listen to it (they let go of it while closing).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_engine/platform/file_drop.hpp"
#include "quarn_engine/platform_registry.hpp"

namespace quarn::test {

class FakeDrops : public engine::FileDropTarget, public engine::PlatformRegistry {
public:
  engine::Connection listen(std::function<void(const engine::FileDropEvent&)> listener) override {
    listener_ = std::move(listener);
    return engine::Connection([this]() { listener_ = nullptr; });
  }
  std::vector<std::string> pluginNames() const override { return {"drops"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    if (name != engine::FileDropTarget::kInterfaceName) return nullptr;
    return std::shared_ptr<void>(const_cast<FakeDrops*>(this), [](void*) {});
  }
  void invokeMethod(const std::string&, engine::MethodCall, engine::MethodReply reply) override {
    reply(engine::MethodResponse::missingImplementation());
  }
  void send(engine::FileDropEvent::Kind kind, double x, double y, std::vector<std::string> paths = {}) {
    if (listener_) listener_({kind, x, y, std::move(paths)});
  }
  bool listening() const { return static_cast<bool>(listener_); }

private:
  std::function<void(const engine::FileDropEvent&)> listener_;
};

} // namespace quarn::test
