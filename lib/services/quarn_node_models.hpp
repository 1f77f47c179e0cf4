#pragma once
// What node commands answer: a radio with an ownership model (identity,
// owner enrolment, Wi-Fi, Bluetooth, name), as the back end reports it.
// Every model is read strictly from one JSON object; a reply that breaks a
// reading rule is malformed and fails the operation with
// QuarnNodeFormatError.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

// A node reply that cannot be read.
class QuarnNodeFormatError : public std::runtime_error {
public:
  explicit QuarnNodeFormatError(const std::string& message) : std::runtime_error(message) {}
};

// A refusal by the back end or the node; what() is the sentence to show.
class QuarnNodeException : public std::runtime_error {
public:
  QuarnNodeException(std::string error, std::optional<std::int64_t> code, std::optional<std::string> action)
      : std::runtime_error(error), error(std::move(error)), code(code), action(std::move(action)) {}
  std::string error;
  std::optional<std::int64_t> code;
  std::optional<std::string> action;
};

enum class QuarnWifiMode { off, station, accessPoint };
inline constexpr QuarnWifiMode kQuarnWifiModes[] = {QuarnWifiMode::off, QuarnWifiMode::station,
                                                     QuarnWifiMode::accessPoint};
// "off", "sta", "ap".
const char* wireValue(QuarnWifiMode mode);
// "Off", "Station", "Access point".
const char* label(QuarnWifiMode mode);

struct QuarnNodeIdentity {
  std::string nodePub;
  std::string quarnFw;
  std::string rnodeFw;
  bool ownerEnrolled = false;
  bool enrollWindowOpen = false;
  bool storeOk = false;
  bool mine = false;
  bool factoryCompat = false;
  bool configurationAllowed = false;
  std::optional<std::string> recoveryMessage;
  std::int64_t ownerEpoch = 0;
  static QuarnNodeIdentity fromMap(const Json& map);
};

struct QuarnNodeRadio {
  std::optional<std::int64_t> frequency;
  std::optional<std::int64_t> bandwidth;
  std::optional<std::int64_t> spreadingFactor;
  std::optional<std::int64_t> codingRate;
  std::optional<std::int64_t> txPower;
  Json airtimeLimitShort; // the number as given, or null
  Json airtimeLimitLong;
  static QuarnNodeRadio fromMap(const Json& map);
};

// How the node took a requested change.
struct QuarnNodeAcceptance {
  bool runtimePending = false;
  std::vector<std::int64_t> unacceptedTags;
  static QuarnNodeAcceptance fromMap(const Json& map);
  // The sentence shown after a change named `change` ("WiFi settings",
  // "Bluetooth settings", "Bond removal"); effectiveError is the "error" of
  // the reply's effective state.
  std::string notice(const std::string& change, const std::optional<std::string>& effectiveError) const;
};

struct QuarnNodeWifi {
  bool supported = false;
  std::optional<QuarnWifiMode> mode;
  std::optional<std::string> ssid;
  std::optional<std::int64_t> channel;
  std::optional<bool> pskSet;
  std::optional<std::string> state;
  std::optional<std::string> ip; // "0.0.0.0": none
  std::optional<std::string> error;
  QuarnNodeAcceptance acceptance;
  std::shared_ptr<const QuarnNodeWifi> effective;
  static QuarnNodeWifi fromMap(const Json& map);
};

struct QuarnNodeBluetooth {
  bool supported = false;
  std::optional<std::string> state;
  std::optional<std::int64_t> bonds;
  std::optional<bool> pairingOpen;
  std::optional<std::int64_t> windowSeconds;
  std::optional<bool> enabled;
  std::optional<std::string> error;
  QuarnNodeAcceptance acceptance;
  std::shared_ptr<const QuarnNodeBluetooth> effective;
  static QuarnNodeBluetooth fromMap(const Json& map);
};

struct QuarnNodeName {
  std::string name;
  std::string defaultName;
  bool custom = false;
  static QuarnNodeName fromMap(const Json& map);
  // A name only from an object whose "name" is text and whose "error" is
  // absent or null; never fails.
  static std::optional<QuarnNodeName> maybe(const Json& value);
};

struct QuarnNodeState {
  QuarnNodeIdentity identity;
  QuarnNodeRadio radio;
  QuarnNodeWifi wifi;
  QuarnNodeBluetooth bt;
  std::optional<QuarnNodeName> name;
  static QuarnNodeState fromMap(const Json& map);
};

// A node recorded in the profile.
struct QuarnNodeRecord {
  std::string nodePub;
  std::string name;
  std::int64_t ownerEpoch = 0;
  std::optional<std::int64_t> model;
  std::optional<std::string> fw;
  std::optional<std::string> transport;
  static QuarnNodeRecord fromMap(const Json& map);
};

struct QuarnNodeEnrollment {
  QuarnNodeRecord node;
  std::string ownerPub;
  bool already = false;
  std::optional<QuarnNodeRadio> radio;
  static QuarnNodeEnrollment fromMap(const Json& map);
};

struct QuarnNodeForgotten {
  bool ok = false;
  std::string nodePub;
  std::vector<QuarnNodeRecord> nodes;
  static QuarnNodeForgotten fromMap(const Json& map);
};

} // namespace quarn
