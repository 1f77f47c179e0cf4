#pragma once
// A long contact list, for the screens that build rows only as they come into
// view: the stand-in answers "get_peers" with `count` reachable contacts,
// "Walker 1000" onwards, their hashes counting up from `firstHash`.
#include <cstdio>
#include <optional>
#include <string>

#include "standin/standin_server.hpp"

namespace quarn::test {

// `extra` is added to every contact (the network it was seen through, its hops).
inline void scriptManyContacts(standin::StandinServer& server, int count, unsigned firstHash, const Json& extra) {
  Json rows = Json::array();
  for (int i = 0; i < count; ++i) {
    char hash[40];
    std::snprintf(hash, sizeof hash, "%032x", firstHash + static_cast<unsigned>(i));
    Json row = Json::object();
    row["destination_hash"] = hash;
    row["display_name"] = "Walker " + std::to_string(1000 + i);
    row["is_contact"] = true;
    row["has_path"] = true;
    for (const auto& [key, value] : extra.items()) row[key] = value;
    rows.push_back(row);
  }
  Json reply = Json::object();
  reply["event"] = "peers";
  reply["peers"] = rows;
  server.script("get_peers", [reply](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
    return reply;
  });
}

} // namespace quarn::test
