#pragma once
// A request function for dialog states whose replies the test scripts.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/screens/settings/logic/identity_backup_text.hpp"

namespace quarn::test {

// A send whose replies the test scripts, optionally held until released.
struct ScriptedSend {
  std::vector<std::pair<std::string, Json>> sent;
  std::function<Json(const std::string&, const Json&)> reply;
  bool hold = false;
  Completer<bool> gate;

  static Task<Json> run(ScriptedSend* self, std::string name, Json payload) {
    self->sent.emplace_back(name, payload);
    if (self->hold) co_await self->gate;
    co_return self->reply(name, payload);
  }
  BackupSendFn fn() {
    return [this](std::string name, Json payload) { return run(this, std::move(name), std::move(payload)); };
  }
};

} // namespace quarn::test
