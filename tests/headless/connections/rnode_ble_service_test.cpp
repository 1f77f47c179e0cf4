// The Bluetooth radio bridge client against a fake platform channel: the
// desktop's missing implementation (one journal line, no second call), a
// supported bridge, platform failures (last state kept, error event), and
// reading the state map.
#include <gtest/gtest.h>

#include <map>

#include "lib/services/platform.hpp"
#include "lib/services/rnode_ble_service.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

using engine::MethodResponse;

// A registry whose one channel answers from a script, counting calls.
class BridgeRegistry final : public engine::PlatformRegistry {
public:
  std::function<MethodResponse(const engine::MethodCall&)> bridge; // unset: nothing serves the channel
  std::vector<engine::MethodCall> calls;

  std::vector<std::string> pluginNames() const override { return {"fake"}; }
  std::shared_ptr<void> findImplementation(std::string_view) const override { return nullptr; }
  // Records the call before choosing an answer, so calls that nothing serves are counted as well.
  // The reply is posted as a microtask, so it never arrives while invokeMethod is still running;
  // the lambda copies reply and the response because both are locals here.
  void invokeMethod(const std::string& channel, engine::MethodCall call, engine::MethodReply reply) override {
    EXPECT_EQ(channel, std::string(QUARN_APP_ID) + "/rnode_ble");
    calls.push_back(call);
    MethodResponse r = bridge ? bridge(call) : MethodResponse::missingImplementation();
    postMicrotask([reply, r]() { reply(r); });
  }
};

class RNodeBle : public ::testing::Test {
protected:
  void SetUp() override { platform::install(&registry, nullptr); }
  // Takes the registry out of the platform layer before the fixture destroys it, so no pointer to
  // a dead object stays installed.
  void TearDown() override { platform::install(nullptr, nullptr); }

  // Fails the test on any error the task carries, then falls back to a default T so the caller can
  // go on. A test that expects an error has to start the task itself.
  template <typename T>
  T await(Task<T> task) {
    auto out = startTask(std::move(task));
    EXPECT_TRUE(finish(out));
    EXPECT_EQ(out->error, "");
    return out->value.value_or(T{});
  }

  BridgeRegistry registry;
  std::vector<std::string> journal;
  // Declared last, so it is destroyed first: its callback writes to journal, which must still
  // exist at that point.
  RNodeBleService service{[this](std::string_view line) { journal.emplace_back(line); }};
};

TEST_F(RNodeBle, TheDesktopHasNoBridgeAndSaysSoOnce) {
  EXPECT_EQ(await(service.getState()), RNodeBleState{});
  EXPECT_FALSE(service.available());
  EXPECT_EQ(journal, std::vector<std::string>{"rnode_ble unsupported (no plugin, via getState)"});
  EXPECT_FALSE(await(service.stopScan()));
  EXPECT_FALSE(await(service.disconnect()));
  EXPECT_EQ(await(service.getState()), RNodeBleState{});
  // Four requests were made but only the first reached the channel. After the missing
  // implementation, the service answers with false or a default state by itself.
  EXPECT_EQ(registry.calls.size(), 1u);
  EXPECT_EQ(journal.size(), 1u);

  // A new service has not yet learned that the bridge is missing, so it asks once more and names
  // its own first method in the line. The journal is shared by both, hence back().
  RNodeBleService other{[this](std::string_view line) { journal.emplace_back(line); }};
  EXPECT_FALSE(await(other.stopScan()));
  EXPECT_EQ(journal.back(), "rnode_ble unsupported (no plugin, via stopScan)");
}

TEST_F(RNodeBle, ASupportedBridgeIsAskedEveryTime) {
  registry.bridge = [](const engine::MethodCall& call) {
    if (call.method == "getState") {
      return MethodResponse::success(Json::parse(R"({"supported":true,"authorization":"allowed","poweredOn":true,
          "linkState":"ready","peripheralId":"C0FFEE42","mtu":247.9,"socketClients":1,"control":"ready",
          "rxBytes":10,"txBytes":20})"));
    }
    // True only for a disconnect carrying forget set to true. The result of disconnect() below
    // thus checks the argument that was sent, and stopScan gets false from the same line.
    return MethodResponse::success(call.method == "disconnect" && call.arguments == Json::parse(R"({"forget":true})"));
  };
  const RNodeBleState state = await(service.getState());
  EXPECT_TRUE(state.supported);
  EXPECT_EQ(state.authorization, RNodeBleAuthorization::allowed);
  EXPECT_EQ(state.linkState, RNodeLinkState::ready);
  EXPECT_EQ(state.peripheralId, "C0FFEE42");
  // The fraction is cut off and not rounded: 247.9 becomes 247.
  EXPECT_EQ(state.mtu, 247);
  EXPECT_EQ(state.control, "ready");
  // The map has no controlClients entry, so the count falls back to zero.
  EXPECT_EQ(state.controlClients, 0);
  EXPECT_TRUE(await(service.disconnect()));
  EXPECT_FALSE(await(service.stopScan()));
  EXPECT_EQ(await(service.getState()), state);
  EXPECT_EQ(registry.calls.size(), 4u);
  EXPECT_TRUE(journal.empty());
}

TEST_F(RNodeBle, AnUnsupportedAnswerEndsTheCalls) {
  registry.bridge = [](const engine::MethodCall&) {
    return MethodResponse::success(Json::parse(R"({"supported":false,"linkState":"READY","control":"on"})"));
  };
  const RNodeBleState state = await(service.getState());
  EXPECT_FALSE(state.supported);
  EXPECT_EQ(state.linkState, RNodeLinkState::disconnected); // names match exactly
  // "on" is not a value the reader accepts for control, so it becomes "absent".
  EXPECT_EQ(state.control, "absent");
  EXPECT_EQ(state.socketClients, 0);
  // Once the bridge has said it is unsupported, a default state comes back without a call, and not
  // the state read just before.
  EXPECT_EQ(await(service.getState()), RNodeBleState{});
  EXPECT_EQ(registry.calls.size(), 1u);
}

TEST_F(RNodeBle, PlatformFailuresKeepTheLastStateAndPublishAnError) {
  // Captured by reference, so the one bridge can answer well first and fail later.
  bool failing = false;
  registry.bridge = [&failing](const engine::MethodCall&) {
    if (failing) return MethodResponse::error("ble_off", "");
    return MethodResponse::success(Json::parse(R"({"supported":true,"rxBytes":5})"));
  };
  std::vector<std::string> published;
  auto sub = service.events().listen([&](const std::shared_ptr<const RNodeBleEvent>& e) {
    auto* error = dynamic_cast<const RNodeBleErrorEvent*>(e.get());
    published.push_back(error ? error->code + "/" + error->message : "other");
  });
  const RNodeBleState first = await(service.getState());
  failing = true;
  // The failed read returns the earlier state with its rxBytes of 5, where an unsupported bridge
  // would give a default state.
  EXPECT_EQ(await(service.getState()), first);
  EXPECT_FALSE(await(service.stopScan()));
  // Events reach the listener only when the loop runs, so published is checked after this.
  runFor(10);
  // Two failed calls leave two journal lines but a single event. The platform's message was empty,
  // so a fixed sentence takes its place.
  EXPECT_EQ(published, std::vector<std::string>{"ble_off/Bluetooth request failed"});
  EXPECT_EQ(journal, (std::vector<std::string>{"rnode_ble getState failed: ble_off", "rnode_ble stopScan failed: ble_off",
                                               "rnode_ble error ble_off: Bluetooth request failed"}));
  // A platform error is not taken as a missing bridge, so later calls still go out.
  EXPECT_TRUE(service.available());

  service.dispose();
  EXPECT_TRUE(service.events().isClosed());
  // After dispose a call still completes with false, and the event count below stays at one.
  EXPECT_FALSE(await(service.stopScan()));
  runFor(10);
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(RNodeBle, UnreadableStateMapsReachTheCaller) {
  registry.bridge = [](const engine::MethodCall&) {
    // A number where a name is expected makes the read fail, and the error goes to the caller
    // instead of being swallowed. A null map, tested after it, counts as a default state.
    return MethodResponse::success(Json::parse(R"({"supported":true,"peripheralName":42})"));
  };
  auto out = startTask(service.getState());
  ASSERT_TRUE(finish(out));
  EXPECT_FALSE(out->value);
  EXPECT_NE(out->error, "");

  registry.bridge = [](const engine::MethodCall&) { return MethodResponse::success(nullptr); };
  EXPECT_EQ(await(service.getState()), RNodeBleState{});
}

TEST(RNodeBleNames, FallbackNames) {
  // Blank ids give the bare name, and others are trimmed and cut to their last four characters, so
  // "C0:FF:EE:42" leaves "E:42". The last case counts characters and not bytes: its four letters
  // take two bytes each in UTF-8.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "RNode"}, {"   ", "RNode"},       {"A1", "RNode A1"},
      {" BEEF ", "RNode BEEF"}, {"C0:FF:EE:42", "RNode E:42"}, {"radio-ÄÖÜß", "RNode ÄÖÜß"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(rnodeFallbackName(id), name) << id.value_or("(none)");
}

} // namespace
} // namespace quarn::test
