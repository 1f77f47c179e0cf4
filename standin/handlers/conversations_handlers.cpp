// The conversation list's share of the simulated mesh: a few more
// conversations in the seeded history (one whose last sent message waits on
// the relay, one with unread messages, one with somebody who has no path
// any more), a group nobody has written in yet, and the mesh's health, which
// the live mesh lets sag now and then with reasons it knows and ones it
// does not. Kept in the state document:
//   "chats": "seeded", "spell", "threads_seeded", "route_flip"
//
// The open thread's share: Ben's long history (about 300 messages over ten
// days, with skipped days) for paging, Ana's received messages that switch
// between radio and internet routes (live too), Eli's failed message and
// queued priority one, Chen sharing an approximate location, and sends that
// wait: queued, then retrying with a rising count, then failed in standard
// mode (priority and critical keep retrying).
//   "network": "mesh_health" (shared with the status map)
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// A spell of degraded health every few minutes, for a while.
constexpr std::int64_t kSpellEveryMs = 150'000;
constexpr std::int64_t kSpellLengthMs = 40'000;
// A waiting message takes a step on the retry ladder this often.
constexpr std::int64_t kRetryEveryMs = 20'000;
constexpr std::int64_t kStandardRetries = 3;
// Ana writes over another route this often.
constexpr std::int64_t kRouteFlipEveryMs = 90'000;

constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";
constexpr const char* kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
constexpr const char* kEli = "60f1a1d313d444a51d702aabd5804736";
constexpr const char* kAna = "c34b397e3bc6e7ee6ba5feba373b04da";
constexpr const char* kBen = "546415371469989618c71948b24c2b11";
constexpr const char* kQuietGroupId = "9b2e4d6f8a1c3e5b7d9f0a2c4e6b8d0f";


Json& arrayIn(Json& section, const char* key) {
  if (!section.contains(key) || !section[key].is_array()) section[key] = Json::array();
  return section[key];
}

Json message(const std::string& peer, const char* direction, const std::string& content, std::int64_t at,
             const char* status) {
  Json m = Json::object();
  m["message_id"] = randomHex(16);
  m["peer_hash"] = peer;
  m["direction"] = direction;
  m["content"] = content;
  m["timestamp"] = isoAt(at);
  m["status"] = status;
  m["delivery_mode"] = "priority";
  m["retry_count"] = 0;
  m["reactions"] = Json::array();
  m["lxmf_hash"] = randomHex(16);
  return m;
}

// The conversation of a peer in the mesh's list, created empty.
Json& conversationOf(StandinServer& s, const std::string& peer) {
  Json& list = arrayIn(s.state().section("messages"), "conversations");
  for (Json& c : list) {
    if (c.is_object() && c.value("peer_hash", "") == peer) return c;
  }
  Json c = Json::object();
  c["peer_hash"] = peer;
  c["unread_count"] = 0;
  c["messages"] = Json::array();
  list.push_back(std::move(c));
  return list.back();
}

// The health spells of the live mesh: known reasons, unknown ones, none.
const std::array<std::vector<std::string>, 4>& spellReasons() {
  static const std::array<std::vector<std::string>, 4> spells = {{
      {"tcp_announce_wedge"},
      {"autointerface_stale_bind", "rnode_airtime_saturated"},
      {},
      {"tcp_wedge_protection_inactive"},
  }};
  return spells;
}

void scheduleSpell(StandinServer* server, std::weak_ptr<int> alive) {
  server->clock().schedule(kSpellEveryMs, [server, alive]() {
    if (alive.expired()) return;
    guarded("standin health spell", [&]() {
      Json& chats = server->state().section("chats");
      const std::int64_t n = chats.value("spell", std::int64_t{0});
      chats["spell"] = n + 1;
      const auto& reasons = spellReasons()[static_cast<std::size_t>(n) % spellReasons().size()];
      setMeshHealth(*server, "degraded", reasons);
      server->clock().schedule(kSpellLengthMs, [server, alive]() {
        if (alive.expired()) return;
        guarded("standin health spell", [&]() { setMeshHealth(*server, "ok", {}); });
      });
    });
    scheduleSpell(server, alive);
  });
}

void setRoute(Json& m, bool radio) {
  m["via_interface"] = radio ? "RNode LoRa" : "TCP Client on hub";
  m["via_interface_type"] = radio ? "RNodeInterface" : "TCPClientInterface";
}

void seedThreads(StandinServer& server) {
  Json& chats = server.state().section("chats");
  if (chats.value("threads_seeded", false)) return;
  const std::int64_t t = server.clock().wallMs();

  // Ben: ten days of talk before what is there, in runs a few minutes
  // apart, with two quiet days.
  static const char* kLines[] = {"Copy that.", "Battery at 60%.", "Moving to the next ridge.",
                                 "Signal is weak here.", "Seen anyone on the trail?", "All good on my side.",
                                 "Stopping for water.", "Relay light is green again."};
  Json& ben = conversationOf(server, kBen);
  Json& benList = arrayIn(ben, "messages");
  Json older = Json::array();
  int n = 0;
  // The ten days end a day before the radio check the mesh seeded.
  const std::int64_t first = t - 27 * 60 * kMinute - 11 * kDay;
  for (int day = 0; day < 10; ++day) {
    if (day == 3 || day == 6) continue;
    std::int64_t at = first + day * kDay;
    for (int i = 0; i < 38; ++i) {
      const bool sent = (i / 3) % 2 == 1;
      Json m = message(kBen, sent ? "sent" : "received", kLines[n % 8], at, "delivered");
      m["delivery_mode"] = "standard";
      older.push_back(std::move(m));
      at += (i % 5 == 4 ? 35 : 6) * kMinute - (n % 3) * 20'000;
      ++n;
    }
  }
  for (Json& m : benList) older.push_back(std::move(m));
  benList = std::move(older);

  // Ana: the received ones come over radio and internet in turn.
  Json& ana = conversationOf(server, kAna);
  Json& anaList = arrayIn(ana, "messages");
  bool radio = false;
  for (Json& m : anaList) {
    if (m.value("direction", "") != "received") continue;
    setRoute(m, radio);
    radio = !radio;
  }

  // Eli has no path: one message failed, one priority message waits.
  Json& eli = conversationOf(server, kEli);
  Json& eliList = arrayIn(eli, "messages");
  // Both older than his last word, which keeps his row where it was.
  Json failed = message(kEli, "sent", "Are you back in coverage?", t - 10 * kDay, "failed");
  failed["delivery_mode"] = "standard";
  failed["retry_count"] = kStandardRetries;
  Json waiting = message(kEli, "sent", "Ping me when you see this.", t - 10 * kDay + 30 * kMinute, "queued");
  eliList.insert(eliList.begin(), std::move(waiting));
  eliList.insert(eliList.begin(), std::move(failed));

  for (Json& p : arrayIn(server.state().section("contacts"), "peers")) {
    if (p.is_object() && p.value("destination_hash", "") == kChen) p["gps_share_mode"] = "approximate";
  }
  chats["threads_seeded"] = true;
  server.state().save();
}

void pushStatus(StandinServer& server, const Json& m) {
  Json e = event("message_status_update");
  for (const char* key : {"message_id", "status", "delivery_mode", "retry_count"}) e[key] = m[key];
  server.pushEvent(std::move(e));
}

// One step on the ladder for every waiting sent message.
void retryStep(StandinServer& server) {
  bool changed = false;
  for (Json& c : arrayIn(server.state().section("messages"), "conversations")) {
    if (!c.is_object()) continue;
    for (Json& m : arrayIn(c, "messages")) {
      const std::string status = m.value("status", "");
      if (m.value("direction", "") != "sent" || (status != "queued" && status != "retrying")) continue;
      const std::int64_t count = m.value("retry_count", std::int64_t{0}) + 1;
      m["retry_count"] = count;
      const bool standard = m.value("delivery_mode", "standard") == "standard";
      m["status"] = standard && count > kStandardRetries ? "failed" : "retrying";
      if (m["status"] == "failed") m["retry_count"] = kStandardRetries;
      pushStatus(server, m);
      changed = true;
    }
  }
  if (changed) server.state().save();
}

void scheduleRetries(StandinServer* server, std::weak_ptr<int> alive) {
  server->clock().schedule(kRetryEveryMs, [server, alive]() {
    if (alive.expired()) return;
    guarded("standin retry ladder", [&]() { retryStep(*server); });
    scheduleRetries(server, alive);
  });
}

void scheduleRouteFlip(StandinServer* server, std::weak_ptr<int> alive) {
  server->clock().schedule(kRouteFlipEveryMs, [server, alive]() {
    if (alive.expired()) return;
    guarded("standin route flip", [&]() {
      Json& chats = server->state().section("chats");
      const std::int64_t n = chats.value("route_flip", std::int64_t{0});
      chats["route_flip"] = n + 1;
      const bool radio = n % 2 == 0;
      Json m = message(kAna, "received", radio ? "Back on the radio now." : "Only the hut's internet here.",
                       server->clock().wallMs(), "delivered");
      setRoute(m, radio);
      Json& ana = conversationOf(*server, kAna);
      arrayIn(ana, "messages").push_back(m);
      ana["unread_count"] = ana.value("unread_count", 0) + 1;
      server->state().save();
      Json e = event("message_received");
      e["message"] = m;
      e["sender"] = kAna;
      server->pushEvent(std::move(e));
    });
    scheduleRouteFlip(server, alive);
  });
}

} // namespace

void seedConversations(StandinServer& server) {
  seedMesh(server);
  Json& chats = server.state().section("chats");
  if (chats.value("seeded", false)) {
    seedThreads(server);
    return;
  }
  const std::int64_t t = server.clock().wallMs();

  Json& chen = conversationOf(server, kChen);
  Json& chenList = arrayIn(chen, "messages");
  chenList.push_back(message(kChen, "received", "Relay on the pass is flaky today.", t - 50 * kMinute, "delivered"));
  chenList.push_back(
      message(kChen, "sent", "I'll leave the map with the relay for you.", t - 45 * kMinute, "propagated"));

  Json& dara = conversationOf(server, kDara);
  Json& daraList = arrayIn(dara, "messages");
  daraList.push_back(message(kDara, "received", "Are you at the hut?", t - 20 * kMinute, "delivered"));
  daraList.push_back(message(kDara, "received", "Bring the spare antenna if you can.", t - 12 * kMinute, "delivered"));
  daraList.push_back(message(kDara, "received", "Call me when you're in range.", t - 4 * kMinute, "delivered"));
  dara["unread_count"] = 3;

  Json& eli = conversationOf(server, kEli);
  arrayIn(eli, "messages")
      .push_back(message(kEli, "received", "Heading out of coverage for a while.", t - 9 * kDay, "delivered"));
  for (Json& p : arrayIn(server.state().section("contacts"), "peers")) {
    if (p.is_object() && p.value("destination_hash", "") == kEli) {
      p["has_path"] = false;
      p.erase("hops");
    }
  }

  Json& groups = arrayIn(server.state().section("groups"), "groups");
  Json quiet = Json::object();
  quiet["group_id"] = kQuietGroupId;
  quiet["name"] = "Ridge radio net";
  quiet["owner_dest_hash"] = server.state().section("identity").value("destination_hash", "");
  quiet["member_count"] = 0;
  quiet["updated_at"] = isoAt(t - 3 * kDay);
  quiet["is_active"] = true;
  quiet["_members"] = Json::array();
  quiet["_messages"] = Json::array();
  groups.push_back(std::move(quiet));

  chats["seeded"] = true;
  server.state().save();
  seedThreads(server);
}

void seedAttachmentSamples(StandinServer& server) {
  Json& chats = server.state().section("chats");
  if (chats.value("attachments_seeded", false)) return;
  seedMesh(server);
  const std::int64_t t = server.clock().wallMs();
  auto file = [&](const char* direction, const char* type, const char* name, const std::string& media,
                  const std::string& content, std::int64_t ago) {
    Json m = message(kAna, direction, content, t - ago, "delivered");
    m["delivery_mode"] = "standard";
    m["attachment_type"] = type;
    m["attachment_name"] = name;
    if (!media.empty()) {
      m["_media"] = media;
      m["attachment_size"] = mesh_media::decodedSize(media);
    }
    return m;
  };
  std::vector<Json> samples;
  // Its media went long ago: the back end refuses "get_media" for it.
  Json old = file("received", "image", "old-trail.png", "", "", 3 * kDay);
  old["attachment_size"] = 48'213;
  samples.push_back(std::move(old));
  samples.push_back(file("received", "file", "route.pdf", mesh_media::pdfFile(), "Route for Saturday", 150 * kMinute));
  samples.push_back(file("received", "file", "packing-list.txt", mesh_media::textFile(), "", 149 * kMinute));
  samples.push_back(file("received", "file", "invoice.pdf", mesh_media::disguisedFile(), "", 148 * kMinute));
  samples.push_back(file("sent", "file", "trail-map.pdf", mesh_media::pdfFile(), "The map for the relay", 147 * kMinute));
  samples.push_back(file("received", "image", "summit.jpg", mesh_media::photo(), "From the summit", 146 * kMinute));
  Json wav = file("received", "audio", "voice_message.wav", mesh_media::wavNote(), "", 145 * kMinute);
  wav["attachment_duration"] = 1.5;
  samples.push_back(std::move(wav));

  // Into Ana's thread in time order, among whatever is there already.
  Json& list = arrayIn(conversationOf(server, kAna), "messages");
  for (Json& sample : samples) {
    const std::string at = sample.value("timestamp", "");
    auto it = list.begin();
    while (it != list.end() && (!it->is_object() || it->value("timestamp", "") <= at)) ++it;
    list.insert(it, std::move(sample));
  }
  chats["attachments_seeded"] = true;
  server.state().save();
}

void setMeshHealth(StandinServer& server, const std::string& status, const std::vector<std::string>& reasons) {
  Json health = Json::object();
  health["status"] = status;
  health["reasons"] = Json::array();
  for (const std::string& r : reasons) health["reasons"].push_back(r);
  server.state().section("network")["mesh_health"] = health;
  server.state().save();
  Json e = event("mesh_health");
  e["status"] = status;
  e["reasons"] = health["reasons"];
  server.pushEvent(std::move(e));
}

void startLiveConversations(StandinServer& server) {
  seedConversations(server);
  // The spells end with the program (the server lives as long as it).
  static auto alive = std::make_shared<int>(0);
  scheduleSpell(&server, alive);
  scheduleRetries(&server, alive);
  scheduleRouteFlip(&server, alive);
}

} // namespace quarn::standin
