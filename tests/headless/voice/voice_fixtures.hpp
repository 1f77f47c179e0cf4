#pragma once
// Shared helpers of the voice codec tests: real speech made with espeak-ng and
// sox, the reference tools run as child processes, and a way to await a Task
// on the main loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glib.h>

#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_wav.hpp"
#include "lib/utils/async.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::voicetest {

inline VoiceBytes toBytes(const std::string& s) { return VoiceBytes(s.begin(), s.end()); }
inline std::string toString(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

inline VoiceBytes readBytes(const std::string& path) { return toBytes(test::readFile(path)); }
inline void writeBytes(const std::string& path, std::span<const std::uint8_t> b) {
  test::writeFile(path, toString(b));
}

struct ToolRun {
  int status = -1; // exit code, -1 when it did not run or was killed
  std::string out;
  std::string err;
};

// Runs a program (no shell) and collects its output.
inline ToolRun runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  ToolRun run;
  if (g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
                   &error)) {
    run.out = out ? out : "";
    run.err = err ? err : "";
    if (WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
  } else {
    run.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  return run;
}

// Runs a tool that must succeed; fails the test (and throws) when it does not.
inline std::string mustRun(const std::vector<std::string>& argv) {
  ToolRun r = runTool(argv);
  std::string line;
  for (const auto& a : argv) line += a + " ";
  if (r.status != 0) {
    ADD_FAILURE() << "command failed (" << r.status << "): " << line << "\n" << r.err;
    throw std::runtime_error("tool failed: " + line);
  }
  return r.out;
}

// Sentences spoken by espeak-ng: real speech with voiced and unvoiced parts.
inline constexpr const char* kSpeech =
    "Voice notes travel over the mesh. The quick brown fox jumps over the lazy dog, twice.";

// Speech as a mono 16-bit WAV at `rate` (espeak-ng speaks at 22,050 Hz; sox
// converts). Extra sox arguments go before the output file's name.
inline std::string speechWav(const test::TempDir& dir, int rate, const std::vector<std::string>& extra = {},
                             const std::string& text = kSpeech) {
  const std::string raw = dir.file("espeak.wav");
  if (!g_file_test(raw.c_str(), G_FILE_TEST_EXISTS)) mustRun({"espeak-ng", "-w", raw, text});
  const std::string out = dir.file("speech_" + std::to_string(rate) + "_" + std::to_string(extra.size()) + "_" +
                                   std::to_string(std::hash<std::string>{}(text)) + ".wav");
  // -R: sox dithers with a fresh random seed on every run otherwise, and the
  // packet sizes an encoder makes of the result would differ from run to run.
  std::vector<std::string> argv = {"sox", "-R", raw, "-r", std::to_string(rate)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out);
  mustRun(argv);
  return out;
}

// The samples of a 16-bit WAV, read without our reader (fixed 44-byte header
// as sox writes it for mono/stereo 16-bit).
inline std::vector<std::int16_t> samplesOf(std::span<const std::uint8_t> wav) {
  std::vector<std::int16_t> s;
  // Walk to the data chunk so files with extra chunks work too.
  std::size_t off = 12;
  while (off + 8 <= wav.size()) {
    const std::uint32_t len = le::u32(wav.data() + off + 4);
    if (std::memcmp(wav.data() + off, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(len, wav.size() - off - 8) / 2;
      s.resize(n);
      std::memcpy(s.data(), wav.data() + off + 8, n * 2);
      return s;
    }
    off += 8 + len + (len & 1);
  }
  return s;
}

// A WAV from samples, built with our writer.
inline VoiceBytes wavOf(std::span<const std::int16_t> samples, int rate, int channels = 1) {
  return writeWav({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 2},
                  static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels));
}

// Awaits a task on the main loop (the codecs post their results there).
template <typename T>
T awaitTask(Task<T> task, int timeoutMs = 120000) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  struct Runner {
    static Task<void> run(Task<T> t, std::optional<T>* v, std::exception_ptr* e, bool* d) {
      try {
        v->emplace(co_await std::move(t));
      } catch (...) {
        *e = std::current_exception();
      }
      *d = true;
    }
  };
  spawn(Runner::run(std::move(task), &value, &error, &done));
  if (!test::runUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// The staged codec2_native of this build.
inline std::string stagedCodec2Native() { return QUARN_STAGE_DIR "/lib/libcodec2_native.so"; }

// Points the Codec2 codec at the staged library for the test's lifetime.
class UseStagedCodec2 {
public:
  UseStagedCodec2() { Codec2VoiceCodec::setLibraryPath(stagedCodec2Native()); }
  ~UseStagedCodec2() { Codec2VoiceCodec::setLibraryPath(""); }
};

} // namespace quarn::voicetest
