/*
 * Starts a conversations state over a connected store for each test and records its effects in
 * members the tests read: purge counts, notices, thread-open reports and changes. SetUp fills the
 * server before the store connects, then builds the state, subscribes to it and starts it, so
 * changes made while starting are counted too. Tests drive the state or the server and read back
 * the filtered requests in order. TearDown goes the other way, because the state refers to the
 * store.
 */
#pragma once
// The conversations screen's state over a store connected to the seeded
// stand-in, with its hooks recorded.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/comms_state.hpp"
#include "standin/handlers.hpp"
#include "tests/support/standin_messages.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {

inline constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";
inline constexpr const char* kAna = "c34b397e3bc6e7ee6ba5feba373b04da";
inline constexpr const char* kBen = "546415371469989618c71948b24c2b11";
inline constexpr const char* kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
inline constexpr const char* kEli = "60f1a1d313d444a51d702aabd5804736";
inline constexpr const char* kTrailGroup = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";

class CommsStateTest : public StoreFixture {
protected:
  std::vector<bool> reports;
  std::vector<CommsNotice> notices;
  int mediaPurges = 0;
  int recordingPurges = 0;
  int changes = 0;
  std::unique_ptr<CommsScreenState> state;
  Subscription changedSub;

  void SetUp() override {
    StoreFixture::SetUp();
    standin::seedConversations(*server);
    server->state().section("identity")["is_setup_complete"] = true;
    connectStore();
    CommsStateHooks hooks;
    hooks.purgeMedia = [this] { ++mediaPurges; };
    hooks.purgeRecordings = [this] { ++recordingPurges; };
    hooks.lifecycle = &lifecycle;
    // The state shares the test's clock, so advancing that clock moves the state's time as well.
    hooks.clock = &clock;
    hooks.notice = [this](const CommsNotice& n) { notices.push_back(n); };
    state = std::make_unique<CommsScreenState>(*store, [this](bool open) { reports.push_back(open); }, hooks);
    changedSub = state->changed().addListener([this] { ++changes; });
    state->start();
    // Lets the work queued by the start run before the test body begins.
    runFor(20);
  }
  void TearDown() override {
    changedSub.cancel();
    // Must go before the base class tears down the store it was built on.
    state.reset();
    StoreFixture::TearDown();
  }

  // The requests of interest since the last clear, in order.
  std::vector<std::string> openingRequests() const {
    std::vector<std::string> out;
    for (const std::string& a : actions()) {
      if (a == "get_messages" || a == "get_gps_precision" || a == "mark_read" || a == "get_group_messages" ||
          a == "get_group_members" || a == "mark_group_read") {
        out.push_back(a);
      }
    }
    return out;
  }

  // A message from Dara lands in the stand-in and the client hears of it.
  void daraWrites(const std::string& text) { peerWrites(*server, kDara, "m-" + text, text); }
};

} // namespace quarn::test
