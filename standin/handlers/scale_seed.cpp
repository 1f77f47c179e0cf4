// The load the scale benchmark serves (scenario "scale_<factor>"): factor
// times 500 contacts, 200 direct conversations and a thread of 1,000
// messages with the first of them, and a node (opened by its address) whose
// index page is factor times 10 KB of Micron answered at once
// ("scale_page<factor>": the page alone).
// The rows look like the live mesh's, with names, routes and sightings
// spread so that lists sort and filter as they would with a real crowd.
#include <cstdio>
#include <optional>
#include <string>

#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr const char* kScaleNode = "5ca1e0a7b2c94d1e8f3a6b7c8d9e0f12";

std::string hashFor(const char* kind, int i) {
  char out[33];
  std::snprintf(out, sizeof out, "%s%026x", kind, static_cast<unsigned>(i));
  return out;
}

Json& arrayIn(Json& section, const char* key) {
  Json& list = section[key];
  if (!list.is_array()) list = Json::array();
  return list;
}

// About `bytes` of Micron as a long page has it: sections with headings,
// styled runs, links and dividers.
void writeScalePage(std::string& out, std::size_t bytes) {
  out += ">Scale Atlas\n`c`!Every trail of the valley, section by section`!\n`a\n";
  for (int k = 0; out.size() < bytes; ++k) {
    const std::string n = std::to_string(k);
    out += ">>Section " + n + "\n";
    out += "`!Trail " + n + "`! climbs from the ford past the old mill, then follows the ridge for a while. "
           "Water at the `_spring`_ below the pass, shelter in the hut at the top. `Ff80Take care:`f the "
           "upper path is loose after rain.\n";
    out += "Distance " + std::to_string(3 + k % 11) + " km, ascent " + std::to_string(200 + (k * 37) % 900) +
           " m. `[Back to the top`:/page/index.mu]  `[Message the warden`lxmf@c34b397e3bc6e7ee6ba5feba373b04da]\n";
    out += "`*Noted by the valley volunteers; corrections are welcome on the board.`*\n-\n";
  }
}

} // namespace

std::optional<std::string> scaleNodePage(StandinServer& server, const std::string& node, const std::string& path) {
  const Json& sec = server.state().section("nomadnet");
  auto page = sec.find("_scale_page");
  if (page == sec.end() || !page->is_object() || node != kScaleNode || path != "/page/index.mu") return std::nullopt;
  std::optional<std::string> text(std::in_place);
  writeScalePage(*text, static_cast<std::size_t>(page->value("bytes", 0)));
  return text;
}

void seedScale(StandinServer& server, int factor, bool pageOnly) {
  if (factor < 1) return;
  // At 100x the document is about 100 MB: writing it on every change of
  // the live mesh held the stand-in for seconds at a time, longer than the
  // client waits for its handshake. The load is made anew at every start.
  server.state().keepInMemory();
  const std::int64_t now = server.clock().wallMs();
  server.state().section("nomadnet")["_scale_page"] = Json{{"bytes", 10 * 1024 * factor}};
  if (pageOnly) return;
  Json& peers = arrayIn(server.state().section("contacts"), "peers");
  const int contacts = 500 * factor;
  for (int i = 0; i < contacts; ++i) {
    Json row = Json::object();
    row["destination_hash"] = hashFor("d0c0a1", i);
    row["identity_hash"] = hashFor("1d0c0a", i);
    row["display_name"] = "Person " + std::to_string(i);
    row["last_seen"] = isoAt(now - (i % 240) * kMinuteMs);
    row["last_live_seen"] = isoAt(now - (i % 240) * kMinuteMs);
    row["presence"] = i % 3;
    row["via_interface"] = i % 2 ? "RNode LoRa" : "Default Interface";
    row["via_interface_type"] = i % 2 ? "RNodeInterface" : "AutoInterface";
    row["hops"] = 1 + i % 4;
    row["has_path"] = i % 5 != 0;
    row["is_transport"] = false;
    row["is_contact"] = true;
    row["contact_sources"] = Json::array({"manual"});
    row["gps_share_mode"] = "off";
    row["manually_added"] = false;
    row["contact_hidden"] = false;
    peers.push_back(std::move(row));
  }
  Json& conversations = arrayIn(server.state().section("messages"), "conversations");
  const int chats = 200 * factor;
  const int thread = 1000 * factor;
  for (int i = 0; i < chats; ++i) {
    const std::string peer = hashFor("d0c0a1", i);
    Json c = Json::object();
    c["peer_hash"] = peer;
    c["unread_count"] = i % 4 == 0 ? 1 : 0;
    Json messages = Json::array();
    const int count = i == 0 ? thread : 1;
    for (int k = 0; k < count; ++k) {
      Json m = Json::object();
      m["message_id"] = hashFor("a11ce5", i * 7919 + k);
      m["peer_hash"] = peer;
      m["direction"] = k % 3 == 0 ? "sent" : "received";
      m["content"] = "Message " + std::to_string(k) + " with " + std::to_string(i);
      m["timestamp"] = isoAt(now - static_cast<std::int64_t>(i + count - k) * kMinuteMs);
      m["status"] = "delivered";
      m["delivery_mode"] = "standard";
      m["retry_count"] = 0;
      m["via_interface"] = nullptr;
      m["via_interface_type"] = nullptr;
      m["reactions"] = Json::array();
      m["lxmf_hash"] = hashFor("b0b0", i * 7919 + k);
      messages.push_back(std::move(m));
    }
    c["messages"] = std::move(messages);
    conversations.push_back(std::move(c));
  }
}

} // namespace quarn::standin
