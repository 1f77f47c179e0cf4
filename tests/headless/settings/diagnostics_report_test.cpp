// The diagnostics report's text on a fixed clock, the roster errors and the
// scrubbing of back-end text.
#include <gtest/gtest.h>

#include "lib/screens/settings/logic/diagnostics_report.hpp"

namespace quarn::test {
namespace {

// In milliseconds, while the roster's last_sync of 1'700'000'000 further down is in seconds. Both
// must print as the same instant, 22:13:20Z.
constexpr std::int64_t kNow = 1'700'000'000'000; // 2023-11-14T22:13:20Z

// Sets just the platform, the clock and the host; the other fields keep their defaults, so a test
// changes only what it needs. The host turns up in the guide link that closes the report.
DiagnosticsInputs base() {
  DiagnosticsInputs in;
  in.platform = "linux 6.1.0";
  in.nowMs = kNow;
  in.siteHost = "quarn.example";
  return in;
}

TEST(DiagnosticsReport, NothingReportedYet) {
  // Compared as one whole string, so the order of the sections, the indentation and the blank
  // lines count as much as the words. A line added to the report has to be added here and in the
  // next test.
  const std::string expected =
      "QUARN DIAGNOSTICS\n"
      "Generated: 2023-11-14T22:13:20Z\n"
      "\n"
      "App\n"
      "  Version: not available yet\n"
      "  Platform: linux 6.1.0\n"
      "  Backend connection: not connected\n"
      "\n"
      "Backend versions\n"
      "  Not reported yet (the backend has not sent a status).\n"
      "\n"
      "Device identity\n"
      "  Hash: not ready yet\n"
      "\n"
      "Interfaces\n"
      "  None reported.\n"
      "\n"
      "Networks\n"
      "  None joined on this device.\n"
      "\n"
      "Contact service\n"
      "  Configured: no\n"
      "  Sync enabled: no\n"
      "  State: unknown\n"
      "  Selected network: none\n"
      "  Members: 0\n"
      "  Last sync: never\n"
      "  Errors: none reported.\n"
      "\n"
      "Troubleshooting guide: https://quarn.example/troubleshooting#diagnostics\n";
  EXPECT_EQ(buildDiagnosticsReport(base()), expected);
}

TEST(DiagnosticsReport, EverythingReported) {
  DiagnosticsInputs in = base();
  in.appVersion = "1.4.0";
  in.appBuild = "27";
  in.connected = true;
  // Each way a version can arrive: " 0.6.1 " loses its padding, an empty os reads "unknown", and
  // 3.11 is printed although it is a number and not text.
  in.versions = Json{{"rns", "0.9.2"}, {"lxmf", " 0.6.1 "}, {"app", "2.0"}, {"os", ""}, {"python", 3.11}};
  in.deviceHash = "d3v1c3";
  // A name made of blanks shows as "unnamed", 3.7 peers are cut to 3 and not rounded to 4, and
  // peers given as text count as 0. The bool beside each object is what "Switched on" prints,
  // while "Online" comes from the object and reads "no" when absent.
  in.interfaces = {{Json{{"name", "   "}, {"type", "TCPClientInterface"}, {"online", true}, {"peers", 3.7}}, true},
                   {Json{{"name", "Radio"}, {"peers", "many"}}, false}};
  // A 32-character ID is printed as its first 16 characters; the 12-character one stays whole.
  in.networks = {{"Field team", "0123456789abcdef0123456789abcdef", true, true, true},
                 {"Short", "abc123def456", false, false, false}};
  // An error does not hide the list: the networks already known are printed, and the failure
  // follows as the section's last line.
  in.networksError = "timed out";
  // The top-level error belongs to aa11, and so does the first list entry, so "dup" is left out
  // and that hash shows "refused" alone. The entry without a hash is labelled "unknown network".
  in.roster = Json{{"configured", true},
                   {"enabled", true},
                   {"state", "syncing"},
                   {"network_hash", "aa11"},
                   {"member_count", 12},
                   {"last_sync", 1'700'000'000},
                   {"error", "refused"},
                   {"networks", Json::array({Json{{"network_hash", "aa11"}, {"error", "dup"}},
                                             Json{{"error", "no hash"}}})}};
  const std::string expected =
      "QUARN DIAGNOSTICS\n"
      "Generated: 2023-11-14T22:13:20Z\n"
      "\n"
      "App\n"
      "  Version: 1.4.0 (27)\n"
      "  Platform: linux 6.1.0\n"
      "  Backend connection: connected\n"
      "\n"
      "Backend versions\n"
      "  Reticulum (RNS): 0.9.2\n"
      "  LXMF: 0.6.1\n"
      "  Quarn backend: 2.0\n"
      "  Backend OS: unknown\n"
      "  Python: 3.11\n"
      "\n"
      "Device identity\n"
      "  Hash: d3v1c3\n"
      "\n"
      "Interfaces\n"
      "  - unnamed (TCPClientInterface)\n"
      "      Switched on: yes\n"
      "      Online: yes\n"
      "      Peers: 3\n"
      "  - Radio (unknown type)\n"
      "      Switched on: no\n"
      "      Online: no\n"
      "      Peers: 0\n"
      "\n"
      "Networks\n"
      "  - Field team\n"
      "      Network ID: 0123456789abcdef\n"
      "      Trusted: yes\n"
      "      Keyset on this device: yes\n"
      "      Primary publisher: yes\n"
      "  - Short\n"
      "      Network ID: abc123def456\n"
      "      Trusted: no\n"
      "      Keyset on this device: no\n"
      "      Primary publisher: no\n"
      "  Could not load the network list: timed out\n"
      "\n"
      "Contact service\n"
      "  Configured: yes\n"
      "  Sync enabled: yes\n"
      "  State: syncing\n"
      "  Selected network: aa11\n"
      "  Members: 12\n"
      "  Last sync: 2023-11-14T22:13:20Z\n"
      "  Errors:\n"
      "    - network aa11: refused\n"
      "    - unknown network: no hash\n"
      "\n"
      "Troubleshooting guide: https://quarn.example/troubleshooting#diagnostics\n";
  EXPECT_EQ(buildDiagnosticsReport(in), expected);
}

TEST(DiagnosticsReport, SmallFormatters) {
  EXPECT_EQ(diagnosticsVersionLine("1.4.0", "27"), "1.4.0 (27)");
  EXPECT_EQ(diagnosticsVersionLine("1.4.0", ""), "1.4.0");
  // A build number is of no use alone: without a version the line says so, whatever the build.
  EXPECT_EQ(diagnosticsVersionLine("", "27"), "not available yet");

  // Numbers are seconds with the fraction dropped, and zero or less means no sync yet. A JSON true
  // is not taken for the number 1. Text that parses as a time is reprinted without its .750, and
  // other text passes through as it came.
  const std::pair<Json, std::string> syncs[] = {
      {Json(1'700'000'000), "2023-11-14T22:13:20Z"},
      {Json(1'700'000'000.9), "2023-11-14T22:13:20Z"},
      {Json(0), "never"},
      {Json(-5), "never"},
      {Json(true), "never"},
      {Json(""), "never"},
      {Json("2025-03-01T08:05:09.750Z"), "2025-03-01T08:05:09Z"},
      {Json("yesterday"), "yesterday"},
  };
  for (const auto& [value, text] : syncs) EXPECT_EQ(diagnosticsLastSync(&value), text) << value.dump();
  EXPECT_EQ(diagnosticsLastSync(nullptr), "never");
  // One millisecond before the epoch has to round down to the previous second. Division that
  // truncates toward zero would print 1970-01-01T00:00:00Z.
  EXPECT_EQ(diagnosticsIsoUtc(-1), "1969-12-31T23:59:59Z");
}

TEST(DiagnosticsReport, RosterErrors) {
  struct Case {
    const char* name;
    Json roster;
    std::vector<RosterError> errors;
  };
  // The roster's own error comes first and shuts out list entries of the same hash, so h1 yields
  // "a" and not "b". List entries do not shut out each other, so h2 keeps both "x" and "y". An
  // entry that is no object, or whose error is empty, yields nothing.
  const Case cases[] = {
      {"none", Json::object(), {}},
      {"own without hash", Json{{"error", "boom"}}, {{"selected network", "boom"}}},
      {"own and list entry of the same hash",
       Json{{"error", "a"}, {"network_hash", "h1"}, {"networks", Json::array({Json{{"network_hash", "h1"}, {"error", "b"}}})}},
       {{"network h1", "a"}}},
      {"list entries of one hash both reported",
       Json{{"networks", Json::array({Json{{"network_hash", "h2"}, {"error", "x"}},
                                      Json{{"network_hash", "h2"}, {"error", "y"}}, Json("junk"),
                                      Json{{"network_hash", "h3"}, {"error", ""}}})}},
       {{"network h2", "x"}, {"network h2", "y"}}},
      {"empty own hash", Json{{"error", "e"}, {"network_hash", ""}, {"networks", Json::array({Json{{"error", "f"}}})}},
       {{"selected network", "e"}, {"unknown network", "f"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(collectRosterErrors(c.roster), c.errors) << c.name;
}

TEST(DiagnosticsReport, BackendTextIsOneShortLineWithoutSecrets) {
  EXPECT_EQ(scrubBackendText("line one\nline two"), "line one line two");
  const std::string token(48, 'A');
  // The whole word goes, "token=" included, and the marker shows the reader that something was
  // cut.
  EXPECT_EQ(scrubBackendText("auth failed token=" + token + " end"), "auth failed [removed] end");
  // A 32-character hash is no secret.
  const std::string hash(32, 'f');
  EXPECT_EQ(scrubBackendText("network " + hash), "network " + hash);
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += "word ";
  // A hundred times "word " makes 500 characters, which are cut to exactly 200.
  EXPECT_EQ(scrubBackendText(longText).size(), 200u);
  DiagnosticsInputs in = base();
  // Sends the same kind of text through the full report: roster errors have to be scrubbed on
  // their way in, and the newline becomes a space so that one error stays on one line.
  in.roster = Json{{"error", "bad key " + std::string(64, '0') + "\nsecond line"}};
  const std::string report = buildDiagnosticsReport(in);
  EXPECT_NE(report.find("    - selected network: bad key [removed] second line\n"), std::string::npos);
  // Searching the whole report for the run also catches a copy printed in some other section.
  EXPECT_EQ(report.find(std::string(64, '0')), std::string::npos);
}

} // namespace
} // namespace quarn::test
