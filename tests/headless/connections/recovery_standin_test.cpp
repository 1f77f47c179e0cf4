// The stand-in's configuration recovery and failed interfaces over a real
// link: a scenario's unreadable configuration inspected, a bad repair
// refused, a good one holding until the next start, which runs it; a reset;
// a failed interface retried twice; the radio scan and its error.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// Runs the recovery requests against a StandinServer through a real WebSocketService, so both the
// wire format and the files kept between starts are exercised. Each test calls startIn first,
// which replaces the server and connects a new service to it, and then talks through request. A
// second startIn with the same home acts as a restart on the same saved configuration, while
// another home starts apart from it. The repair steps depend on each other, since the digest from
// the inspection has to accompany the repaired text.
class RecoveryStandin : public LinkFixture {
protected:
  // Empty on purpose: the server can start only after the test has chosen its scenario, so startIn
  // does that work.
  void SetUp() override {}

  void startIn(const std::string& scenario, const std::string& home = "backend") {
    // The service goes before the server it is connected to, and the short run lets work left over
    // from closing finish before a new pair is built.
    service.reset();
    server.reset();
    runFor(20);
    standin::StandinOptions o;
    o.home = dir.path() + "/" + home;
    // Port 0 asks the system for a free port, so test runs don't collide on a fixed one.
    o.port = 0;
    o.clock = &clock;
    o.scenario = scenario;
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    makeService(config());
    connectLink();
  }

  Json request(const std::string& action, Json payload = nullptr) {
    auto out = startTask(service->sendRequest(action, std::move(payload)));
    EXPECT_TRUE(finish(out)) << action;
    // Only a failure of the request itself lands here. An error event from the server is an
    // ordinary answer, so tests can inspect refusals through this helper.
    EXPECT_EQ(out->error, "") << action;
    return out->value.value_or(Json::object());
  }
};

TEST_F(RecoveryStandin, RepairHoldsUntilTheNextStartWhichRunsIt) {
  startIn("config_unreadable");
  Json status = request("get_network_status");
  ASSERT_TRUE(status.contains("config_recovery"));
  EXPECT_EQ(status["config_recovery"]["repaired"], false);

  Json inspected = request("inspect_network_config");
  EXPECT_EQ(inspected["event"], "network_config_inspected");
  EXPECT_NE(inspected.value("problem", "").find("is not a section"), std::string::npos);
  std::string text = inspected["text"];
  const std::string sha = inspected["sha256"];

  // Sends the inspected text back unchanged with its correct digest, so the refusal is due to the
  // faulty line alone.
  Json bad = request("repair_network_config", {{"text", text}, {"sha256", sha}, {"confirm", true}});
  EXPECT_EQ(bad["event"], "error");
  Json stale = request("repair_network_config", {{"text", "[a]\n"}, {"sha256", "0"}, {"confirm", true}});
  EXPECT_EQ(stale["code"], "stale_config");

  // 13 is the length of the replaced line: four spaces, eight letters and the line break. The line
  // must be present, since replace throws when find returns npos.
  text.replace(text.find("    outgoing\n"), 13, "    outgoing = False\n");
  // The first digest still fits, because neither refused attempt changed the saved configuration.
  Json repaired = request("repair_network_config", {{"text", text}, {"sha256", sha}, {"confirm", true}});
  EXPECT_EQ(repaired["event"], "network_config_repaired");
  EXPECT_EQ(request("get_network_status")["config_recovery"]["repaired"], true);

  startIn("config_unreadable"); // the next start
  status = request("get_network_status");
  EXPECT_FALSE(status.contains("config_recovery"));
  EXPECT_EQ(request("inspect_network_config")["text"], text);
}

TEST_F(RecoveryStandin, UnstartableAndTooLargeScenariosAndReset) {
  startIn("config_unstartable");
  Json status = request("get_network_status");
  EXPECT_EQ(status["config_recovery"]["reason"], "network_start_failed");
  EXPECT_EQ(status["startup_recovery"]["reason"], "network_start_failed");
  EXPECT_FALSE(request("inspect_network_config").contains("problem"));
  EXPECT_EQ(request("reset_network_config", {{"confirm", true}})["event"], "network_config_reset");
  EXPECT_EQ(request("get_network_status")["config_recovery"]["reset"], true);

  // A separate home keeps the configuration that was just reset out of this scenario.
  startIn("config_too_large", "other-home");
  Json inspected = request("inspect_network_config");
  EXPECT_EQ(inspected["editable"], false);
  EXPECT_EQ(inspected["reason"], "too_large");
  EXPECT_FALSE(inspected.contains("text"));
}

TEST_F(RecoveryStandin, FailedInterfaceRetriedTwiceAndScan) {
  startIn("");
  standin::seedInterfaceFailures(*server);
  Json errors = request("get_network_status")["interface_errors"];
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["name"], "Serial modem");

  // The first retry is answered with a note and the entry stays listed; only the second one starts
  // the interface and removes it.
  Json first = request("retry_interface", {{"name", "Serial modem"}});
  EXPECT_NE(first.value("note", "").find("still could not start"), std::string::npos);
  EXPECT_EQ(request("get_network_status")["interface_errors"].size(), 1u);
  Json second = request("retry_interface", {{"name", "Serial modem"}});
  EXPECT_EQ(second["note"], "Serial modem started.");
  EXPECT_TRUE(request("get_network_status")["interface_errors"].empty());

  Json scan = request("scan_all_radios");
  ASSERT_EQ(scan["radios"].size(), 3u); // the machine's own ports are off in tests
  EXPECT_EQ(scan["radios"][2]["connection"], "ble");
  standin::setRadioScanError(*server, "The radio scanner is busy.");
  EXPECT_EQ(request("scan_all_radios")["error"], "The radio scanner is busy.");
}

} // namespace
} // namespace quarn::test
