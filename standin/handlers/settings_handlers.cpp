// Settings the client changes directly: the relay switch (kept, and live
// only after the next restart), the node that holds this user's messages
// while a peer is away, this device's own store-and-forward node, and the
// vendor certificate. State lives in the "settings" section.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// localNodeTick stops taking messages before the total would pass this cap, and localNodeReply
// sends the same constant to the client. It is not kept in the state, so changing it here also
// applies to homes that already exist.
constexpr std::int64_t kLocalNodeLimitBytes = 500'000'000;
// The cap applies to the decoded bytes, not to the base64 text. A certificate of exactly 16384
// bytes is accepted, and its text is 21848 characters long.
constexpr std::size_t kMaxCertificateBytes = 16 * 1024;

Json& settings(StandinServer& s) { return s.state().section("settings"); }

// Empty text passes, because all_of is true for an empty range, so the caller has to check the
// length as well. The cast to unsigned char is needed because isxdigit is undefined for negative
// char values.
bool isHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---------------------------------------------------------------- relay

bool configuredTransport(StandinServer& s) {
  // The running value is copied, not held by reference, because the next call may add the
  // "settings" section and adding a section moves the others. It serves as the default: until the
  // user saves a choice, the configured value follows what the back end runs with.
  const Json running = seeded(s, "network", "transport_enabled", false);
  return seeded(s, "settings", "enable_transport", running).get<bool>();
}

// ---------------------------------------------------------------- offline delivery

Json propagationReply(StandinServer& s, const char* name) {
  // This reference stays good because nothing below opens another section before its last use. A
  // fresh state has no pn_source and reads as "default".
  Json& sec = settings(s);
  const std::string source = sec.value("pn_source", "default");
  Json reply = event(name);
  reply["source"] = source;
  reply["default_node"] = relayDestinationHash();
  if (source == "default") {
    reply["propagation_node"] = relayDestinationHash();
  } else if (source == "custom") {
    reply["propagation_node"] = sec.value("pn_node", "");
  } else {
    // "off" ends up here. The key is sent as null and not left out, so the reply has the same
    // shape for each source.
    reply["propagation_node"] = nullptr;
  }
  return reply;
}

// ---------------------------------------------------------------- local node

Json& localNode(StandinServer& s) {
  // A missing entry comes back as null, fails the object test and gets filled with defaults.
  // Callers receive a reference into the "settings" section and must not add a section while they
  // hold it.
  Json& node = settings(s)["local_node"];
  if (!node.is_object()) {
    node = Json::object();
    node["enabled"] = false;
    // The node's address stays the same for the life of this home.
    node["address"] = randomHex(16);
    node["storage_used_bytes"] = 0;
    node["message_count"] = 0;
    // Even a plain read can be the first caller, so the new random address is saved at once.
    // Otherwise a restart before the next save would produce a different one.
    s.state().save();
  }
  return node;
}

Json localNodeReply(StandinServer& s, const char* name) {
  Json reply = event(name);
  const Json& node = localNode(s);
  reply["enabled"] = node.value("enabled", false);
  reply["address"] = node.value("address", "");
  // The type of the default decides the type value() returns, so the zero is spelled as a 64-bit
  // integer.
  reply["storage_used_bytes"] = node.value("storage_used_bytes", std::int64_t{0});
  reply["storage_limit_bytes"] = kLocalNodeLimitBytes;
  reply["message_count"] = node.value("message_count", std::int64_t{0});
  return reply;
}

// ---------------------------------------------------------------- vendor certificate

// Standard alphabet with padding, nothing else: text that only decodes
// after dropping characters is refused.
bool strictBase64(const std::string& text) {
  // Padded base64 comes in groups of four characters. "QUJD" and "QUI=" pass, while "QUI" fails
  // here on its length.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    // Once a "=" has been seen, only more "=" may follow: "QU=I" is refused when the loop reaches
    // the "I".
    if (padding > 0) return false;
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
  }
  // A final group carries at most two padding characters, so "Q===" gets through the loop but is
  // refused here with a count of three.
  return padding <= 2;
}

std::string decode(const std::string& text) {
  gsize length = 0;
  // GLib allocates the buffer and the caller must release it with g_free. The string is built from
  // the pointer and the length because decoded bytes may contain zeros, which would cut a C string
  // short.
  guchar* raw = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(raw), length);
  g_free(raw);
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                              bytes.size());
  std::string out(digest);
  g_free(digest);
  return out;
}

} // namespace

// Each call lets one to three messages arrive at an enabled node, since the upper bound of
// g_random_int_range is exclusive. A disabled node returns early and keeps its address and counts.
void localNodeTick(StandinServer& server) {
  Json& node = localNode(server);
  if (!node.value("enabled", false)) return;
  // Neighbours leave a few sealed messages for people who are away.
  const std::int64_t arriving = g_random_int_range(1, 4);
  std::int64_t used = node.value("storage_used_bytes", std::int64_t{0});
  std::int64_t count = node.value("message_count", std::int64_t{0});
  for (std::int64_t i = 0; i < arriving; ++i) {
    const std::int64_t size = g_random_int_range(900, 48'000);
    // The first message that does not fit ends the tick, even if a smaller one might still have
    // fitted. With 499,990,000 bytes used, a message of 10,000 lands exactly on the limit and is
    // stored, while one of 20,000 is not.
    if (used + size > kLocalNodeLimitBytes) break;
    used += size;
    ++count;
  }
  node["storage_used_bytes"] = used;
  node["message_count"] = count;
  server.state().save();
}

void registerSettingsHandlers(StandinServer& server) {
  // The store's own read keeps its keys; the relay setting joins them.
  StandinHandler readConfig = server.handlerOf("get_reticulum_config");
  server.registerHandler("get_reticulum_config",
                         [readConfig](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           std::optional<Json> reply = readConfig ? readConfig(s, r) : event("reticulum_config");
                           if (reply) (*reply)["enable_transport"] = configuredTransport(s);
                           return reply;
                         });

  server.registerHandler("set_reticulum_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const Json value = r.frame.value("enable_transport", Json());
    // A missing key reads as null and fails the same test as a string or a number, so 1 or "true"
    // is refused too.
    if (!value.is_boolean()) return refusal("enable_transport must be true or false", "invalid_enable_transport");
    configuredTransport(s);
    // Only the saved choice changes here. The "network" value that the status map reports stays as
    // it was until restart_backend copies this one over, hence restart_required in the reply.
    settings(s)["enable_transport"] = value;
    s.state().save();
    Json reply = event("reticulum_config_saved");
    reply["restart_required"] = true;
    return reply;
  });

  // The saved relay setting is what the restarted back end runs with.
  StandinHandler restart = server.handlerOf("restart_backend");
  server.registerHandler("restart_backend",
                         [restart](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           const bool relay = configuredTransport(s);
                           std::optional<Json> reply = restart ? restart(s, r) : std::nullopt;
                           // The saved choice becomes the running one only if the wrapped handler
                           // really announces a restart. A refusal, or no earlier handler at all,
                           // leaves the running value alone.
                           if (reply && reply->value("event", "") == "backend_restarting") {
                             s.state().section("network")["transport_enabled"] = relay;
                             s.state().save();
                           }
                           return reply;
                         });

  server.registerHandler("get_propagation_node", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    return propagationReply(s, "propagation_node");
  });

  server.registerHandler("set_propagation_node", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // The type test also proves that the key exists, which the const lookup after it relies on. A
    // missing or non-string source turns into "" and is refused below.
    const std::string source = r.frame.value("source", Json()).is_string() ? r.frame["source"].get<std::string>() : "";
    if (source != "default" && source != "custom" && source != "off") {
      return refusal("Choose default, custom or off", "invalid_source");
    }
    if (source == "custom") {
      const Json node = r.frame.value("node", Json());
      if (!node.is_string() || node.get<std::string>().size() != 32 || !isHex(node.get<std::string>())) {
        return refusal("A node address is 32 hexadecimal characters", "invalid_node");
      }
      // The address is checked and stored before pn_source changes, so a refused node leaves the
      // previous choice in force. Lower case gives one spelling: "AB12" at the start is kept as
      // "ab12".
      settings(s)["pn_node"] = lower(node.get<std::string>());
    }
    settings(s)["pn_source"] = source;
    s.state().save();
    return propagationReply(s, "propagation_node_set");
  });

  server.registerHandler("get_local_propagation_node",
                         [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
                           return localNodeReply(s, "local_propagation_node");
                         });

  server.registerHandler("set_local_propagation_node",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           const Json enabled = r.frame.value("enabled", Json());
                           if (!enabled.is_boolean()) return refusal("enabled must be true or false", "invalid_enabled");
                           // localNode creates the entry if needed, so the switch works before any
                           // client has read the node. Only the flag changes; address and stored
                           // messages survive switching off and on.
                           localNode(s)["enabled"] = enabled;
                           s.state().save();
                           return localNodeReply(s, "local_propagation_node");
                         });

  server.registerHandler("install_vendor_cert", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const Json b64 = r.frame.value("cert_b64", Json());
    if (!b64.is_string() || b64.get<std::string>().empty()) {
      return refusal("No certificate was given", "missing_certificate");
    }
    // get_ref throws on a value that is not a string, so it must follow the type test. The
    // reference points into b64, which lives until the handler returns.
    const std::string& text = b64.get_ref<const std::string&>();
    if (!strictBase64(text)) return refusal("The certificate is not valid base64", "invalid_base64");
    const std::string bytes = decode(text);
    if (bytes.empty()) return refusal("The certificate file is empty", "empty_certificate");
    if (bytes.size() > kMaxCertificateBytes) {
      return refusal("The certificate is larger than 16 KB", "certificate_too_large");
    }
    Json& sec = settings(s);
    // This has to be read before the new id is written, or it would be true each time. Installing
    // the same certificate twice also counts as a replacement.
    const bool replaced = sec.contains("vendor_key_id");
    // The id is the first 16 of the digest's 64 hex digits, that is, its first 8 bytes. The same
    // certificate therefore gets the same id. Only this id goes into the state, not the
    // certificate itself.
    const std::string keyId = sha256Hex(bytes).substr(0, 16);
    sec["vendor_key_id"] = keyId;
    s.state().save();
    Json reply = event("vendor_cert_installed");
    reply["key_id"] = keyId;
    reply["replaced"] = replaced;
    return reply;
  });
}

} // namespace quarn::standin
