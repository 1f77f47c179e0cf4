#pragma once
// One request of a settings page over the store's link, with its answer or
// why it was not carried (no link, time-out, lost connection).
#include <optional>
#include <string>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

class QuarnProvider;

struct Answer {
  std::optional<Json> reply;
  std::string error;
  // A reply whose "event" is "error".
  bool refused() const;
  // The refusal's "error", "failed" when it has none.
  std::string refusalText() const;
};

Task<Answer> ask(QuarnProvider* store, std::string action, Json payload = nullptr);

} // namespace quarn
