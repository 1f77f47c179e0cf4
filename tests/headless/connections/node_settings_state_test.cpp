// The node settings panel's state against the in-process stand-in's node
// radio: who may edit, the form checks, the session bracket around every
// operation (after failures and after the panel is gone too), code 7, and
// what the Wi-Fi, name and forget operations send and show.
#include <gtest/gtest.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/node_settings_state.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// The panel, the enrolment window and the expected payload share this path, so they all speak of
// the same radio.
constexpr const char* kPort = "/dev/ttyUSB0";

// Tests start the panel's operations directly and then call finish(), which moves the test clock
// far enough for the radio's delay. What they check is the panel's fields, the requests received,
// and the session and confirmation calls recorded by the hooks.
class NodeSettingsFixture : public StoreFixture {
protected:
  // One entry per onSession call, so a complete operation leaves {true, false}. It belongs to the
  // fixture, so a call that comes after the panel is destroyed still has somewhere to go.
  std::vector<bool> sessions;
  std::vector<std::string> confirmTitles;
  bool confirmAnswer = true;
  std::unique_ptr<QuarnNodeSettingsState> panel;

  void SetUp() override {
    StoreFixture::SetUp();
    standin::seedRadios(*server);
    connectStore();
    panel = std::make_unique<QuarnNodeSettingsState>(*store, kPort, "LoRa radio", hooks());
  }

  void TearDown() override {
    // The panel holds on to the store it was given, so it has to go before the base class takes
    // the store down.
    panel.reset();
    StoreFixture::TearDown();
  }

  // A static function rather than a coroutine lambda: parameters are copied into the coroutine's
  // frame, while a lambda's captures stay in the lambda object and could be gone when the
  // coroutine resumes.
  static Task<bool> answer(NodeSettingsFixture* self, std::string title) {
    self->confirmTitles.push_back(std::move(title));
    co_return self->confirmAnswer;
  }

  NodeSettingsHooks hooks() {
    NodeSettingsHooks h;
    h.onSession = [this](bool on) { sessions.push_back(on); };
    h.confirm = [this](std::string title, std::string, std::string) { return answer(this, std::move(title)); };
    return h;
  }

  // Lets the node command (1.5 s on the radio) and the status refresh end.
  void finish() {
    // Each round first lets requests travel, then moves the clock by 1600 ms, just over the
    // radio's 1.5 s. Four rounds give 6.4 s, enough for several commands in a row.
    for (int i = 0; i < 4; ++i) {
      runFor(20);
      clock.advance(1600);
    }
    // A missing panel counts as finished, so this helper also works after a reset. An assertion
    // that fails here leaves only the helper; the calling test continues.
    ASSERT_TRUE(runUntil([&] { return !panel || !panel->busy; }, 3000));
    runFor(20);
  }

  // The order matters: enrolment needs a completed read, and the window must be open at the radio
  // before the request is sent. The recorded sessions are cleared at the end so that a test sees
  // just its own.
  void readAndEnrol() {
    panel->_read();
    finish();
    ASSERT_TRUE(panel->identity) << panel->error.value_or("");
    standin::openNodeEnrollmentWindow(*server, kPort);
    panel->_enroll();
    finish();
    ASSERT_TRUE(panel->enrolledToMe()) << panel->error.value_or("");
    sessions.clear();
  }
};

// The table fits one rule: not busy, store readable, and either enrolled to me or configuration
// allowed. The last case shows that `mine` without an enrolled owner does not count.
TEST_F(NodeSettingsFixture, EditingNeedsAReadableStoreAndOwnershipOrPermission) {
  const struct {
    bool busy, storeOk, enrolled, mine, allowed, edit;
  } cases[] = {{true, true, true, true, true, false},    {false, false, true, true, true, false},
               {false, true, true, true, false, true},   {false, true, true, false, true, true},
               {false, true, true, false, false, false}, {false, true, false, false, true, true},
               {false, true, false, true, false, false}};
  EXPECT_FALSE(panel->_canEdit()) << "nothing read yet";
  for (const auto& c : cases) {
    QuarnNodeIdentity id;
    id.storeOk = c.storeOk;
    id.ownerEnrolled = c.enrolled;
    id.mine = c.mine;
    id.configurationAllowed = c.allowed;
    panel->identity = id;
    panel->busy = c.busy;
    EXPECT_EQ(panel->_canEdit(), c.edit) << c.busy << c.storeOk << c.enrolled << c.mine << c.allowed;
  }
}

TEST_F(NodeSettingsFixture, FormChecksCountBytesAndRanges) {
  panel->setWifiMode(QuarnWifiMode::station);
  std::string two16, two17;
  // The letter takes two bytes in UTF-8, so 16 of them make exactly 32 bytes and pass, while 17
  // make 34 and fail, although both are well under 32 characters.
  for (int i = 0; i < 16; ++i) two16 += "\u00e9";
  two17 = two16 + "\u00e9";
  panel->ssid.setText(two16);
  EXPECT_FALSE(panel->ssidError());
  panel->ssid.setText(two17);
  EXPECT_EQ(panel->ssidError(), "SSID must be 1\u201332 UTF-8 bytes.");
  panel->passphrase.setText(std::string(33, 'p'));
  EXPECT_EQ(panel->passphraseError(), "Passphrase must be at most 32 UTF-8 bytes.");
  panel->setClearPassphrase(true);
  EXPECT_TRUE(panel->passphrase.text().empty()) << "ticking clears the field";
  EXPECT_FALSE(panel->passphraseError());
  panel->channel.setText("");
  EXPECT_EQ(panel->channelError(), "Channel must be 1\u201314.");
  // The overlong SSID and the empty channel are still in the fields; they stop being errors
  // because neither applies with WiFi off.
  panel->setWifiMode(QuarnWifiMode::off);
  EXPECT_FALSE(panel->ssidError());
  EXPECT_FALSE(panel->channelError());
  panel->setWifiMode(std::nullopt);
  EXPECT_EQ(panel->wifiModeError(), "Choose a WiFi mode.");

  // 9 and 601 lie just outside the range, and 10 and 600 are its inclusive ends. Text that is not
  // a number and an empty field give the same message.
  for (const char* window : {"9", "601", "ten", ""}) {
    panel->pairingWindow.setText(window);
    EXPECT_EQ(panel->windowError(), "Pairing window must be 10\u2013600 seconds.") << window;
  }
  for (const char* window : {"10", "600"}) {
    panel->pairingWindow.setText(window);
    EXPECT_FALSE(panel->windowError()) << window;
  }
}

TEST_F(NodeSettingsFixture, AReadIsOneSessionThatFillsTheForms) {
  panel->_read();
  EXPECT_TRUE(panel->busy);
  // Checked before anything has run, so the session must be opened inside the call itself and not
  // when the answer arrives.
  EXPECT_EQ(sessions, std::vector<bool>{true});
  panel->_read(); // ignored while busy
  finish();
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));
  EXPECT_EQ(count("quarn_node_get"), 1u);
  ASSERT_TRUE(panel->identity);
  ASSERT_TRUE(panel->name);
  EXPECT_EQ(panel->radioName.text(), panel->name->name);
  ASSERT_TRUE(panel->radio);
  EXPECT_FALSE(panel->radioRows().empty());
  EXPECT_EQ(panel->ownershipText(), "Unowned");
  EXPECT_TRUE(panel->showsEnroll());
  EXPECT_FALSE(panel->_canEdit()) << "an unowned radio that takes no foreign settings";

  // A refresh keeps a mode chosen but not saved while the node's is unchanged.
  const std::optional<QuarnWifiMode> nodeMode = panel->wifi->mode;
  // Picks a mode that differs from the node's, whatever that is: access point if it is in station
  // mode, otherwise station, also when no mode was reported.
  const QuarnWifiMode other = nodeMode == QuarnWifiMode::station ? QuarnWifiMode::accessPoint : QuarnWifiMode::station;
  panel->setWifiMode(other);
  panel->_read();
  finish();
  EXPECT_EQ(panel->wifi->mode, nodeMode);
  EXPECT_EQ(panel->selectedWifiMode, other);
}

TEST_F(NodeSettingsFixture, FailuresAndDisposalStillEndTheSession) {
  panel->_read();
  // A successful read first, so that there are readings for code 7 to drop.
  finish();
  ASSERT_TRUE(panel->identity);

  standin::failNextNodeCommand(*server, "The radio did not answer.", 7);
  sessions.clear();
  panel->_read();
  finish();
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));
  EXPECT_EQ(panel->error, "The radio did not answer.");
  EXPECT_FALSE(panel->identity) << "code 7 drops the readings";
  EXPECT_FALSE(panel->wifi);
  EXPECT_FALSE(panel->bt);

  // After the previous failure the panel must still accept a new read, and the new error must
  // replace the old one.
  standin::failNextNodeCommand(*server, "Busy.", 2);
  panel->_read();
  finish();
  EXPECT_EQ(panel->error, "Busy.");

  sessions.clear();
  panel->_read();
  // The panel is destroyed while its command is still under way, so the closing session call has
  // to come without touching it.
  panel.reset();
  for (int i = 0; i < 4; ++i) {
    runFor(20);
    clock.advance(1600);
  }
  // finish() would return at once here because it treats a missing panel as done, so the wait is
  // for the second session entry instead.
  ASSERT_TRUE(runUntil([&] { return sessions.size() == 2; }, 3000));
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));
}

TEST_F(NodeSettingsFixture, WifiOffSendsOnlyTheModeAndInvalidInputSendsNothing) {
  readAndEnrol();
  panel->setWifiMode(QuarnWifiMode::station);
  panel->channel.setText("");
  panel->_saveWifi();
  // Rejected before any operation starts, so there is nothing to wait for and the panel is not
  // left busy.
  EXPECT_FALSE(panel->busy);
  EXPECT_EQ(count("quarn_node_set_wifi"), 0u);
  EXPECT_EQ(panel->channelError(), "Channel must be 1\u201314.");

  panel->setWifiMode(QuarnWifiMode::off);
  // 40 bytes would be too long for an SSID, but with WiFi off it must neither block the save nor
  // be sent.
  panel->ssid.setText(std::string(40, 's'));
  panel->_saveWifi();
  finish();
  const auto sent = server->receivedRequests("quarn_node_set_wifi");
  ASSERT_EQ(sent.size(), 1u);
  Json payload = sent[0];
  // These two keys belong to the request envelope. With them removed, comparing the whole object
  // proves that no SSID, passphrase or channel slipped in.
  payload.erase("action");
  payload.erase("request_id");
  EXPECT_EQ(payload, (Json{{"port", kPort}, {"mode", "off"}}));
  EXPECT_EQ(panel->notice, "WiFi settings accepted.");
  EXPECT_EQ(panel->selectedWifiMode, QuarnWifiMode::off);
}

TEST_F(NodeSettingsFixture, NamesAreSentTrimmedAndTheDefaultIsAnnounced) {
  readAndEnrol();
  panel->radioName.setText("  Hill  ");
  panel->_saveNodeName();
  finish();
  EXPECT_EQ(server->receivedRequests("quarn_node_set_name").back()["name"], "Hill");
  EXPECT_EQ(panel->notice, "The radio is now called \"Hill\".");
  // Spaces trim to an empty name, which is sent as a request for the default instead of being
  // rejected.
  panel->radioName.setText("   ");
  panel->_saveNodeName();
  finish();
  EXPECT_EQ(server->receivedRequests("quarn_node_set_name").back()["name"], "");
  ASSERT_TRUE(panel->name);
  EXPECT_EQ(panel->notice, "The radio is back to its default name, " + panel->name->defaultName + ".");
}

TEST_F(NodeSettingsFixture, ARefusedForgetKeepsTheReadings) {
  readAndEnrol();
  // The refusal comes as an ordinary reply with `ok` set to false and not as an error event, so
  // the panel has to look at that field before it drops the readings.
  server->script("quarn_node_forget", [](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
    Json reply = standin::event("quarn_node_forgotten");
    reply["ok"] = false;
    reply["node_pub"] = "ab";
    reply["nodes"] = Json::array();
    return reply;
  });
  panel->_forget();
  finish();
  EXPECT_EQ(confirmTitles, std::vector<std::string>{"Forget this node?"});
  EXPECT_EQ(panel->error, "The node refused to forget its owner.");
  EXPECT_TRUE(panel->identity);
  EXPECT_EQ(sessions, (std::vector<bool>{true, false}));

  confirmAnswer = false;
  panel->_forget();
  finish();
  // The one request is from the first attempt, so the count would be 2 if the declined one had
  // been sent.
  EXPECT_EQ(count("quarn_node_forget"), 1u) << "a declined confirmation sends nothing";
}

} // namespace
} // namespace quarn::test
