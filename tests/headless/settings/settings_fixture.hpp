/*
 * Lets tests drive the settings state without a window. connectWithState connects the store and
 * builds the state over it, and what the state asks of its host lands in lists the test can read.
 * Questions are answered from confirmAnswer, and work meant for after a frame waits until
 * drawFrame.
 */
#pragma once
// The settings screen's state over a store connected to the in-process
// stand-in, with a host that records what the screen would show.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {

class RecordingSettingsHost : public ConfigScreenHost {
public:
  int rebuilds = 0;
  std::vector<SnackBarData> snacks;
  std::vector<std::string> confirmTitles;
  std::vector<std::string> cancelLabels;
  std::optional<bool> confirmAnswer = true;
  std::vector<std::function<void()>> frames;

  void rebuild() override { ++rebuilds; }
  void snack(SnackBarData data) override { snacks.push_back(std::move(data)); }
  Task<std::optional<bool>> confirm(std::string, std::string, std::string title, bool,
                                    std::string cancelLabel) override {
    confirmTitles.push_back(title);
    cancelLabels.push_back(cancelLabel);
    co_return confirmAnswer;
  }
  void afterFrame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }

  void drawFrame() {
    // The list is taken first, so a callback that asks for another frame lands in the emptied list
    // and waits for the next drawFrame, instead of growing the vector being walked.
    auto pending = std::move(frames);
    frames.clear();
    for (auto& f : pending) f();
  }
  std::string lastSnack() const { return snacks.empty() ? std::string() : snacks.back().text; }
};

class SettingsFixture : public StoreFixture {
protected:
  RecordingSettingsHost host;
  std::unique_ptr<ConfigScreenState> state;

  void TearDown() override {
    // The state is built over the store, so it has to go first.
    state.reset();
    StoreFixture::TearDown();
  }

  void makeState(ConfigScreenState::Options options = {}) {
    options.clock = &clock;
    state = std::make_unique<ConfigScreenState>(*store, host, options);
  }

  void connectWithState(ConfigScreenState::Options options = {}) {
    connectStore();
    makeState(options);
  }
};

} // namespace quarn::test
