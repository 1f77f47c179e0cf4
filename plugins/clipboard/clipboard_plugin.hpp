/*
 * Declares the GTK implementation of engine::Clipboard and the function that registers it; all
 * four operations report through a completion, and a read yields nullopt when the clipboard has no
 * content of that kind.
 */
#pragma once
// The desktop clipboard through GTK.
#include "quarn_engine/platform/clipboard.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kClipboardPlugin = "clipboard";

class GtkClipboardAccess final : public engine::Clipboard {
public:
  void setText(const std::string& text, engine::Completion<void> done) override;
  void readText(engine::Completion<std::optional<std::string>> done) override;
  void setImagePng(const std::string& pngBytes, engine::Completion<void> done) override;
  void readImagePng(engine::Completion<std::optional<std::string>> done) override;
};

void registerClipboardPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
