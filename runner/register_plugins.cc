/*
 * Hands each platform plug-in a registrar fetched from the engine's registry under that plug-in's
 * name, through one helper that register_plugins calls for one plug-in after another.
 */
#include "register_plugins.h"

#include "plugins/audio_player/audio_player_plugin.hpp"
#include "plugins/audio_recorder/audio_recorder_plugin.hpp"
#include "plugins/clipboard/clipboard_plugin.hpp"
#include "plugins/file_drop/file_drop_plugin.hpp"
#include "plugins/interpreter_runner/interpreter_runner_plugin.hpp"
#include "plugins/secure_storage/secure_storage_plugin.hpp"
#include "plugins/url_opener/url_opener_plugin.hpp"

namespace {
void add(quarn::engine::PluginRegistry* registry, const char* name,
         void (*registerPlugin)(quarn::engine::PluginRegistrar&)) {
  // This reference lasts only for the registration call and is dropped right after it, so a
  // plug-in cannot count on it to keep the registrar alive for later use.
  std::shared_ptr<quarn::engine::PluginRegistrar> registrar = registry->registrarFor(name);
  registerPlugin(*registrar);
  registrar.reset();
}
} // namespace

void register_plugins(quarn::engine::PluginRegistry* registry) {
  using namespace quarn::plugins;
  add(registry, kAudioPlayerPlugin, &registerAudioPlayerPlugin);
  add(registry, kFileDropPlugin, &registerFileDropPlugin);
  add(registry, kSecureStoragePlugin, &registerSecureStoragePlugin);
  add(registry, kClipboardPlugin, &registerClipboardPlugin);
  add(registry, kAudioRecorderPlugin, &registerAudioRecorderPlugin);
  add(registry, kInterpreterRunnerPlugin, &registerInterpreterRunnerPlugin);
  add(registry, kUrlOpenerPlugin, &registerUrlOpenerPlugin);
}
