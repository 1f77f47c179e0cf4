#pragma once
// A scripted back end for the connection presenters: each request takes the
// next reply queued for its action (or a link failure), and every request
// is recorded with its payload. Replies can be held until released, to see
// the presenters while a request is open.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"

namespace quarn::test {

struct ScriptedRequests {
  struct Reply {
    Json value;
    bool fails = false;
  };
  std::map<std::string, std::deque<Reply>> replies;
  std::vector<std::pair<std::string, Json>> sent;
  bool hold = false;
  Completer<void> gate;

  void reply(const std::string& action, Json value) { replies[action].push_back({std::move(value), false}); }
  void fail(const std::string& action) { replies[action].push_back({Json(), true}); }
  void release() {
    hold = false;
    gate.complete();
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& [a, p] : sent) out.push_back(a);
    return out;
  }

  RequestFn fn() {
    return [this](std::string action, Json payload) { return answer(this, std::move(action), std::move(payload)); };
  }

  static Task<Json> answer(ScriptedRequests* self, std::string action, Json payload) {
    self->sent.emplace_back(action, payload);
    if (self->hold) {
      Completer<void> gate = self->gate;
      co_await gate;
    }
    auto& queue = self->replies[action];
    if (queue.empty()) throw LinkError("no scripted reply for " + action);
    Reply r = std::move(queue.front());
    queue.pop_front();
    if (r.fails) throw TimeoutError(10000);
    co_return r.value;
  }
};

inline Json ev(const std::string& name, Json extra = Json::object()) {
  Json j = Json::object();
  j["event"] = name;
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

inline Task<void> nothing() { co_return; }

} // namespace quarn::test
