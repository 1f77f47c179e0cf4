#pragma once
// Opens links with the desktop's default handler through GIO (no shell).
#include "quarn_engine/platform/url_opener.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kUrlOpenerPlugin = "url_opener";

class DesktopUrlOpener final : public engine::UrlOpener {
public:
  void open(const std::string& url, engine::Completion<void> done) override;
};

void registerUrlOpenerPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
