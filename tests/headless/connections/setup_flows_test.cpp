// The set-up dialog and the add-a-connection flow against a scripted back
// end (and the add flow once against the stand-in): chooser entries, edit
// mode, per-kind fields and the "port" reset, presets, review lines, check
// and save outcomes with their fixed sentences, duplicate auto-discovery;
// the add flow's request order, warnings, switch-off, scans and errors.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/add_connection.hpp"
#include "lib/screens/connections/logic/interface_setup.hpp"
#include "tests/headless/connections/scripted_requests.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

template <typename T>
T run(Task<T> task) {
  auto out = startTask(std::move(task));
  EXPECT_TRUE(finish(out));
  return *out->value;
}
// Overload for tasks without a result, so tests call run the same way for both kinds.
void run(Task<void> task) { EXPECT_TRUE(finish(startTask(std::move(task)))); }

std::vector<std::string> titles(const InterfaceSetupModel& m) {
  std::vector<std::string> out;
  for (const auto* e : m.chooserEntries()) out.push_back(e->title);
  return out;
}

TEST(InterfaceSetup, ChooserStepsAndEditMode) {
  ScriptedRequests backend;
  // The four values are the request function, the stored configuration when editing, whether
  // auto-discovery already exists, and a refresh called when a duplicate turns up. Either of the
  // optional ones may be left empty.
  InterfaceSetupModel adding({backend.fn(), std::nullopt, false, nullptr});
  EXPECT_EQ(adding.step(), 0);
  EXPECT_EQ(adding.kind(), "TCPClientInterface");
  EXPECT_EQ(titles(adding).size(), 12u);
  // Backbone is kept out of the chooser, yet it still has a title for editing a stored connection,
  // as shown below.
  for (const std::string& t : titles(adding)) EXPECT_NE(t, "Connect to a Backbone server");
  EXPECT_FALSE(adding.showsBack());

  InterfaceSetupModel withAuto({backend.fn(), std::nullopt, true, nullptr});
  // One entry fewer than the twelve above: auto-discovery is no longer offered once it exists.
  EXPECT_EQ(titles(withAuto).size(), 11u);
  EXPECT_TRUE(withAuto.showsAutoNote());
  const auto offered = titles(withAuto);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "Find nearby devices on Wi-Fi or Ethernet"), 0);

  // The host is stored under "remote" and the port as a number. The model has to show them as the
  // target_host field and the text "4300", while the digest must not appear as a field.
  const Json stored = Json::parse(
      R"({"name":"Hub","type":"BackboneInterface","remote":"hub.example","target_port":4300,"config_sha256":"d"})");
  InterfaceSetupModel editing({backend.fn(), stored, true, nullptr});
  EXPECT_EQ(editing.step(), 1);
  EXPECT_FALSE(editing.showsBack());
  EXPECT_FALSE(editing.showsAutoNote()); // only when adding
  EXPECT_TRUE(editing.nameReadOnly());
  EXPECT_EQ(editing.shownKindText()->title, "Connect to a Backbone server");
  std::vector<std::string> keys;
  for (const SetupField& f : editing.fields()) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "target_host", "target_port"}));
  EXPECT_EQ(editing.text("target_port"), "4300");
}

TEST(InterfaceSetup, KindChangesResetThePortAndKeepTheRest) {
  ScriptedRequests backend;
  InterfaceSetupModel m({backend.fn(), std::nullopt, false, nullptr});
  m.chooseKind("SerialInterface");
  m.continueToSettings();
  m.setText("name", "Modem");
  // The key "port" holds a device path for serial kinds and a port number for Backbone. Keeping it
  // across a change of kind would put the path into the listening port.
  m.setText("port", "/dev/ttyUSB3");
  m.back();
  m.chooseKind("BackboneInterface");
  m.continueToSettings();
  const auto fields = m.fields();
  const auto port = std::find_if(fields.begin(), fields.end(), [](const SetupField& f) { return f.key == "port"; });
  ASSERT_NE(port, fields.end());
  EXPECT_EQ(port->label, "Listening port");
  // Back to this kind's default and not merely emptied, while the name typed earlier survives.
  EXPECT_EQ(m.text("port"), "4242");
  EXPECT_EQ(m.text("name"), "Modem");

  // Between two serial kinds too.
  m.chooseKind("SerialInterface");
  m.setText("port", "/dev/ttyS1");
  m.chooseKind("KISSInterface");
  // Both kinds use "port" for a device, but it is cleared all the same; the reset follows the
  // change of kind and not the meaning of the field.
  EXPECT_EQ(m.text("port"), "");

  m.chooseKind("RNodeInterface");
  m.setText("txpower", "7");
  // A preset overwrites values that were already typed: the power goes from 7 to 14.
  m.applyPreset("eu");
  EXPECT_EQ(m.text("frequency"), "868000000");
  EXPECT_EQ(m.text("txpower"), "14");
  m.setText("frequency", "868100000");
  EXPECT_EQ(m.text("bandwidth"), "125000"); // a later edit keeps the others
  const auto radioFields = m.fields();
  EXPECT_EQ(std::count_if(radioFields.begin(), radioFields.end(),
                          [](const SetupField& f) { return f.kind == SetupFieldKind::preset; }),
            1);
}

TEST(InterfaceSetup, CheckReviewAndSaveOutcomes) {
  ScriptedRequests backend;
  InterfaceSetupModel m({backend.fn(), std::nullopt, false, nullptr});
  m.continueToSettings();
  m.setText("name", "Gate");
  m.setText("target_host", "node.example");
  m.setText("passphrase", "s3cret");

  // An issue that names a field appears twice, beside that field and in the list. The true in the
  // line marks an error; a warning has false.
  backend.reply("check_interface", ev("interface_checked", {{"valid", false},
                                                            {"issues", Json::parse(R"([{"severity":"error","field":"target_host","message":"Unknown host"}])")}}));
  run(m.review());
  EXPECT_EQ(m.step(), 1);
  EXPECT_EQ(m.fieldError("target_host"), "Unknown host");
  EXPECT_EQ(m.issueLines(), (std::vector<SetupIssueLine>{{"Needs correction: Unknown host", true}}));
  m.setText("target_host", "node.example "); // typing clears the findings
  EXPECT_TRUE(m.issueLines().empty());

  // A refusal without any issue still needs a message, so a fixed sentence is shown.
  backend.reply("check_interface", ev("interface_checked", {{"valid", false}}));
  run(m.review());
  EXPECT_EQ(m.error(), "These settings were not accepted. Check them and try again.");

  // A warning does not hold the user back: the check is valid, so the model goes on to the review
  // and lists the warning there.
  backend.reply("check_interface", ev("interface_checked", {{"valid", true},
                                                            {"issues", Json::parse(R"([{"severity":"warning","message":"Far away"}])")}}));
  run(m.review());
  EXPECT_EQ(m.step(), 2);
  EXPECT_EQ(m.issueLines(), (std::vector<SetupIssueLine>{{"Check before connecting: Far away", false}}));
  // The space typed after the host is gone, the port shows its default, and the passphrase is only
  // said to be set.
  EXPECT_EQ(m.reviewLines(), (std::vector<std::string>{"target host: node.example", "target port: 4242",
                                                       "IFAC passphrase: set (hidden)"}));

  // The issues of a refused save are handled like those of a check, and the model returns to the
  // settings so the field can be corrected.
  backend.reply("add_interface", ev("error", {{"issues", Json::parse(R"([{"severity":"error","field":"name","message":"Taken"}])")}}));
  EXPECT_FALSE(run(m.save()));
  EXPECT_EQ(m.step(), 1);
  EXPECT_EQ(m.error(), "The connection could not be saved.");
  EXPECT_EQ(m.fieldError("name"), "Taken");
  EXPECT_FALSE(run(m.save())); // not reachable until a new check passes

  // Each failed save falls back to step 1, so a new check has to pass before the next save can be
  // sent.
  backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  run(m.review());
  // A timeout leaves it open whether the connection was added, so the message asks for a refresh
  // first.
  backend.fail("add_interface");
  EXPECT_FALSE(run(m.save()));
  EXPECT_EQ(m.error(), "Saving was not confirmed. Refresh your connections before trying again.");
  EXPECT_EQ(m.step(), 1);

  backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  run(m.review());
  backend.reply("add_interface", ev("interface_added", {{"activated", true}}));
  const auto saved = run(m.save());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["event"], "interface_added");

  // Both replies wait in the same queue: the first review gets an answer of the wrong kind, the
  // second one a timeout.
  backend.reply("check_interface", ev("network_status"));
  backend.fail("check_interface");
  InterfaceSetupModel other({backend.fn(), std::nullopt, false, nullptr});
  other.continueToSettings();
  run(other.review());
  EXPECT_EQ(other.error(), "Connection checks are unavailable. Reconnect to the local service and try again.");
  run(other.review());
  EXPECT_EQ(other.error(), "The check did not finish. Reconnect and try again.");
}

int refreshes = 0;
Task<void> countRefresh() {
  ++refreshes;
  co_return;
}

TEST(InterfaceSetup, DuplicateAutoDiscoveryOnCheckAndSave) {
  ScriptedRequests backend;
  // The counter is shared by the whole file, so it is set back before use.
  refreshes = 0;
  InterfaceSetupModel m({backend.fn(), std::nullopt, false, [] { return countRefresh(); }});
  m.chooseKind("AutoInterface");
  m.continueToSettings();
  // The duplicate is recognised by its code and not by its message. The model then goes back to
  // the chooser with the default kind, drops the entry from the list and asks for a refresh.
  backend.reply("check_interface",
                ev("interface_checked", {{"valid", false}, {"issues", Json::parse(R"([{"code":"duplicate_autointerface","message":"x"}])")}}));
  run(m.review());
  EXPECT_EQ(m.step(), 0);
  EXPECT_EQ(m.kind(), "TCPClientInterface");
  EXPECT_EQ(m.error(), "WiFi/LAN auto-discovery is already on. Open the existing connection to change it.");
  EXPECT_EQ(titles(m).size(), 11u);
  EXPECT_EQ(refreshes, 1);

  // Covers a duplicate found only at the save, where the code sits on the reply itself and not in
  // an issue. No refresh callback is given, which must be accepted.
  InterfaceSetupModel s({backend.fn(), std::nullopt, false, nullptr});
  s.chooseKind("AutoInterface");
  s.continueToSettings();
  backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  run(s.review());
  backend.reply("add_interface", ev("error", {{"code", "duplicate_autointerface"}}));
  EXPECT_FALSE(run(s.save()));
  EXPECT_EQ(s.error(), "WiFi/LAN auto-discovery is already on.");
  EXPECT_EQ(s.step(), 0);
}

TEST(InterfaceSetup, EverythingWaitsWhileBusy) {
  ScriptedRequests backend;
  InterfaceSetupModel m({backend.fn(), std::nullopt, false, nullptr});
  m.continueToSettings();
  m.setText("name", "Gate");
  backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  // With the answer held, the review stays open while the edits below are tried, and each of them
  // must leave the model unchanged.
  backend.hold = true;
  auto out = startTask(m.review());
  runFor(5);
  ASSERT_TRUE(m.busy());
  EXPECT_FALSE(m.canClose());
  m.setText("name", "Other");
  m.back();
  m.chooseKind("UDPInterface");
  EXPECT_EQ(m.text("name"), "Gate");
  EXPECT_EQ(m.kind(), "TCPClientInterface");
  backend.release();
  ASSERT_TRUE(finish(out));
  EXPECT_EQ(m.step(), 2);
}

// ---------------------------------------------------------------- add flow

Task<bool> answer(bool v) { co_return v; }
// Sends the scan through the same scripted back end, so its replies are queued, held and recorded
// like those of other requests.
Task<Json> scanReply(ScriptedRequests* backend) {
  auto t = backend->fn()("scan_all_radios", nullptr);
  co_return co_await std::move(t);
}

// The model's callbacks capture the address of this struct, so it must stay where it was built.
// backend has to be declared before model, whose initializer already calls backend.fn().
struct AddFlow {
  ScriptedRequests backend;
  // The answer to the warning dialog, read when the question is asked.
  bool confirm = true;
  std::vector<std::string> warnings;
  AddConnectionModel model{AddConnectionDeps{backend.fn(), [this] { return scanReply(&backend); },
                                             [this](std::string content) {
                                               warnings.push_back(content);
                                               return answer(confirm);
                                             }}};
};

TEST(AddConnection, RequestsPerKindAndTheOutcome) {
  {
    AddFlow f;
    EXPECT_EQ(AddConnectionModel::typeOptions().size(), 3u);
    f.model.selectType(ConnType::tcp);
    f.model.openSetup();
    // The spaces must be gone from both the check and the later switch-off, which finds the
    // connection by this name.
    f.model.name.setText(" Testnet ");
    f.model.host.setText("node.example");
    // An empty port is sent as the default "4242", as text.
    f.model.tcpPort.setText("");
    // A connection is active once added, so leaving start-up off takes a third request that
    // switches it off again.
    f.model.connectOnStartup = false;
    f.backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
    f.backend.reply("add_interface", ev("interface_added", {{"activated", true}}));
    f.backend.reply("set_interface_enabled", ev("interface_enabled_set"));
    EXPECT_EQ(run(f.model.submit()), (AddConnectionOutcome{true, true}));
    EXPECT_EQ(f.backend.actions(),
              (std::vector<std::string>{"check_interface", "add_interface", "set_interface_enabled"}));
    EXPECT_EQ(f.backend.sent[0].second,
              Json::parse(R"({"name":"Testnet","type":"TCPClientInterface","target_host":"node.example","target_port":"4242"})"));
    EXPECT_EQ(f.backend.sent[2].second, Json::parse(R"({"name":"Testnet","enabled":false})"));
  }
  {
    AddFlow f;
    f.model.selectType(ConnType::radioWifi);
    f.model.openSetup();
    f.model.name.setText("Roof");
    f.model.wifiAddress.setText(" 192.168.1.42 ");
    f.backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
    // "yes" is a string and not true, so the second value of the outcome is false.
    f.backend.reply("add_interface", ev("interface_added", {{"activated", "yes"}}));
    EXPECT_EQ(run(f.model.submit()), (AddConnectionOutcome{true, false}));
    const Json& sent = f.backend.sent[0].second;
    EXPECT_EQ(sent["port"], "tcp://192.168.1.42");
    EXPECT_EQ(sent["frequency"], "915000000"); // the "us" preset
    EXPECT_EQ(f.backend.actions(), (std::vector<std::string>{"check_interface", "add_interface"}));
  }
}

TEST(AddConnection, ErrorLinesAndWarnings) {
  struct Case {
    ConnType type;
    const char* name;
    const char* error;
  };
  // These gaps are found before a request goes out, which the empty sent list confirms. Each case
  // fills in only the name, so the first field missing for its type decides the message.
  for (const Case& c : std::vector<Case>{{ConnType::tcp, "", "Give this connection a name"},
                                         {ConnType::tcp, "N", "Enter the node address"},
                                         {ConnType::radio, "N", "Enter the radio's port (or scan for it)"},
                                         {ConnType::radioWifi, "N", "Enter the radio's address on your WiFi"}}) {
    AddFlow f;
    f.model.selectType(c.type);
    f.model.openSetup();
    f.model.name.setText(c.name);
    EXPECT_FALSE(run(f.model.submit()));
    EXPECT_EQ(f.model.error(), c.error);
    EXPECT_TRUE(f.backend.sent.empty());
  }

  AddFlow f;
  f.model.selectType(ConnType::radio);
  f.model.openSetup();
  f.model.name.setText("Radio");
  f.model.port.setText("/dev/ttyUSB0");
  // The settings are valid, yet the issue makes the model ask first. The text is the message and
  // the explanation with an empty line between them.
  f.backend.reply("check_interface", ev("interface_checked",
                                        {{"valid", true},
                                         {"issues", Json::parse(R"([{"message":"Power above 17 dBm"}])")},
                                         {"explanation", "Legal limits vary."}}));
  f.confirm = false;
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.warnings, (std::vector<std::string>{"Power above 17 dBm\n\nLegal limits vary."}));
  // Declining is not an error: the form is free again with no message, and no add reply had to be
  // queued.
  EXPECT_FALSE(f.model.error());
  EXPECT_FALSE(f.model.busy());

  // All messages are shown, one per line. The following cases cover a refusal without issues and
  // an answer of the wrong kind.
  f.backend.reply("check_interface", ev("interface_checked", {{"valid", false}, {"issues", Json::parse(R"([{"message":"A"},{"message":"B"}])")}}));
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.model.error(), "A\nB");
  f.backend.reply("check_interface", ev("interface_checked", {{"valid", false}}));
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.model.error(), "These settings were not accepted. Check them and try again.");
  f.backend.reply("check_interface", ev("pong"));
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.model.error(), "Settings checks are unavailable. Reconnect and try again.");
  // confirm is still false, but without issues no question is asked, so the add request goes out.
  f.backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  f.backend.reply("add_interface", ev("error"));
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.model.error(), "Could not add the connection");
  f.backend.fail("check_interface");
  EXPECT_FALSE(run(f.model.submit()));
  EXPECT_EQ(f.model.error(), "The change was not confirmed. Reconnect and refresh before retrying.");
  EXPECT_FALSE(f.model.busy());

  // Added, but the switch-off was not confirmed: the page stays open.
  AddFlow t;
  t.model.selectType(ConnType::tcp);
  t.model.openSetup();
  t.model.name.setText("T");
  t.model.host.setText("node.example");
  t.model.connectOnStartup = false;
  t.backend.reply("check_interface", ev("interface_checked", {{"valid", true}}));
  t.backend.reply("add_interface", ev("interface_added", {{"activated", true}}));
  // The connection already exists by now, so a plain failure would mislead. The message asks for a
  // refresh before another try, and no outcome is returned.
  t.backend.reply("set_interface_enabled", ev("error"));
  EXPECT_FALSE(run(t.model.submit()));
  EXPECT_EQ(t.model.error(), "The change was not confirmed. Reconnect and refresh before retrying.");
}

TEST(AddConnection, ScansFillTheNameAndLateAnswersAreDropped) {
  AddFlow f;
  f.model.selectType(ConnType::radio);
  f.model.openSetup();
  // Four entries give three radios: the number is dropped, while the empty object stays with the
  // default name. A description serves as the name when there is no hardware name.
  f.backend.reply("scan_all_radios", ev("radios", {{"radios", Json::parse(R"([{"port":"/dev/ttyUSB0","hardware_name":"RNode A"},
      {"description":"Heltec"},{},7])")}}));
  run(f.model.scan());
  ASSERT_EQ(f.model.radios().size(), 3u);
  EXPECT_EQ(f.model.radios()[1].port, "");
  EXPECT_EQ(f.model.radios()[2].displayName, "RNode");
  EXPECT_EQ(f.model.scanSummary(), "3 found \u2014 click one to select it");
  f.model.pickRadio(f.model.radios()[0]);
  EXPECT_EQ(f.model.name.text(), "RNode A");
  // A name filled in by a pick is replaced by the next pick. Once the user has typed one, as with
  // "Mine" below, picks change only the port.
  f.model.pickRadio(f.model.radios()[1]);
  EXPECT_EQ(f.model.name.text(), "Heltec");
  f.model.name.setText("Mine");
  f.model.pickRadio(f.model.radios()[0]);
  EXPECT_EQ(f.model.name.text(), "Mine");
  EXPECT_EQ(f.model.port.text(), "/dev/ttyUSB0");

  // Back to step 1 while a scan runs: its answer is dropped.
  f.backend.reply("scan_all_radios", ev("radios", {{"radios", Json::parse(R"([{"port":"/dev/x"}])")}}));
  // Holds the scan open so that the step back happens before its answer arrives.
  f.backend.hold = true;
  auto late = startTask(f.model.scan());
  runFor(5);
  EXPECT_TRUE(f.model.scanning());
  // True means the press was used up by going back a step. Scanning ends at once, without waiting
  // for the answer.
  EXPECT_TRUE(f.model.headerBack());
  EXPECT_FALSE(f.model.scanning());
  f.backend.release();
  ASSERT_TRUE(finish(late));
  // The late answer held one radio. The list stays empty, so it was dropped, and the three radios
  // from the first scan are gone as well.
  EXPECT_TRUE(f.model.radios().empty());
  EXPECT_FALSE(f.model.scanning());
  EXPECT_FALSE(f.model.headerBack()); // step 1: the page closes

  AddFlow e;
  e.backend.reply("scan_all_radios", ev("error"));
  run(e.model.scan());
  EXPECT_EQ(e.model.error(), "Could not scan for radios");
  e.backend.fail("scan_all_radios");
  run(e.model.scan());
  EXPECT_EQ(e.model.error(), "Could not scan for radios. Check the connection and try again.");
}

// The flow against the stand-in: a USB radio by scan, checked and added.
class AddStandin : public LinkFixture {};

TEST_F(AddStandin, UsbRadioByScanIsAdded) {
  connectLink();
  {
    // One answered request shows that the link works before the model depends on it.
    auto status = startTask(service->sendRequest("get_network_status", nullptr));
    ASSERT_TRUE(finish(status));
  }
  // The fixture keeps ownership of the service; the callbacks only borrow it and must not be used
  // after it is replaced.
  WebSocketService* link = service.get();
  RequestFn send = [link](std::string a, Json p) { return link->sendRequest(std::move(a), std::move(p)); };
  AddConnectionModel m({send, [link] { return link->sendRequest("scan_all_radios", nullptr); },
                        [](std::string) { return answer(true); }});
  m.selectType(ConnType::radio);
  m.openSetup();
  run(m.scan());
  ASSERT_FALSE(m.radios().empty());
  m.pickRadio(m.radios()[1]);
  // Nothing was typed: picking the radio supplied both the name and the port that submit requires.
  const auto outcome = run(m.submit());
  ASSERT_TRUE(outcome) << m.error().value_or("");
  EXPECT_FALSE(outcome->activated); // radios wait for the next apply
  EXPECT_EQ(server->receivedRequests("add_interface").size(), 1u);
  // Checked on the server's side, so this is the port that crossed the link and not just the one
  // held by the model.
  EXPECT_EQ(server->receivedRequests("add_interface")[0]["port"], m.radios()[1].port);
}

} // namespace
} // namespace quarn::test
