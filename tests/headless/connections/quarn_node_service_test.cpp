// Node commands against scripted replies: the payloads each operation sends,
// how refusals, unexpected events and malformed replies fail, the reading
// rules of the models, and the notice after a change.
#include <gtest/gtest.h>

#include <memory>

#include "lib/services/quarn_node_service.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// State shared between a test and the service under test. The test sets the reply before a call
// and reads the recorded action and payload afterwards. It is held through a shared_ptr, so both
// sides see the same object, even if the reply is swapped between calls.
struct Script {
  Json reply;
  std::vector<std::pair<std::string, Json>> sent;
};

// Stands in for the connection to the node. The parameters are taken by value so that they live in
// the coroutine frame. The reply is copied out, not moved, so one script can answer several calls
// in a row.
Task<Json> answer(std::shared_ptr<Script> script, std::string action, Json payload) {
  script->sent.emplace_back(std::move(action), std::move(payload));
  co_return script->reply;
}

// Ties a service to its script. The order of the members matters: the initialiser of service
// copies script, so script must be declared, and thus constructed, first. The callback holds its
// own shared_ptr and does not point back into this struct.
struct Scripted {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  QuarnNodeService service{[s = script](std::string action, Json payload) {
    return answer(s, std::move(action), std::move(payload));
  }};
  void replyWith(const char* text) { script->reply = Json::parse(text); }
};

// Runs a task to its end and hands back its outcome, where a thrown exception shows up as the
// error text and a result as the value. EXPECT_TRUE only records a task that did not finish; the
// outcome is still read after it.
template <typename T>
Outcome<T> runToOutcome(Task<T> task) {
  auto out = startTask(std::move(task));
  EXPECT_TRUE(finish(out));
  return *out;
}

// A complete reply that the tests below edit one part at a time. Several values have an unexpected
// type on purpose: "yes" and 1 where a flag belongs, 3.9 and 125000.7 where whole numbers belong,
// and a number for the Bluetooth state. The radio part leaves out airtime_limit_short so that an
// absent limit is covered too.
const char* kState = R"({"event":"quarn_node_state","node_pub":"ab12","quarn_fw":"1.2","rnode_fw":"1.78",
  "owner_enrolled":true,"enroll_window_open":"yes","store_ok":true,"mine":true,"factory_compat":false,
  "configuration_allowed":1,"recovery_message":null,"owner_epoch":3.9,"have_owner_key":true,"source":2,
  "radio":{"frequency":868000000,"bandwidth":125000.7,"spreadingfactor":8,"codingrate":5,"txpower":14,
           "airtime_limit_long":1.0,"radio_on":true,"model":161},
  "wifi":{"supported":true,"mode":"ap","ssid":"node","channel":6,"psk_set":true,"state":"up","ip":"10.0.0.2",
          "unaccepted_tags":null},
  "bt":{"supported":true,"state":3,"bonds":2,"pairing_open":false,"window_s":60,"enabled":true},
  "name":{"name":"Hill","default":"RNode 12ab","custom":true}})";

TEST(QuarnNodeService, PayloadsCarryOnlyWhatWasGiven) {
  struct Case {
    const char* what;
    // Takes the service as an argument because the loop builds a new one for each case, after this
    // table exists.
    std::function<Task<bool>(QuarnNodeService&)> call;
    const char* action;
    const char* payload;
  };
  // Each call is wrapped to a Task<bool> so one table holds them all.
  auto ok = [](auto task) -> Task<bool> {
    // The result is dropped, but an exception from the operation passes through the wrapper and
    // still reaches the outcome.
    co_await std::move(task);
    co_return true;
  };
  // An optional argument that is not given leaves no key behind, while an empty string is a value
  // and is sent: the passphrase "" becomes "psk":"". Note the argument order of setWifi, where the
  // passphrase comes before the network name although the payload lists ssid first.
  const Case cases[] = {
      {"read", [&](auto& s) { return ok(s.get("/dev/ttyUSB0")); }, "quarn_node_get", R"({"port":"/dev/ttyUSB0"})"},
      {"Wi-Fi off alone",
       [&](auto& s) { return ok(s.setWifi("/dev/ttyUSB0", std::nullopt, QuarnWifiMode::off, std::nullopt, std::nullopt)); },
       "quarn_node_set_wifi", R"({"port":"/dev/ttyUSB0","mode":"off"})"},
      {"Wi-Fi with everything, an empty passphrase clears it",
       [&](auto& s) { return ok(s.setWifi("/dev/ttyUSB0", 6, QuarnWifiMode::station, "", "home")); },
       "quarn_node_set_wifi", R"({"port":"/dev/ttyUSB0","mode":"sta","ssid":"home","psk":"","channel":6})"},
      {"Bluetooth with nothing", [&](auto& s) { return ok(s.setBluetooth("/dev/ttyUSB0")); }, "quarn_node_set_bt",
       R"({"port":"/dev/ttyUSB0"})"},
      {"Bluetooth debond", [&](auto& s) { return ok(s.setBluetooth("/dev/ttyUSB0", {.debond = true})); },
       "quarn_node_set_bt", R"({"port":"/dev/ttyUSB0","debond":true})"},
      {"Bluetooth everything",
       [&](auto& s) {
         // The two false values differ: debond is sent only when true, so false leaves it out,
         // whereas enabled is a real setting and its false must reach the node.
         return ok(s.setBluetooth("/dev/ttyUSB0", {.debond = false, .enabled = false, .pairing = true, .windowSeconds = 120}));
       },
       "quarn_node_set_bt", R"({"port":"/dev/ttyUSB0","pairing":true,"window_s":120,"enabled":false})"},
      {"name", [&](auto& s) { return ok(s.setName("/dev/ttyUSB0", "Hill")); }, "quarn_node_set_name",
       R"({"port":"/dev/ttyUSB0","name":"Hill"})"},
      {"enrol without a key", [&](auto& s) { return ok(s.enroll("/dev/ttyUSB0", "Me", std::nullopt)); },
       "quarn_node_enroll", R"({"port":"/dev/ttyUSB0","name":"Me"})"},
      {"enrol with a key", [&](auto& s) { return ok(s.enroll("/dev/ttyUSB0", "Me", "ab12")); }, "quarn_node_enroll",
       R"({"port":"/dev/ttyUSB0","name":"Me","node_pub":"ab12"})"},
      {"rescue", [&](auto& s) { return ok(s.rescue("/dev/ttyUSB0", "ab12")); }, "quarn_node_rescue",
       R"({"port":"/dev/ttyUSB0","node_pub":"ab12","replace_identity":true})"},
      {"forget", [&](auto& s) { return ok(s.forget("/dev/ttyUSB0")); }, "quarn_node_forget",
       R"({"port":"/dev/ttyUSB0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    // An error reply ends every operation in the table the same way, so no case needs a
    // well-formed answer of its own type. The payload has been recorded by then.
    s.script->reply = Json::object({{"event", "error"}, {"error", "Node busy"}});
    const auto out = runToOutcome(c.call(s.service));
    EXPECT_EQ(out.error, "Node busy"); // answered, whatever the operation
    // Fatal, because the next lines index the first entry. It also shows that an operation sends
    // one command and does not try again after a refusal.
    ASSERT_EQ(s.script->sent.size(), 1u);
    EXPECT_EQ(s.script->sent[0].first, c.action);
    // Comparing the dumped text makes the order of the keys count, not only their values.
    EXPECT_EQ(s.script->sent[0].second.dump(), Json::parse(c.payload).dump());
  }
}

// A refusal keeps a numeric code, cut to a whole number (7.8 gives 7), and drops one that is text.
// Its action is the one named in the reply if that is a string; otherwise, as with 5 or no action
// at all, it is the command that was sent. A reply of another event type gets a sentence built
// from the sent command.
TEST(QuarnNodeService, RefusalsAndUnexpectedEvents) {
  struct Case {
    const char* reply;
    std::string error;
    std::optional<std::int64_t> code;
    std::string action;
  };
  const Case cases[] = {
      {R"({"event":"error","error":"Enrolment window closed","code":7})", "Enrolment window closed", 7,
       "quarn_node_get"},
      {R"({"event":"error","error":"Store unreadable","code":7.8,"action":"quarn_node_read"})", "Store unreadable", 7,
       "quarn_node_read"},
      {R"({"event":"error","error":"Not here","code":"not_implemented","action":5})", "Not here", std::nullopt,
       "quarn_node_get"},
      {R"({"event":"quarn_node_wifi","wifi":{}})", "Unexpected reply to quarn_node_get.", std::nullopt,
       "quarn_node_get"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Scripted s;
    s.replyWith(c.reply);
    // Shared with the coroutine, which fills it only if the expected exception type arrives.
    auto thrown = std::make_shared<std::optional<QuarnNodeException>>();
    // The lambda captures nothing and gets what it needs as parameters, which are copied into the
    // coroutine frame; captures would stay in the lambda object instead. It catches the exception
    // itself because the tests need its code and action, not just the error text.
    auto catcher = [](QuarnNodeService* service, std::shared_ptr<std::optional<QuarnNodeException>> into)
        -> Task<void> {
      try {
        auto read = service->get("/dev/ttyUSB0");
        co_await std::move(read);
      } catch (const QuarnNodeException& e) {
        *into = e;
      }
    };
    auto done = startTask(catcher(&s.service, thrown));
    ASSERT_TRUE(finish(done));
    // Without an exception the optional is empty and the checks below would read nothing, so this
    // one stops the test.
    ASSERT_TRUE(thrown->has_value());
    EXPECT_EQ(std::string((*thrown)->what()), c.error);
    EXPECT_EQ((*thrown)->error, c.error);
    EXPECT_EQ((*thrown)->code, c.code);
    EXPECT_EQ((*thrown)->action, c.action);
  }
}

TEST(QuarnNodeService, StateIsReadByTheReadingRules) {
  Scripted s;
  s.replyWith(kState);
  const auto out = runToOutcome(s.service.get("/dev/ttyUSB0"));
  ASSERT_TRUE(out.value) << out.error;
  const QuarnNodeState& st = *out.value;
  EXPECT_EQ(st.identity.nodePub, "ab12");
  EXPECT_EQ(st.identity.ownerEpoch, 3); // truncated
  EXPECT_TRUE(st.identity.ownerEnrolled);
  EXPECT_FALSE(st.identity.enrollWindowOpen); // only true is true
  // The reply has 1 here, which does not count as true either.
  EXPECT_FALSE(st.identity.configurationAllowed);
  EXPECT_FALSE(st.identity.recoveryMessage);
  EXPECT_EQ(st.radio.bandwidth, 125000);
  EXPECT_EQ(st.radio.airtimeLimitLong, 1.0);
  // The limits are kept as JSON values, so a key missing from the reply reads as null and stays
  // distinct from a limit of 0.
  EXPECT_TRUE(st.radio.airtimeLimitShort.is_null());
  EXPECT_EQ(st.wifi.mode, QuarnWifiMode::accessPoint);
  EXPECT_EQ(st.wifi.channel, 6);
  // A null list reads as an empty one, not as a malformed reply.
  EXPECT_TRUE(st.wifi.acceptance.unacceptedTags.empty());
  // The number 3 is turned into text, since the state is held as a string.
  EXPECT_EQ(st.bt.state, "3");
  EXPECT_EQ(st.bt.windowSeconds, 60);
  ASSERT_TRUE(st.name);
  EXPECT_EQ(st.name->name, "Hill");
  EXPECT_TRUE(st.name->custom);

  // One edit to the full reply and the check for its effect. These edits must still give a
  // readable state; those that must fail are in the next test.
  struct Variant {
    const char* what;
    std::function<void(Json&)> change;
    std::function<void(const QuarnNodeState&)> check;
  };
  // Modes are matched by exact case, and one that is not recognised leaves the mode empty without
  // failing the read. In the same way an unusable name is dropped while the rest of the state
  // survives.
  const Variant variants[] = {
      {"upper-case mode", [](Json& j) { j["wifi"]["mode"] = "AP"; },
       [](const QuarnNodeState& v) { EXPECT_FALSE(v.wifi.mode); }},
      {"unknown mode", [](Json& j) { j["wifi"]["mode"] = "mesh"; },
       [](const QuarnNodeState& v) { EXPECT_FALSE(v.wifi.mode); }},
      {"a name with an error", [](Json& j) { j["name"]["error"] = "Name unreadable"; },
       [](const QuarnNodeState& v) { EXPECT_FALSE(v.name); }},
      {"a name that is no object", [](Json& j) { j["name"] = "Hill"; },
       [](const QuarnNodeState& v) { EXPECT_FALSE(v.name); }},
      {"no name", [](Json& j) { j.erase("name"); }, [](const QuarnNodeState& v) { EXPECT_FALSE(v.name); }},
      {"an effective state", [](Json& j) { j["wifi"]["effective"] = Json::parse(R"({"mode":"sta","error":"x"})"); },
       [](const QuarnNodeState& v) {
         // A fatal assertion returns only from this lambda, which is why the lambda must return
         // void; the loop then goes on to the next variant.
         ASSERT_TRUE(v.wifi.effective);
         EXPECT_EQ(v.wifi.effective->mode, QuarnWifiMode::station);
         EXPECT_EQ(v.wifi.effective->error, "x");
       }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    // Parsed anew for each variant so that edits do not pile up.
    Json reply = Json::parse(kState);
    v.change(reply);
    s.script->reply = reply;
    const auto read = runToOutcome(s.service.get("/dev/ttyUSB0"));
    ASSERT_TRUE(read.value) << read.error;
    v.check(*read.value);
  }
}

// Marks where leniency ends. A fractional owner_epoch is truncated, but a missing, null or text
// one fails; enroll_window_open reads "yes" as false, but psk_set rejects it. An error event
// without its sentence is also a format error, not a refusal.
TEST(QuarnNodeService, MalformedRepliesFailAsFormatErrors) {
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"no owner_epoch", [](Json& j) { j.erase("owner_epoch"); }},
      {"null owner_epoch", [](Json& j) { j["owner_epoch"] = nullptr; }},
      {"owner_epoch as text", [](Json& j) { j["owner_epoch"] = "3"; }},
      {"node_pub missing", [](Json& j) { j.erase("node_pub"); }},
      {"radio missing", [](Json& j) { j.erase("radio"); }},
      {"wifi not an object", [](Json& j) { j["wifi"] = Json::array(); }},
      {"ssid a number", [](Json& j) { j["wifi"]["ssid"] = 5; }},
      {"psk_set a word", [](Json& j) { j["wifi"]["psk_set"] = "yes"; }},
      {"a tag that is no integer", [](Json& j) { j["bt"]["unaccepted_tags"] = Json::parse(R"([1,"x"])"); }},
      {"an effective state that is no object", [](Json& j) { j["bt"]["effective"] = "on"; }},
      {"a count that is text", [](Json& j) { j["bt"]["bonds"] = "2"; }},
      {"an error without a sentence", [](Json& j) { j = Json::parse(R"({"event":"error","code":7})"); }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    Scripted s;
    Json reply = Json::parse(kState);
    // May replace the whole document, as the last case does, and not just edit it.
    change(reply);
    s.script->reply = reply;
    auto kind = std::make_shared<std::string>();
    // Sorts the result into three words. "none" is written only if the read completes; an
    // exception of some other type leaves the string empty, which fails the comparison as well.
    auto catcher = [](QuarnNodeService* service, std::shared_ptr<std::string> into) -> Task<void> {
      try {
        auto read = service->get("/dev/ttyUSB0");
        co_await std::move(read);
        *into = "none";
      } catch (const QuarnNodeFormatError&) {
        *into = "format";
      } catch (const QuarnNodeException&) {
        *into = "refusal";
      }
    };
    ASSERT_TRUE(finish(startTask(catcher(&s.service, kind))));
    EXPECT_EQ(*kind, "format");
  }
}

TEST(QuarnNodeService, ChangeResultsAndTheirNotices) {
  Scripted s;
  s.replyWith(R"({"event":"quarn_node_bt","bt":{"supported":true,"runtime_pending":true,"unaccepted_tags":[4],
      "effective":{"supported":true,"error":"Timed out"}}})");
  auto bt = runToOutcome(s.service.setBluetooth("/dev/ttyUSB0", {.enabled = true}));
  ASSERT_TRUE(bt.value) << bt.error;
  const QuarnNodeBluetooth& b = *bt.value;
  ASSERT_TRUE(b.effective);
  // Tags that were not understood take precedence: the reply is also pending and carries the
  // effective error "Timed out", yet the notice mentions neither.
  EXPECT_EQ(b.acceptance.notice("Bluetooth settings", b.effective->error),
            "Bluetooth settings: some requested settings were not understood by the node. Read settings before "
            "retrying.");

  struct Case {
    bool pending;
    std::optional<std::string> effectiveError;
    const char* expected;
  };
  // With all tags understood, the pending part and the effective error are independent: each adds
  // its own wording, and the error is appended after the first sentence.
  const Case cases[] = {
      {false, std::nullopt, "WiFi settings accepted."},
      {true, "Timed out",
       "WiFi settings accepted; application was pending when the node replied. Could not read effective state: "
       "Timed out"},
      {false, "Timed out", "WiFi settings accepted. Could not read effective state: Timed out"},
  };
  for (const Case& c : cases) {
    // A default acceptance has no unaccepted tags, so the notice takes the accepted wording.
    QuarnNodeAcceptance a;
    a.runtimePending = c.pending;
    EXPECT_EQ(a.notice("WiFi settings", c.effectiveError), c.expected);
  }

  s.replyWith(R"({"event":"quarn_node_name","name":{"name":"Hill","default":"RNode 12ab","custom":true}})");
  auto name = runToOutcome(s.service.setName("/dev/ttyUSB0", "Hill"));
  ASSERT_TRUE(name.value) << name.error;
  EXPECT_EQ(name.value->defaultName, "RNode 12ab");

  // A null fw in a listed node must not make the reply malformed.
  s.replyWith(R"({"event":"quarn_node_forgotten","ok":true,"node_pub":"ab12",
      "nodes":[{"node_pub":"cd34","name":"Other","owner_epoch":1,"model":161,"fw":null}]})");
  auto forgotten = runToOutcome(s.service.forget("/dev/ttyUSB0"));
  ASSERT_TRUE(forgotten.value) << forgotten.error;
  EXPECT_TRUE(forgotten.value->ok);
  ASSERT_EQ(forgotten.value->nodes.size(), 1u);
  EXPECT_EQ(forgotten.value->nodes[0].name, "Other");

  // This node leaves out model and fw altogether, and the null radio must read as absent.
  s.replyWith(R"({"event":"quarn_node_enrolled","node":{"node_pub":"ab12","name":"Hill","owner_epoch":4},
      "owner_pub":"ff00","already":false,"radio":null})");
  auto enrolled = runToOutcome(s.service.enroll("/dev/ttyUSB0", "Me", std::nullopt));
  ASSERT_TRUE(enrolled.value) << enrolled.error;
  EXPECT_EQ(enrolled.value->node.ownerEpoch, 4);
  EXPECT_FALSE(enrolled.value->radio);
}

} // namespace
} // namespace quarn::test
