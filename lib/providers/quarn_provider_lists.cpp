// The two long lists (the contacts, the conversations) when the link
// refuses their replies.
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

void QuarnProvider::_onListRefused(RefusedList& list, Timer& retry, const char* what, Refresh kind,
                                   const ReplyRefusedError& e) {
  const std::int64_t now = _clock->monotonicMs();
  const bool first = list.onRefused(now);
  // A list nested too deep is no matter of length: the log says which.
  std::string why = e.tooLarge() ? std::string(first ? " is" : " is still") + " larger than the link accepts"
                                 : std::string(first ? " was" : " was again") + " refused (" + e.reason() + ")";
  if (first) {
    consoleLog(std::string("The ") + what + why + "; asking again in " +
               std::to_string(RefusedList::kRetryAfterMs / 1000) + " s");
    retry = Timer::oneShot(
        RefusedList::kRetryAfterMs, [this, kind] { _refresh(kind); }, *_clock);
  } else {
    consoleLog(std::string("The ") + what + why + "; not asking again until it may have changed");
  }
  notifyListeners();
}

void QuarnProvider::_forgetRefusedLists() {
  const bool refused = _peersRefused.refused() || _conversationsRefused.refused();
  _peersRefused.clear();
  _conversationsRefused.clear();
  _peersRetryTimer.cancel();
  _conversationsRetryTimer.cancel();
  if (refused) notifyListeners();
}

} // namespace quarn
