// The conversation list's share of the simulated mesh: a few more
// conversations in the seeded history (one whose last sent message waits on
// the relay, one with unread messages, one with somebody who has no path
// any more), a group nobody has written in yet, and the mesh's health, which
// the live mesh lets sag now and then with reasons it knows and ones it
// does not. Kept in the state document:
//   "chats": "seeded", "spell"
//   "network": "mesh_health" (shared with the status map)
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// A spell of degraded health every few minutes, for a while.
constexpr std::int64_t kSpellEveryMs = 150'000;
constexpr std::int64_t kSpellLengthMs = 40'000;

constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";
constexpr const char* kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
constexpr const char* kEli = "60f1a1d313d444a51d702aabd5804736";
constexpr const char* kQuietGroupId = "9b2e4d6f8a1c3e5b7d9f0a2c4e6b8d0f";

std::string isoAt(std::int64_t ms) {
  GDateTime* t = g_date_time_new_from_unix_utc(ms / 1000);
  if (!t) return "1970-01-01T00:00:00Z";
  gchar* text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
  std::string out = text ? text : "";
  g_free(text);
  g_date_time_unref(t);
  return out;
}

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

} // namespace

void seedConversations(StandinServer& server) {
  seedMesh(server);
  Json& chats = server.state().section("chats");
  if (chats.value("seeded", false)) return;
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
}

} // namespace quarn::standin
