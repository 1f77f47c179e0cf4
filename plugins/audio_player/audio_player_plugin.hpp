#pragma once
// Playback of local audio files through a GStreamer playbin.
#include <memory>
#include <string>

#include "quarn_engine/platform/audio_player.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kAudioPlayerPlugin = "audio_player";

class GstAudioPlayerFactory final : public engine::AudioPlayerFactory {
public:
  // audioSink: a GStreamer bin description for the output; empty for the
  // desktop's default output. Tests pass a fake sink.
  explicit GstAudioPlayerFactory(std::string audioSink = {});
  std::unique_ptr<engine::AudioPlayer> createPlayer() override;

private:
  std::string audioSink_;
};

void registerAudioPlayerPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
