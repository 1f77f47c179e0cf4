// The detail page's rules without state: menus, access-code payloads, the
// discovery field checks and the status card's cells.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_status_model.hpp"

namespace quarn::test {
namespace {

// The menu has six fixed entries. A stored size that is not among them is added as a seventh at
// the end, so opening the page does not silently turn 8 into some other size. "64" and "auto" are
// already listed and add nothing.
TEST(InterfaceSettingsModel, AStoredSizeOutsideTheMenuGetsItsOwnEntryAndIsSentAsANumber) {
  const auto items = ifacSizeMenuItems("8");
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items.back().value, "8");
  EXPECT_EQ(items.back().label, "8-bit \u2014 as stored");
  EXPECT_EQ(ifacSizeMenuItems("64").size(), 6u);
  EXPECT_EQ(ifacSizeMenuItems("auto").size(), 6u);

  struct Case {
    const char* size;
    Json sent;
  };
  // Digits are sent as a JSON number. Text that is not wholly a number, such as "12x" or an empty
  // string, falls back to "auto" and is not cut down to 12.
  const Case cases[] = {{"8", 8}, {"auto", "auto"}, {"512", 512}, {"12x", "auto"}, {"", "auto"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ifacConfigPayload("LoRa", "n", "p", c.size, false)["ifac_size"], c.sent) << c.size;
  }
}

// The interface key and the pair apply_all and confirm exclude each other, for setting an access
// code as well as for removing one. Leaving the key in would name a single interface in a request
// meant for them all.
TEST(InterfaceSettingsModel, ApplyToAllReplacesTheInterfaceKey) {
  const Json one = ifacConfigPayload("LoRa", "net", "pw", "64", false);
  EXPECT_EQ(one.dump(), R"({"network_name":"net","passphrase":"pw","ifac_size":64,"interface":"LoRa"})");
  const Json all = ifacConfigPayload("LoRa", "net", "pw", "auto", true);
  EXPECT_FALSE(all.contains("interface"));
  EXPECT_EQ(all["apply_all"], true);
  EXPECT_EQ(all["confirm"], true);
  EXPECT_EQ(removeIfacPayload("LoRa", false).dump(), R"({"interface":"LoRa"})");
  EXPECT_EQ(removeIfacPayload("LoRa", true).dump(), R"({"apply_all":true,"confirm":true})");
}

// Trimming applies to edited text only. A loaded " spaced " left alone goes back with its spaces,
// since stripping them would change a working code. " spaced x" differs from what was loaded, so
// it is trimmed to "spaced x".
TEST(InterfaceSettingsModel, CredentialsAreSentAsLoadedUntilEdited) {
  EXPECT_EQ(credentialToSend(" spaced ", " spaced "), " spaced ");
  EXPECT_EQ(credentialToSend(" spaced x", " spaced "), "spaced x");
  EXPECT_EQ(credentialToSend("net  ", "net"), "net");
  EXPECT_EQ(credentialToSend("", ""), "");
}

TEST(InterfaceSettingsModel, TheInterfacesSettingsArePickedOutOfEveryReplyShape) {
  struct Case {
    const char* name;
    Json reply;
    // nullopt means the reply has no settings for this interface. An empty string means settings
    // were found but without a network name, as in the row with only ifac_size.
    std::optional<std::string> networkName;
  };
  // An entry matches by name, or by interface when its name is null or absent. A single entry with
  // neither is taken as the one asked for, but a single entry that names another interface is
  // refused, so B's code cannot show up on A's page.
  const Case cases[] = {
      {"top level", {{"event", "ifac_config"}, {"network_name", "a"}}, "a"},
      {"top level, size only", {{"ifac_size", 16}}, ""},
      {"nothing", {{"event", "ifac_config"}}, std::nullopt},
      {"listed by name",
       {{"interfaces", Json::array({Json{{"name", "B"}, {"network_name", "b"}}, Json{{"name", "A"}, {"network_name", "a"}}})}},
       "a"},
      {"listed by interface", {{"interfaces", Json::array({Json{{"interface", "A"}, {"network_name", "i"}}})}}, "i"},
      {"null name falls back", {{"interfaces", Json::array({Json{{"name", nullptr}, {"interface", "A"}, {"network_name", "n"}}})}}, "n"},
      {"lone unnamed", {{"interfaces", Json::array({Json{{"network_name", "u"}}})}}, "u"},
      {"others only", {{"interfaces", Json::array({Json{{"name", "B"}}, Json{{"name", "C"}}})}}, std::nullopt},
      {"lone other", {{"interfaces", Json::array({Json{{"name", "B"}, {"network_name", "b"}}})}}, std::nullopt},
      {"not maps skipped", {{"interfaces", Json::array({1, Json{{"name", "A"}, {"network_name", "a"}}})}}, "a"},
  };
  for (const auto& c : cases) {
    const auto got = _ifacSectionFor(c.reply, "A");
    // An ASSERT, because the block below reads both optionals and would dereference an empty one
    // if they disagreed.
    ASSERT_EQ(got.has_value(), c.networkName.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(valueText(*got, "network_name"), *c.networkName) << c.name;
    }
  }
}

TEST(InterfaceSettingsModel, NumberChecksTakeWholeNumbersAndRanges) {
  struct Case {
    const char* text;
    double low, high;
    // whole refuses a decimal point even in "5.0". empty decides whether a blank field is
    // accepted, which suits a latitude but not an interval.
    bool whole, empty;
    const char* message; // nullptr: accepted
  };
  const char* interval = "Enter a whole number from 5 to 525600";
  const char* latitude = "Enter a number from -90 to 90";
  // Both limits are included, so 5 and 525600 pass while 4 and 525601 fail. Outer spaces are
  // ignored, and the whole text has to be a number: "1-2" is not read as 1, and "-" or "." alone
  // is an error, not a blank.
  const Case cases[] = {
      {"5", 5, 525600, true, false, nullptr},     {"525600", 5, 525600, true, false, nullptr},
      {"5.0", 5, 525600, true, false, interval},  {"4", 5, 525600, true, false, interval},
      {"525601", 5, 525600, true, false, interval}, {"", 5, 525600, true, false, interval},
      {" 360 ", 5, 525600, true, false, nullptr}, {"", -90, 90, false, true, nullptr},
      {"-", -90, 90, false, true, latitude},      {".", -90, 90, false, true, latitude},
      {"-89.5", -90, 90, false, true, nullptr},   {"90.1", -90, 90, false, true, latitude},
      {"1-2", -90, 90, false, true, latitude},
  };
  for (const auto& c : cases) {
    const auto got = _discoveryNumberError(c.text, c.low, c.high, c.whole, c.empty);
    if (c.message) {
      // "(none)" stands in for a missing message, so a wrongly accepted text shows up as a
      // readable mismatch.
      EXPECT_EQ(got.value_or("(none)"), c.message) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << ": " << got.value_or("");
    }
  }
  // The limit has to be written out in digits. Default stream formatting would turn 1000000 into
  // 1e+06.
  EXPECT_EQ(_discoveryNumberError("5000000", -4000, 1000000).value_or(""), "Enter a number from -4000 to 1000000");
}

// The field takes an IP address, a host name or the path of a script, and the first two checks are
// also tested by themselves.
TEST(InterfaceSettingsModel, ReachableOnTakesAddressesNamesAndScripts) {
  struct Case {
    const char* text;
    bool ip, host, accepted;
  };
  const Case cases[] = {
      {"10.0.0.1", true, false, true},      {"10.0.0.256", false, false, false}, {"10.01.0.1", false, false, false},
      {"1.2.3", false, false, false},       {"fe80::1", true, false, true},      {"relay", false, true, true},
      {"relay.example.org.", false, true, true}, {"host.123", false, false, false}, {"-bad.org", false, false, false},
      {"~/bin/addr", false, false, true},   {"/usr/bin/addr", false, false, true}, {"a b", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_isIpAddress(c.text), c.ip) << c.text;
    EXPECT_EQ(_isHostname(c.text), c.host) << c.text;
    EXPECT_EQ(!_reachableOnError(c.text, "TCPServerInterface", true), c.accepted) << c.text;
  }
  // A lone space counts as blank. Blank is an error for a Backbone interface being published, but
  // not for a radio, nor for a TCP server when the last argument is false.
  EXPECT_EQ(_reachableOnError(" ", "BackboneInterface", true).value_or(""),
            "Needed to publish: the address people are told to dial");
  EXPECT_FALSE(_reachableOnError("", "RNodeInterface", true));
  EXPECT_FALSE(_reachableOnError("", "TCPServerInterface", false));
}

TEST(InterfaceSettingsModel, PublishingModeFollowsThePickedOrLoadedMode) {
  struct Case {
    const char* type;
    // Chooses which mode counts: the picked one when true, the loaded one when false. The last row
    // shows this, where the loaded gateway is ignored in favour of the picked roaming.
    bool edited;
    const char* chosen;
    const char* loaded;
    const char* mode;
  };
  // A mode that suits publishing is kept, here gateway, internal and access_point, the last also
  // when spelled "ap" or "accesspoint". Others are replaced by type: full becomes access_point on
  // a radio and gateway on a TCP server.
  const Case cases[] = {
      {"RNodeInterface", false, "full", "full", "access_point"},
      {"TCPServerInterface", false, "full", "full", "gateway"},
      {"TCPServerInterface", false, "full", "ap", "access_point"},
      {"TCPServerInterface", false, "full", "accesspoint", "access_point"},
      {"BackboneInterface", false, "full", "internal", "internal"},
      {"RNodeInterface", true, "gateway", "internal", "gateway"},
      {"RNodeInterface", true, "roaming", "gateway", "access_point"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_publishingMode(c.type, c.edited, c.chosen, c.loaded), c.mode) << c.type << " " << c.loaded;
  }
}

TEST(InterfaceSettingsModel, ModeWarningAndTypingFilters) {
  EXPECT_EQ(unknownModeWarning("full"), "");
  // The first 35 characters reach just past the quoted mode, enough to show that underscores turn
  // into spaces without fixing the rest of the sentence.
  EXPECT_EQ(unknownModeWarning("point_to_point").substr(0, 35), "Interface is in \"point to point\" mo");
  // Unwanted characters are dropped one by one and the rest joined, so the letter, the minus and
  // the space go and "12.3" remains. The signed filter on the next line keeps the leading minus.
  EXPECT_EQ(_unsignedDecimalOnly("1a2.-3 "), "12.3");
  EXPECT_EQ(_signedDecimalOnly("-4x5.6"), "-45.6");
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

// Five cells are there even for an entry with hardly any data. Optional ones are added behind
// them, so their positions depend on which values the entry has.
TEST(InterfaceStatusCardModel, ABareEntryAndTheOptionalCells) {
  const InterfaceStatusView bare = interfaceStatusView(Json{{"name", "x"}, {"type", "UDPInterface"}});
  std::vector<std::pair<std::string, std::string>> cells;
  // Reduced to caption and value pairs so that one comparison covers the cells' texts, their
  // number and their order.
  for (const auto& c : bare.cells) cells.emplace_back(c.caption, c.value);
  EXPECT_EQ(cells, (std::vector<std::pair<std::string, std::string>>{
                       {"RATE", "Unknown"}, {"TX", "0 B"}, {"RX", "0 B"}, {"PEERS", "0"}, {"IFAC", "None"}}));
  EXPECT_EQ(bare.modeBadge, "FULL");
  EXPECT_EQ(bare.subtitle, "UDP");
  EXPECT_FALSE(bare.online);
  EXPECT_FALSE(bare.nodeDetails);
  EXPECT_FALSE(bare.showsClients);

  const InterfaceStatusView radio = interfaceStatusView(
      Json{{"type", "RNodeInterface"}, {"mode", "access_point"}, {"rssi", -87}, {"snr", 9.5}, {"node", "yes"},
           {"telemetry", {{"battery", {{"state", "unknown"}, {"percent", 50}}}}}});
  EXPECT_EQ(radio.name, "Unknown");
  EXPECT_EQ(radio.modeBadge, "ACCESS POINT");
  // Five fixed cells plus RSSI and SNR make seven, which puts those two at index 5 and 6. The
  // battery has a percentage but its state is unknown, and that is enough to leave it out.
  EXPECT_EQ(radio.cells.size(), 7u) << "RSSI and SNR, no battery for an unknown state";
  EXPECT_EQ(radio.cells[5].value, "-87 dBm");
  EXPECT_EQ(radio.cells[6].value, "9.5 dB");
  EXPECT_FALSE(radio.nodeDetails) << "a node that is not a map";
  // The kind as people read it, not the class name.
  EXPECT_EQ(interfaceStatusView(Json{{"name", "LoRa radio"}, {"type", "RNodeInterface"}, {"port", "/dev/ttyUSB0"}})
                .subtitle,
            "LoRa \u00b7 /dev/ttyUSB0");
}

// An address with a port comes first, then the name, then "Unknown".
TEST(InterfaceStatusCardModel, ClientAddresses) {
  EXPECT_EQ(_clientDisplayAddress(Json{{"remote_addr", "10.0.0.2"}, {"remote_port", 4242}, {"name", "n"}}),
            "10.0.0.2:4242");
  // Without a port the address is passed over although it is present, and the name is cut to the
  // part after its last slash: "TCP/client/peer-7" shows as "peer-7".
  EXPECT_EQ(_clientDisplayAddress(Json{{"remote_addr", "10.0.0.2"}, {"name", "TCP/client/peer-7"}}), "peer-7");
  EXPECT_EQ(_clientDisplayAddress(Json::object()), "Unknown");
}

} // namespace
} // namespace quarn::test
