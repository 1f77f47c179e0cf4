// The interface configuration map: maps built for new interfaces, stored
// maps read for editing and sent back (key order is observable), switches,
// access codes, and the issue records of replies.
#include <gtest/gtest.h>

#include <functional>

#include "lib/screens/connections/logic/interface_config_map.hpp"

namespace quarn {
namespace {

// A form as a dialog opens it for a new interface: every field of the kind
// with its initial text.
InterfaceFormValues newForm(const std::string& kind, const std::string& name) {
  InterfaceFormValues form;
  form.kind = kind;
  // Nothing is trimmed here. The name goes in as given and buildInterfaceConfig trims it, which
  // the second case below relies on.
  form.texts["name"] = name;
  // With false as the last argument an I2P interface's connectable starts as "Yes". A stored map
  // that lacks the key reads as "No" instead, as the editing test below shows.
  for (const std::string& key : interfaceKindKeys(kind)) form.texts[key] = initialInterfaceText(kind, key, false);
  return form;
}

// Each row opens a fresh form, applies its edit and compares the built map with the expected one
// as dumped text. Comparing dumps makes the order of the keys part of the contract, so reordering
// a kind's keys fails here even if the values stay the same.
TEST(InterfaceConfigMap, NewInterfacesAreWrittenInKeyOrder) {
  struct Case {
    const char* what;
    std::string kind;
    // Runs after the form has its initial texts, so a row states just what the user would change.
    std::function<void(InterfaceFormValues&)> edit;
    // Raw JSON that is parsed and dumped again before comparing. Line breaks and indentation
    // inside the literals therefore don't matter, but key order and value types do: "4242" is not
    // the same as 4242.
    const char* expected;
  };
  // Empty texts are not treated alike. A TCP client still sends target_host as "" and a radio
  // sends bandwidth and txpower as "", while an I2P interface leaves peers out. A new map with no
  // access code carries neither network_name nor passphrase.
  const Case cases[] = {
      {"a TCP client with only a name", "TCPClientInterface", [](auto&) {},
       R"({"name":"Gate","type":"TCPClientInterface","target_host":"","target_port":"4242"})"},
      {"texts are trimmed, the access code is not", "TCPClientInterface",
       [](InterfaceFormValues& f) {
         // Trimmed on the way out: "  Gate " is sent as "Gate", and target_host loses its spaces
         // in the same way.
         f.texts["name"] = "  Gate ";
         f.texts["target_host"] = " node.example ";
         // Spaces are kept in both access-code fields, since they belong to the code. Trimming "
         // team net " would send a different network name from the one typed.
         f.texts["network_name"] = " team net ";
         f.texts["passphrase"] = " secret ";
       },
       R"({"name":"Gate","type":"TCPClientInterface","target_host":"node.example","target_port":"4242",
           "network_name":" team net ","passphrase":" secret "})"},
      {"an I2P interface without peers", "I2PInterface", [](auto&) {},
       R"({"name":"Gate","type":"I2PInterface","connectable":"Yes"})"},
      {"a UDP interface keeps its filled keys", "UDPInterface", [](auto&) {},
       R"({"name":"Gate","type":"UDPInterface","listen_ip":"0.0.0.0","listen_port":"4242","forward_port":"4242"})"},
      {"an AX.25 modem writes the KISS keys then its own", "AX25KISSInterface",
       [](InterfaceFormValues& f) { f.texts["callsign"] = "N0CALL"; },
       R"({"name":"Gate","type":"AX25KISSInterface","port":"","speed":"9600","databits":"8","parity":"none",
           "stopbits":"1","preamble":"350","txtail":"20","persistence":"64","slottime":"20","flow_control":"No",
           "callsign":"N0CALL","ssid":"0"})"},
      {"a Backbone listener", "BackboneInterface", [](auto&) {},
       R"({"name":"Gate","type":"BackboneInterface","listen_on":"0.0.0.0","port":"4242"})"},
      {"a radio on Wi-Fi is sent as a radio", std::string(kRNodeWifiKind),
       [](InterfaceFormValues& f) {
         f.texts["wifi_host"] = " rnode.local ";
         f.texts["frequency"] = "868000000";
       },
       R"({"name":"Gate","type":"RNodeInterface","port":"tcp://rnode.local","frequency":"868000000",
           "bandwidth":"","spreadingfactor":"8","codingrate":"5","txpower":""})"},
      {"auto-discovery has only the common keys", "AutoInterface", [](auto&) {},
       R"({"name":"Gate","type":"AutoInterface"})"},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    InterfaceFormValues form = newForm(c.kind, "Gate");
    c.edit(form);
    EXPECT_EQ(buildInterfaceConfig(form).dump(), Json::parse(c.expected).dump());
  }
}

// A full round trip: the stored map is read into form texts, the texts are checked, the user's
// edit is applied, and the form is built again with the stored map beside it. Keys that were
// stored keep their places, and those the form adds follow after them.
TEST(InterfaceConfigMap, StoredMapsGoBackWithWhatTheUserLeftAlone) {
  struct Case {
    const char* what;
    const char* stored;
    // A selection of the texts, not the whole form. Values that were numbers, booleans or lists
    // appear as text, and absent keys show the initial text used for editing, such as "5" for a
    // radio's codingrate.
    std::vector<std::pair<std::string, std::string>> shown; // form texts after reading
    std::function<void(InterfaceFormValues&)> edit;
    const char* expected;
  };
  // Added keys start with edit_name, the name as stored. A map without config_sha256 gets it as
  // null. An older spelling left alone keeps its value and type: in the first row port stays the
  // number 4242 while listen_port is added as "4242". Once the text is changed, the older spelling
  // follows: a TCP server edited to 5001 sends "5001" under both port and listen_port.
  const Case cases[] = {
      {"UDP stored with only a port",
       R"({"name":"U","type":"UDPInterface","port":4242,"config_sha256":"d1"})",
       {{"listen_port", "4242"}, {"forward_port", "4242"}, {"listen_ip", ""}, {"forward_ip", ""}},
       [](auto&) {},
       R"({"name":"U","type":"UDPInterface","port":4242,"config_sha256":"d1","edit_name":"U",
           "listen_port":"4242","forward_port":"4242","network_name":"","passphrase":""})"},
      {"I2P peers as a list, connectable as a boolean",
       R"({"name":"I","type":"I2PInterface","peers":["a.b32.i2p","b.b32.i2p"],"connectable":true,"config_sha256":"d2"})",
       {{"peers", "a.b32.i2p, b.b32.i2p"}, {"connectable", "true"}},
       [](auto&) {},
       R"({"name":"I","type":"I2PInterface","peers":"a.b32.i2p, b.b32.i2p","connectable":"true",
           "config_sha256":"d2","edit_name":"I","network_name":"","passphrase":""})"},
      {"a switch flipped off and on again",
       R"({"name":"K","type":"I2PInterface","connectable":1,"config_sha256":"d3"})",
       {{"connectable", "1"}, {"peers", ""}},
       [](InterfaceFormValues& f) {
         // The stored 1 reads as on, so the first flip writes a text that reads as off and the
         // second writes "Yes". The switch ends where it began, yet "Yes" is sent and not 1,
         // whereas an untouched true in the row above goes back as "true".
         f.texts["connectable"] = interfaceSwitchText(!interfaceSwitchOn(f.texts["connectable"]));
         f.texts["connectable"] = interfaceSwitchText(!interfaceSwitchOn(f.texts["connectable"]));
       },
       R"({"name":"K","type":"I2PInterface","connectable":"Yes","config_sha256":"d3","edit_name":"K","peers":"",
           "network_name":"","passphrase":""})"},
      {"a missing switch starts off when editing",
       R"({"name":"K","type":"I2PInterface","sha":"x"})",
       {{"connectable", "No"}},
       [](auto&) {},
       R"({"name":"K","type":"I2PInterface","sha":"x","edit_name":"K","config_sha256":null,"peers":"",
           "connectable":"No","network_name":"","passphrase":""})"},
      {"the local bridge stays a radio on a port",
       R"({"name":"R","type":"RNodeInterface","port":"tcp://127.0.0.1","frequency":868000000,"config_sha256":"d4"})",
       {{"port", "tcp://127.0.0.1"}, {"frequency", "868000000"}, {"codingrate", "5"}},
       [](auto&) {},
       R"({"name":"R","type":"RNodeInterface","port":"tcp://127.0.0.1","frequency":"868000000",
           "config_sha256":"d4","edit_name":"R","bandwidth":"","spreadingfactor":"8","codingrate":"5","txpower":"",
           "network_name":"","passphrase":""})"},
      {"a radio on a local address becomes a radio on Wi-Fi",
       R"({"name":"W","type":"RNodeInterface","port":"tcp://192.168.1.42","config_sha256":"d5"})",
       {{"wifi_host", "192.168.1.42"}},
       [](auto&) {},
       R"({"name":"W","type":"RNodeInterface","port":"tcp://192.168.1.42","config_sha256":"d5","edit_name":"W",
           "frequency":"","bandwidth":"","spreadingfactor":"8","codingrate":"5","txpower":"",
           "network_name":"","passphrase":""})"},
      {"the old access-code spellings are kept in step",
       R"({"name":"T","type":"TCPClientInterface","target_host":"h","target_port":"1","networkname":"net",
           "pass_phrase":"old","passphrase":"older","config_sha256":"d6"})",
       {{"network_name", "net"}, {"passphrase", "old"}},
       [](InterfaceFormValues& f) { f.texts["passphrase"] = " new "; },
       R"({"name":"T","type":"TCPClientInterface","target_host":"h","target_port":"1","networkname":"net",
           "pass_phrase":" new ","passphrase":" new ","config_sha256":"d6","edit_name":"T","network_name":"net"})"},
      {"clearing the network name when editing sends it empty",
       R"({"name":"T","type":"TCPClientInterface","target_host":"h","network_name":"net","config_sha256":"d7"})",
       {{"network_name", "net"}, {"target_port", "4242"}},
       [](InterfaceFormValues& f) { f.texts["network_name"] = ""; },
       R"({"name":"T","type":"TCPClientInterface","target_host":"h","network_name":"","config_sha256":"d7",
           "edit_name":"T","target_port":"4242","passphrase":""})"},
      {"a Backbone connector with remote",
       R"({"name":"B","type":"BackboneInterface","remote":"hub.example","port":4242,"config_sha256":"d8"})",
       {{"target_host", "hub.example"}, {"target_port", "4242"}, {"listen_on", "0.0.0.0"}},
       [](InterfaceFormValues& f) { f.texts["target_port"] = "4243"; },
       R"({"name":"B","type":"BackboneInterface","remote":"hub.example","port":"4243","config_sha256":"d8",
           "edit_name":"B","target_host":"hub.example","target_port":"4243","network_name":"","passphrase":""})"},
      {"a Backbone listener stored with its older keys",
       R"({"name":"L","type":"BackboneInterface","listen_ip":"10.0.0.1","listen_port":4000,"config_sha256":"d9"})",
       {{"listen_on", "10.0.0.1"}, {"port", "4000"}},
       [](auto&) {},
       R"({"name":"L","type":"BackboneInterface","listen_ip":"10.0.0.1","listen_port":4000,"config_sha256":"d9",
           "edit_name":"L","listen_on":"10.0.0.1","port":"4000","network_name":"","passphrase":""})"},
      {"a TCP server stored with a port",
       R"({"name":"S","type":"TCPServerInterface","port":5000,"config_sha256":"da"})",
       {{"listen_port", "5000"}, {"listen_ip", "0.0.0.0"}},
       [](InterfaceFormValues& f) { f.texts["listen_port"] = "5001"; },
       R"({"name":"S","type":"TCPServerInterface","port":"5001","config_sha256":"da","edit_name":"S",
           "listen_ip":"0.0.0.0","listen_port":"5001","network_name":"","passphrase":""})"},
      {"a stored null reads as nothing typed",
       R"({"name":"N","type":"SerialInterface","port":null,"speed":115200,"config_sha256":"db"})",
       {{"port", ""}, {"speed", "115200"}, {"parity", "none"}},
       [](auto&) {},
       R"({"name":"N","type":"SerialInterface","port":"","speed":"115200","config_sha256":"db","edit_name":"N",
           "databits":"8","parity":"none","stopbits":"1","network_name":"","passphrase":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept for the whole pass, because it is needed twice: once to fill the form and again when
    // building, where it supplies the key order and the values the form does not cover, such as
    // sha.
    const Json stored = Json::parse(c.stored);
    InterfaceFormValues form = readInterfaceConfig(stored);
    // Has to come before the edit, since it checks what reading alone produced.
    for (const auto& [key, text] : c.shown) EXPECT_EQ(form.text(key), text) << key;
    c.edit(form);
    // Passing the stored map is what makes this an edit. Without it, as in the first test, no
    // edit_name or config_sha256 is written and an empty access code is left out instead of being
    // sent as "".
    EXPECT_EQ(buildInterfaceConfig(form, stored).dump(), Json::parse(c.expected).dump());
  }
}

// The form's kind is not a plain copy of the stored type: for a radio the port decides as well,
// and for a Backbone interface the keys decide which of its two forms is shown.
TEST(InterfaceConfigMap, KindsAndConnectorsAreReadFromTheStoredMap) {
  struct Case {
    const char* stored;
    const char* kind;
    // Set for a BackboneInterface that has a target_host. The same key under
    // BackboneClientInterface leaves it false, so the type matters as much as the key.
    bool connector;
  };
  const Case cases[] = {
      {R"({"type":"RNodeInterface","port":"/dev/ttyUSB0"})", "RNodeInterface", false},
      {R"({"type":"RNodeInterface","port":"tcp://127.0.0.1"})", "RNodeInterface", false},
      {R"({"type":"RNodeInterface","port":"tcp://127.0.0.1:4000"})", "RNodeWifi", false},
      {R"({"type":"BackboneInterface","target_host":"h"})", "BackboneInterface", true},
      {R"({"type":"BackboneInterface","listen_on":"0.0.0.0"})", "BackboneInterface", false},
      {R"({"type":"BackboneClientInterface","target_host":"h"})", "BackboneClientInterface", false},
      {R"({"type":"PipeInterface"})", "PipeInterface", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const InterfaceFormValues form = readInterfaceConfig(Json::parse(c.stored));
    // An unlisted type such as PipeInterface comes through unchanged, so a kind taken from a
    // stored map is not proof that isKnownInterfaceKind accepts it.
    EXPECT_EQ(form.kind, c.kind);
    EXPECT_EQ(form.backboneConnector, c.connector);
  }
  EXPECT_EQ(interfaceKinds().size(), 12u);
  // The Wi-Fi radio counts as a known kind although it is a form kind only: on sending it becomes
  // RNodeInterface.
  EXPECT_TRUE(isKnownInterfaceKind("RNodeWifi"));
  EXPECT_FALSE(isKnownInterfaceKind("PipeInterface"));
}

TEST(InterfaceConfigMap, SwitchesAndIssueRecords) {
  // Letter case is ignored, so "TRUE" and "Yes" both count as on.
  for (const char* on : {"yes", "Yes", "TRUE", "on", "1"}) EXPECT_TRUE(interfaceSwitchOn(on)) << on;
  // Anything outside the accepted words is off, and the text is matched whole: " yes" fails on its
  // leading space and "y" is no short form.
  for (const char* off : {"no", "", "0", "false", "y", " yes"}) EXPECT_FALSE(interfaceSwitchOn(off)) << off;

  const Json reply = Json::parse(R"({"event":"interface_checked","valid":false,"issues":[
      {"severity":"error","field":"target_port","message":"Port must be 1-65535","code":"port_range"},
      "not a record",
      {"severity":"warning","field":7,"message":"Power is high"}]})");
  // The plain string in the list is dropped and the order of the rest is kept. In the second
  // record the field is the number 7, which is not text and so becomes "", and the missing code
  // becomes "" too.
  const std::vector<InterfaceIssue> expected{{"error", "target_port", "Port must be 1-65535", "port_range"},
                                             {"warning", "", "Power is high", ""}};
  EXPECT_EQ(interfaceIssues(reply), expected);
  EXPECT_TRUE(interfaceIssues(Json::parse(R"({"event":"interface_checked","valid":true})")).empty());
  // An issues value that is not a list gives no records, the same as a reply without the key.
  EXPECT_TRUE(interfaceIssues(Json::parse(R"({"issues":"oops"})")).empty());
}

} // namespace
} // namespace quarn
