// The client's interface maps and node commands against the stand-in back
// end over a real link: every kind through check, add, read back and
// update; the back end's findings; node reads, renames and enrolment with
// the radio offline while a command runs.
#include <gtest/gtest.h>

#include <functional>

#include "lib/screens/connections/logic/interface_config_map.hpp"
#include "lib/services/quarn_node_service.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

class ConnectionsStandin : public LinkFixture {
protected:
  // The base fixture must be set up before the link can connect, and the link must be up before
  // the first request.
  void SetUp() override {
    LinkFixture::SetUp();
    connectLink();
    request("get_network_status"); // the status map seeds the interface list
  }

  // Fails the test on a timeout or a client-side error but still returns an empty object, so the
  // caller's own checks go on to run. An "error" event sent by the back end passes through as an
  // ordinary reply for the caller to inspect.
  Json request(const std::string& action, Json payload = nullptr) {
    auto out = startTask(service->sendRequest(action, std::move(payload)));
    EXPECT_TRUE(finish(out)) << action;
    EXPECT_EQ(out->error, "") << action;
    return out->value.value_or(Json::object());
  }

  // Fetches a new status on every call, so two calls can show a change. A name that is not listed
  // gives null, which callers test with is_object().
  Json row(const std::string& name) {
    const Json status = request("get_network_status");
    for (const Json& r : status["interfaces"]) {
      if (r.value("name", "") == name) return r;
    }
    return nullptr;
  }

  // Runs a node command on the fake clock: it answers after its run time.
  template <typename T>
  auto node(Task<T> task, std::int64_t ms = 1500) {
    // The short run lets the command reach the back end and start; only then does the clock jump
    // past its run time. With the steps swapped, the jump would be spent before the command had
    // begun to wait.
    auto out = startTask(std::move(task));
    runFor(20);
    clock.advance(ms);
    EXPECT_TRUE(finish(out));
    return out;
  }
};

// Fills in a form as a user would: the kind's initial texts first, then the typed values over
// them. The order matters, as a typed value must win over the initial one for the same key.
InterfaceFormValues form(const std::string& kind, const std::string& name,
                         std::vector<std::pair<std::string, std::string>> typed) {
  InterfaceFormValues f;
  f.kind = kind;
  f.texts["name"] = name;
  for (const std::string& key : interfaceKindKeys(kind)) f.texts[key] = initialInterfaceText(kind, key, false);
  for (auto& [key, text] : typed) f.texts[key] = text;
  return f;
}

TEST_F(ConnectionsStandin, EveryKindIsCheckedAddedReadBackAndUpdated) {
  struct Case {
    InterfaceFormValues form;
    // Whether the back end brings the interface up as soon as it is added. It is compared with the
    // reply and with the interface's presence in the status list.
    bool activated;
    const char* edited; // a field changed on the way back, and its new text
    const char* text;
  };
  const std::vector<Case> cases{
      {form("TCPClientInterface", "Gateway", {{"target_host", "node.example"}}), true, "target_port", "4300"},
      {form("TCPServerInterface", "Listener", {}), false, "listen_port", "4300"},
      {form("BackboneInterface", "Backbone hub", {}), false, "port", "4300"},
      {form("UDPInterface", "UDP link", {{"forward_ip", "192.168.1.255"}}), true, "forward_port", "4300"},
      {form("I2PInterface", "I2P", {{"peers", "a.b32.i2p"}}), false, "peers", "b.b32.i2p"},
      {form("SerialInterface", "Serial", {{"port", "/dev/ttyS0"}}), false, "speed", "19200"},
      {form("KISSInterface", "KISS modem", {{"port", "/dev/ttyUSB3"}}), false, "txtail", "25"},
      {form("AX25KISSInterface", "Packet", {{"port", "/dev/ttyUSB4"}, {"callsign", "N0CALL"}}), false, "ssid", "3"},
      {form("WeaveInterface", "Weave", {{"port", "/dev/ttyACM0"}}), false, "port", "/dev/ttyACM1"},
      {form("RNodeInterface", "Attic radio",
            {{"port", "/dev/ttyUSB1"}, {"frequency", "915000000"}, {"bandwidth", "125000"}, {"txpower", "14"}}),
       false, "txpower", "12"},
      {form(std::string(kRNodeWifiKind), "Wi-Fi radio",
            {{"wifi_host", "rnode.local"}, {"frequency", "915000000"}, {"bandwidth", "125000"}, {"txpower", "14"}}),
       false, "wifi_host", "10.0.0.9"},
  };
  for (const Case& c : cases) {
    const std::string name = c.form.text("name");
    SCOPED_TRACE(name);
    // The same map goes to the check and to the add, so a map that passes the check must also be
    // accepted.
    const Json map = buildInterfaceConfig(c.form);
    const Json checked = request("check_interface", map);
    ASSERT_EQ(checked["event"], "interface_checked");
    ASSERT_EQ(checked["valid"], true) << checked.dump();
    const Json added = request("add_interface", map);
    ASSERT_EQ(added["event"], "interface_added") << added.dump();
    EXPECT_EQ(added["activated"], c.activated);
    // Only an activated interface, here the TCP client and the UDP link, appears in the status;
    // the others are stored without a row.
    EXPECT_EQ(row(name).is_object(), c.activated);

    Json got = request("get_interface_config", Json{{"name", name}});
    ASSERT_EQ(got["event"], "interface_config");
    Json stored = got["config"];
    // The digest comes beside the config in the reply, not inside it. Copying it in lets the
    // update state which stored version it was based on.
    stored["config_sha256"] = got["sha256"];
    InterfaceFormValues editing = readInterfaceConfig(stored);
    // The kind has to survive the round trip, so a Wi-Fi radio must not come back as a plain
    // RNodeInterface.
    EXPECT_EQ(editing.kind, c.form.kind);
    EXPECT_EQ(editing.text(c.edited), c.form.text(c.edited)); // what was typed comes back
    editing.texts[c.edited] = c.text;
    // Built from the edited form on top of the stored map, which brings the digest along into the
    // update.
    const Json update = buildInterfaceConfig(editing, stored);
    ASSERT_EQ(request("check_interface", update)["valid"], true) << request("check_interface", update).dump();
    const Json updated = request("update_interface", update);
    ASSERT_EQ(updated["event"], "interface_updated") << updated.dump();
    // Read afresh from the back end, so this proves the new text was stored and not merely
    // acknowledged.
    Json now = request("get_interface_config", Json{{"name", name}})["config"];
    EXPECT_EQ(readInterfaceConfig(now).text(c.edited), c.text);

    // The digest moved on: the old one is refused.
    const Json stale = request("update_interface", update);
    EXPECT_EQ(stale["event"], "error");
    EXPECT_EQ(stale["code"], "stale_config");
    Json again = request("get_interface_config", Json{{"name", name}});
    EXPECT_NE(again["sha256"], got["sha256"]);
  }
}

// Each case lists the issues in the order expected from the back end, because the vectors are
// compared element by element. Only errors make a config invalid: the loud radio draws two
// warnings and is still valid. A name of one space counts as no name, and 70000 lies above 65535,
// the highest port number.
TEST_F(ConnectionsStandin, TheBackEndsFindings) {
  struct Case {
    const char* what;
    InterfaceFormValues form;
    std::vector<std::pair<std::string, std::string>> issues; // field, severity
    bool valid;
    bool explained;
  };
  const std::vector<Case> cases{
      {"no name", form("TCPClientInterface", " ", {{"target_host", "h"}}), {{"name", "error"}}, false, false},
      {"a name in use", form("TCPClientInterface", "Backbone Link", {{"target_host", "h"}}), {{"name", "error"}},
       false, false},
      {"a port out of range", form("TCPServerInterface", "S", {{"listen_port", "70000"}}),
       {{"listen_port", "error"}}, false, false},
      {"a second auto-discovery", form("AutoInterface", "LAN 2", {}), {{"type", "error"}}, false, false},
      {"radio settings out of range",
       form("RNodeInterface", "R",
            {{"port", "/dev/ttyUSB1"}, {"frequency", "915000000"}, {"bandwidth", "125000"}, {"spreadingfactor", "4"},
             {"codingrate", "9"}}),
       {{"spreadingfactor", "error"}, {"codingrate", "error"}}, false, false},
      {"a loud radio outside the region",
       form("RNodeInterface", "R",
            {{"port", "/dev/ttyUSB1"}, {"frequency", "868000000"}, {"bandwidth", "125000"}, {"txpower", "20"}}),
       {{"txpower", "warning"}, {"frequency", "warning"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json reply = request("check_interface", buildInterfaceConfig(c.form));
    EXPECT_EQ(reply["valid"], c.valid);
    std::vector<std::pair<std::string, std::string>> found;
    for (const InterfaceIssue& issue : interfaceIssues(reply)) {
      found.emplace_back(issue.field, issue.severity);
      EXPECT_FALSE(issue.message.empty());
    }
    EXPECT_EQ(found, c.issues);
    EXPECT_EQ(reply.contains("explanation"), c.explained);
  }
  // What the check merely reports, the add refuses. The refusal carries its issues in the same
  // shape, so interfaceIssues reads both replies.
  const Json refused = request("add_interface", buildInterfaceConfig(form("AutoInterface", "LAN 2", {})));
  EXPECT_EQ(refused["event"], "error");
  EXPECT_EQ(refused["code"], std::string(kDuplicateAutoInterface));
  EXPECT_EQ(interfaceIssues(refused).size(), 1u);
}

// Follows one radio from first sight to ownership. The owner-only rename fails, enrolment fails
// once the window has closed, and after reopening the window both succeed. The public key from the
// first read is used for both enrolment attempts.
TEST_F(ConnectionsStandin, NodeReadRenameAndEnrolment) {
  standin::seedRadios(*server);
  ASSERT_TRUE(row("LoRa radio").is_object());
  const Json radio = row("LoRa radio");
  EXPECT_EQ(radio["node"]["platform"], "sim");
  ASSERT_TRUE(radio["telemetry"].is_object());
  const auto rx = radio["telemetry"]["packets"]["rx"].get<std::int64_t>();
  // The row is fetched again here, and the received-packet counter must have grown since the first
  // reading.
  EXPECT_GT(row("LoRa radio")["telemetry"]["packets"]["rx"].get<std::int64_t>(), rx);
  EXPECT_TRUE(row("Roof radio").is_object());

  QuarnNodeService nodes(*service);
  // While a command runs the radio's row is offline.
  auto reading = startTask(nodes.get("/dev/ttyUSB0"));
  // Uses startTask and not node(), because the clock must stand still while the test looks at the
  // row. The command stays unfinished until the advance below, and status requests are still
  // answered meanwhile.
  runFor(20);
  EXPECT_EQ(row("LoRa radio")["online"], false);
  clock.advance(1500);
  ASSERT_TRUE(finish(reading));
  ASSERT_TRUE(reading->value) << reading->error;
  EXPECT_EQ(row("LoRa radio")["online"], true);
  EXPECT_TRUE(reading->value->identity.storeOk);
  EXPECT_FALSE(reading->value->identity.ownerEnrolled);
  // The name is optional, so its presence is checked apart from the identity.
  ASSERT_TRUE(reading->value->name);

  auto renamed = node(nodes.setName("/dev/ttyUSB0", "Hill"));
  ASSERT_FALSE(renamed->value) << "not the owner yet";
  EXPECT_EQ(renamed->error, "Enrol as the radio's owner before changing its settings.");

  // The window opened when the radio was first seen; it closes after 60 s.
  clock.advance(61'000);
  // The clock has just moved 61 s, one second past the window, so the key is right but the
  // enrolment is still turned away.
  auto late = node(nodes.enroll("/dev/ttyUSB0", "My radio", reading->value->identity.nodePub));
  EXPECT_EQ(late->error, "Press the radio's button to open its enrolment window, then try again.");
  standin::openNodeEnrollmentWindow(*server, "/dev/ttyUSB0");
  auto enrolled = node(nodes.enroll("/dev/ttyUSB0", "My radio", reading->value->identity.nodePub));
  ASSERT_TRUE(enrolled->value) << enrolled->error;
  // False because this is the first enrolment; the earlier attempt must not have left an owner
  // behind.
  EXPECT_FALSE(enrolled->value->already);
  EXPECT_EQ(enrolled->value->node.name, "My radio");

  // The same call that was refused above; ownership is what has changed in between.
  renamed = node(nodes.setName("/dev/ttyUSB0", "Hill"));
  ASSERT_TRUE(renamed->value) << renamed->error;
  EXPECT_EQ(renamed->value->name, "Hill");
  EXPECT_TRUE(renamed->value->custom);

  auto wifi = node(nodes.setWifi("/dev/ttyUSB0", 14, QuarnWifiMode::station, "secret-pass", "home"));
  ASSERT_TRUE(wifi->value) << wifi->error;
  EXPECT_EQ(wifi->value->acceptance.unacceptedTags, std::vector<std::int64_t>{3});
  // The command succeeds before the radio has joined the network: the reply still marks the change
  // as pending, and the effective state is "connecting".
  EXPECT_TRUE(wifi->value->acceptance.runtimePending);
  EXPECT_EQ(wifi->value->effective->state, "connecting");

  // A separate read confirms that ownership, Wi-Fi mode and name were kept by the radio, rather
  // than only echoed in the command replies.
  auto state = node(nodes.get("/dev/ttyUSB0"));
  ASSERT_TRUE(state->value) << state->error;
  EXPECT_TRUE(state->value->identity.mine);
  EXPECT_EQ(state->value->identity.ownerEpoch, 1);
  EXPECT_EQ(state->value->wifi.mode, QuarnWifiMode::station);
  EXPECT_EQ(state->value->name->name, "Hill");
}

TEST_F(ConnectionsStandin, NodeControlsForFailures) {
  standin::seedRadios(*server);
  QuarnNodeService nodes(*service);
  auto first = node(nodes.get("/dev/ttyUSB0"));
  ASSERT_TRUE(first->value) << first->error;

  standin::setNodeStoreReadable(*server, "/dev/ttyUSB0", false);
  auto unreadable = node(nodes.get("/dev/ttyUSB0"));
  // An unreadable store does not make the read fail: the state still arrives, with storeOk false
  // and a message about recovery.
  ASSERT_TRUE(unreadable->value);
  EXPECT_FALSE(unreadable->value->identity.storeOk);
  EXPECT_TRUE(unreadable->value->identity.recoveryMessage);

  // Captures nothing and takes all it needs as parameters, which are copied into the coroutine's
  // frame. A captured value would live in the lambda object instead and could be gone when the
  // coroutine resumes. The shared pointer carries the code out, as the exception ends inside.
  auto catchCode = [](QuarnNodeService* s, std::shared_ptr<std::optional<std::int64_t>> code) -> Task<void> {
    try {
      auto t = s->setBluetooth("/dev/ttyUSB0", {.debond = true});
      co_await std::move(t);
    } catch (const QuarnNodeException& e) {
      *code = e.code;
    }
  };
  auto code = std::make_shared<std::optional<std::int64_t>>();
  node(catchCode(&nodes, code));
  // The code is read from the typed exception; the other failures in this test are judged by their
  // error text.
  EXPECT_EQ(*code, 7);

  // Rescue is addressed with the key reported while the store was unreadable, and it leaves the
  // radio with a new identity, hence the different key afterwards.
  auto rescued = node(nodes.rescue("/dev/ttyUSB0", unreadable->value->identity.nodePub));
  ASSERT_TRUE(rescued->value) << rescued->error;
  EXPECT_TRUE(rescued->value->storeOk);
  EXPECT_NE(rescued->value->nodePub, first->value->identity.nodePub);

  standin::failNextNodeCommand(*server, "The radio did not answer.", 7);
  auto failed = node(nodes.get("/dev/ttyUSB0"));
  EXPECT_EQ(failed->error, "The radio did not answer.");

  standin::malformNextNodeReply(*server);
  auto malformed = node(nodes.get("/dev/ttyUSB0"));
  EXPECT_FALSE(malformed->value);
  EXPECT_NE(malformed->error.find("Malformed node reply"), std::string::npos) << malformed->error;

  // No clock jump is needed: with no radio on that port no command runs, so the refusal comes back
  // at once.
  auto elsewhere = startTask(nodes.get("/dev/ttyUSB7"));
  ASSERT_TRUE(finish(elsewhere));
  EXPECT_EQ(elsewhere->error, "No node radio answers on /dev/ttyUSB7.");
}

} // namespace
} // namespace quarn::test
