#pragma once
// A message from a peer lands in the stand-in's history and the client is
// told, the way the live mesh does it.
#include <string>

#include "standin/standin_server.hpp"

namespace quarn::test {

inline void peerWrites(standin::StandinServer& server, const std::string& peer, const std::string& id,
                       const std::string& text) {
  for (Json& c : server.state().section("messages")["conversations"]) {
    if (c.value("peer_hash", "") != peer) continue;
    Json m = c["messages"].back();
    m["message_id"] = id;
    m["content"] = text;
    m["direction"] = "received";
    m["status"] = "delivered";
    m["timestamp"] = "2030-01-01T00:00:00Z";
    c["messages"].push_back(m);
  }
  Json e = Json::object();
  e["event"] = "message_received";
  e["message"] = Json{{"peer_hash", peer}, {"content", text}, {"direction", "received"}};
  server.pushEvent(e);
}

} // namespace quarn::test
