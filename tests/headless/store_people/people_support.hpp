#pragma once
// Shared by the people, messaging, group and simulated-mesh tests: the store
// fixture of tests/headless/store with a few reply builders.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {

// A 32-digit hash of n.
inline std::string hashOf(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

inline Json reply(const char* event, const char* key, Json rows) {
  Json r = Json::object();
  r["event"] = event;
  r[key] = std::move(rows);
  return r;
}

// A message row of the given UTC minute on 2024-05-01.
inline Json messageRow(const std::string& id, int minute, const std::string& peer = "pp",
                       const char* direction = "received") {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2024-05-01T%02d:%02d:00Z", 10 + minute / 60, minute % 60);
  Json m = Json::object();
  m["message_id"] = id;
  m["peer_hash"] = peer;
  m["direction"] = direction;
  m["content"] = "text of " + id;
  m["timestamp"] = stamp;
  return m;
}

// What an operation that answers a code or nothing gave (it must not have
// failed).
template <typename T>
std::optional<T> answered(const std::shared_ptr<Outcome<std::optional<T>>>& out) {
  EXPECT_TRUE(out->value.has_value()) << out->error;
  return out->value ? *out->value : std::optional<T>();
}

class PeopleFixture : public StoreFixture {
protected:
  void SetUp() override {
    StoreFixture::SetUp();
    connectStore();
  }

  std::vector<std::string> peerHashes() const {
    std::vector<std::string> out;
    for (const auto& p : store->peers()) out.push_back(p->destinationHash);
    return out;
  }

  std::vector<std::string> messageIds(const std::string& peer) const {
    std::vector<std::string> out;
    for (const auto& m : store->getMessages(peer)) out.push_back(m->id);
    return out;
  }

  void showPeers(const std::vector<Json>& rows) {
    answer("get_peers", reply("peers", "peers", Json(rows)));
    run(store->fetchPeers());
  }

  // Moves the shared clock in small steps. Between steps the events each
  // step fired, and the requests they set off, are carried to their end:
  // a fixed window per step let a loaded machine move the clock on before
  // the store had heard what the mesh sent.
  void advance(std::int64_t ms, std::int64_t step = 250) {
    EXPECT_TRUE(runUntilCaughtUp());
    for (std::int64_t done = 0; done < ms; done += step) {
      clock.advance(std::min(step, ms - done));
      EXPECT_TRUE(runUntilCaughtUp());
    }
  }
};

} // namespace quarn::test
