#pragma once
// The plain-text diagnostics report a user sends to whoever runs their
// network's contact service. It states versions, the link, the device hash,
// interfaces, saved networks and the roster with its errors, and never
// messages, contacts, keys or positions. Text that came from the back end is
// cut to one line of at most 200 characters with key-like runs removed.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

struct RosterError {
  std::string label;
  std::string error;
  friend bool operator==(const RosterError&, const RosterError&) = default;
};

std::vector<RosterError> collectRosterErrors(const Json& roster);

struct DiagnosticsInterface {
  Json entry;
  bool switchedOn = false;
};

struct DiagnosticsNetwork {
  std::string displayName;
  std::string networkId;
  bool trusted = false;
  bool keyset = false;
  bool primaryPublisher = false;
};

// Everything the report reads, taken from the store at one moment.
struct DiagnosticsInputs {
  std::string appVersion;
  std::string appBuild;
  std::string platform; // "linux " + the system's version, or "unknown"
  bool connected = false;
  std::optional<Json> versions;
  std::optional<std::string> deviceHash;
  std::vector<DiagnosticsInterface> interfaces;
  std::vector<DiagnosticsNetwork> networks;
  std::optional<std::string> networksError;
  Json roster = Json::object();
  std::int64_t nowMs = 0;
  std::string siteHost;
};

std::string buildDiagnosticsReport(const DiagnosticsInputs& in);
DiagnosticsInputs diagnosticsInputs(const QuarnProvider& store, std::string appVersion, std::string appBuild,
                                    const Json& roster, std::int64_t nowMs);
std::string buildDiagnosticsReport(const QuarnProvider& store, std::string appVersion, std::string appBuild,
                                   const Json& roster, std::int64_t nowMs);

// Pieces of the report, for the tests.
std::string diagnosticsVersionLine(const std::string& version, const std::string& build);
std::string diagnosticsIsoUtc(std::int64_t millis);
std::string diagnosticsLastSync(const Json* value);
// One line, at most 200 characters, without token- or key-like runs.
std::string scrubBackendText(const std::string& text);
std::string diagnosticsPlatformLine();

} // namespace quarn
