#pragma once
// Recording into 16-bit PCM WAV files through GStreamer.
#include <memory>
#include <string>

#include "quarn_engine/platform/audio_recorder.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kAudioRecorderPlugin = "audio_recorder";

class GstAudioRecorderFactory final : public engine::AudioRecorderFactory {
public:
  // audioSource: a GStreamer bin description of the input; the desktop's
  // default input by default. Tests pass a generated tone.
  explicit GstAudioRecorderFactory(std::string audioSource = "autoaudiosrc");
  std::unique_ptr<engine::AudioRecorder> createRecorder() override;

private:
  std::string audioSource_;
};

void registerAudioRecorderPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
