/*
 * Supplies the fakes and the fixture that let tests drive the composer with no device or desktop
 * behind it. The platform answers lookups by interface name: the clipboard is one shared object
 * whose contents a test sets directly, while recorders are made on request and the last one stays
 * reachable through a raw pointer. A recorder's start and stop complete at once unless a hold flag
 * is set; then the test releases the stored completion later. The fixture installs the platform
 * and the temporary root before its base starts, and withdraws them after the base has stopped.
 */
#pragma once
// The composer over the seeded stand-in, with a platform of fakes: a
// recorder whose answers a test may hold back, and a clipboard. Temporary
// folders go to a test folder.
#include <filesystem>
#include <optional>

#include "lib/screens/conversations/logic/composer_state.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/temp_dirs.hpp"
#include "quarn_engine/platform/audio_recorder.hpp"
#include "quarn_engine/platform/clipboard.hpp"
#include "tests/headless/conversations/comms_state_fixture.hpp"

namespace quarn::test {

inline constexpr const char* kTamsin = "b8d2e6f0a4c8e2d6f0b4a8c2e6d0f4a8"; // LoRa, one hop
inline constexpr const char* kBenHash = "546415371469989618c71948b24c2b11"; // LoRa through a relay

// A 16 kHz mono 16-bit WAV of `ms` milliseconds of a quiet tone.
inline std::string toneWav(int ms) {
  // Sixteen samples make a millisecond: 300 ms gives 4800 samples, 9600 data bytes and, with the
  // 44-byte header, a file of 9644 bytes.
  const std::uint32_t samples = static_cast<std::uint32_t>(16 * ms);
  std::string out = "RIFF";
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size leaves out the 8 bytes up to its own end, so 300 ms gives 9636.
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out += "data";
  u32(samples * 2);
  // The sign flips every 8 samples, a square wave with a period of 16 samples, which is 1000 Hz at
  // this rate.
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i / 8) % 2 ? 800 : -800));
  return out;
}

// Writes real files instead of recording, so code that reads or removes the path finds something
// there. The path stays set after a stop, and a second stop writes and reports the same file
// again.
class FakeRecorder final : public engine::AudioRecorder {
public:
  bool granted = true;
  bool holdStart = false;
  bool holdStop = false;
  int starts = 0;
  int stops = 0;
  std::string path;
  // Holds one start at most, a second replacing the first, while held stops pile up in the list.
  engine::Completion<void> pendingStart;
  std::vector<engine::Completion<std::optional<std::string>>> pendingStops;

  std::optional<std::string> refusal; // a failure with this code instead of an answer
  // A denial is a successful answer of false, whereas a refusal is a failed result. No other call
  // looks at the refusal.
  void hasPermission(engine::Completion<bool> done) override {
    done(refusal ? engine::Result<bool>::failure(*refusal, "refused") : engine::Result<bool>::success(granted));
  }
  void start(const std::string& p, engine::RecordSettings, engine::Completion<void> done) override {
    ++starts;
    path = p;
    writeFile(p, "RIFF");
    if (holdStart) {
      pendingStart = std::move(done);
    } else {
      done(engine::Result<void>::success());
    }
  }
  void pause(engine::Completion<void> done) override { done(engine::Result<void>::success()); }
  void resume(engine::Completion<void> done) override { done(engine::Result<void>::success()); }
  void stop(engine::Completion<std::optional<std::string>> done) override {
    ++stops;
    // The stub written by start becomes a full WAV before the completion runs, so the receiver may
    // read it at once.
    if (!path.empty()) writeFile(path, toneWav(300));
    if (holdStop) {
      pendingStops.push_back(std::move(done));
      return;
    }
    done(engine::Result<std::optional<std::string>>::success(path.empty() ? std::nullopt
                                                                           : std::optional<std::string>(path)));
  }
  void releaseStart() { std::exchange(pendingStart, nullptr)(engine::Result<void>::success()); }
  void releaseStops() {
    // The list is emptied first, so a stop made from inside a completion joins the next batch
    // instead of changing the one being walked.
    for (auto& done : std::exchange(pendingStops, {})) done(engine::Result<std::optional<std::string>>::success(path));
  }
  State state() const override { return State::idle; }
};

class FakeClipboard final : public engine::Clipboard {
public:
  std::optional<std::string> text;
  std::optional<std::string> png;
  void setText(const std::string& t, engine::Completion<void> done) override {
    text = t;
    done(engine::Result<void>::success());
  }
  void readText(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(text));
  }
  void setImagePng(const std::string& p, engine::Completion<void> done) override {
    png = p;
    done(engine::Result<void>::success());
  }
  void readImagePng(engine::Completion<std::optional<std::string>> done) override {
    done(engine::Result<std::optional<std::string>>::success(png));
  }
};

class FakePlatform final : public engine::PlatformRegistry, public engine::AudioRecorderFactory {
public:
  // Not owned here: it is valid only while the caller of createRecorder keeps the recorder.
  FakeRecorder* recorder = nullptr; // the last one made
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::vector<std::string> pluginNames() const override { return {"fakes"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    if (name == engine::AudioRecorderFactory::kInterfaceName) {
      // The pointer becomes the factory base before its type is lost, since with two bases that
      // part can lie at another address than the whole object. The deleter does nothing because
      // the fixture owns the platform.
      return std::shared_ptr<void>(const_cast<FakePlatform*>(this)->asFactory(), [](void*) {});
    }
    if (name == engine::Clipboard::kInterfaceName) return clipboard;
    return nullptr;
  }
  void invokeMethod(const std::string&, engine::MethodCall, engine::MethodReply reply) override {
    reply(engine::MethodResponse::missingImplementation());
  }
  std::unique_ptr<engine::AudioRecorder> createRecorder() override {
    auto r = std::make_unique<FakeRecorder>();
    recorder = r.get();
    return r;
  }

private:
  engine::AudioRecorderFactory* asFactory() { return this; }
};

class ComposerTest : public CommsStateTest {
protected:
  FakePlatform platformFakes;
  TempDir tmp;

  void SetUp() override {
    platform::install(&platformFakes, nullptr);
    setTempRootOverride(tmp.path());
    CommsStateTest::SetUp();
  }
  void TearDown() override {
    CommsStateTest::TearDown();
    platform::install(nullptr, nullptr);
    setTempRootOverride("");
  }

  ComposerState& c() { return state->composer(); }

  std::vector<std::string> noticeTexts() const {
    std::vector<std::string> out;
    for (const CommsNotice& n : notices) out.push_back(n.text);
    return out;
  }

  // The recording folders left in the temporary folder.
  std::size_t recordingFolders() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (isGeneratedTempName(e.path().filename().string(), kRecordingTempPrefix)) ++n;
    }
    return n;
  }
};

} // namespace quarn::test
