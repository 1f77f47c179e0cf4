// The two long lists (the contacts, the conversations) when their replies
// do not come as asked: refused by the link, or slower than their time-out.
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

// The first refusal arms one timed retry; a further one leaves the list alone until something else
// asks for it. `what` must be a singular phrase, as it is put into "The ... is larger than the
// link accepts".
void QuarnProvider::_onListRefused(RefusedList& list, Timer& retry, const char* what, Refresh kind,
                                   const ReplyRefusedError& e) {
  const std::int64_t now = _clock->monotonicMs();
  const bool first = list.onRefused(now, e.tooLarge());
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

// The three texts are set into fixed sentences, so their grammar matters. With "contacts",
// "contact list" and "a contact changes" the title is "Too many contacts to show" and the body
// ends "when a contact changes."
RefusedListNotice refusedListNotice(bool forSize, const std::string& items, const std::string& list,
                                    const std::string& change) {
  if (forSize) {
    return {.title = "Too many " + items + " to show",
            .body = "The " + list + " is larger than Quarn can take from the back end at once. It is asked for again "
                    "when " + change + "."};
  }
  return {.title = "The " + list + " could not be read",
          .body = "The back end sent the " + list + " nested deeper than Quarn reads, so it was not taken. It is asked "
                  "for again when " + change + "."};
}

void QuarnProvider::_forgetRefusedLists() {
  // Read before the clearing below wipes it; listeners are told only if there was a refusal to
  // take back.
  const bool refused = _peersRefused.refused() || _conversationsRefused.refused();
  _peersRefused.clear();
  _conversationsRefused.clear();
  _peersRetryTimer.cancel();
  _conversationsRetryTimer.cancel();
  if (refused) notifyListeners();
}

// A time-out does not give the request up: the late reply is handed to _takeLateList with the
// number it was asked under.
void QuarnProvider::_onListTimedOut(const ListTimeoutError& e, Refresh kind, std::uint64_t asked) {
  const int inARow = ++_listTimeouts[kind];
  // Told once for a run of them, not at every refetch.
  if (inARow == 1) {
    consoleLog(std::string(kind == Refresh::peers ? "fetchPeers" : "fetchConversations") + ": no reply for " +
               std::to_string(e.ms() / 1000) + " s; its reply is taken if it comes");
  }
  spawn(_takeLateList(e.late(), kind, asked), "late list");
}

Task<void> QuarnProvider::_takeLateList(Completer<std::shared_ptr<RowsReply>> late, Refresh kind,
                                        std::uint64_t asked) {
  auto disposed = _disposed;
  // Waits as long as it takes. A null reply means that nothing came, and the held list stays.
  std::shared_ptr<RowsReply> reply = co_await late;
  if (*disposed || !reply) co_return;
  try {
    if (kind == Refresh::peers) {
      // Moves the rows out of the shared reply, so it can be taken once.
      auto take = _takePeers(std::move(*reply), asked, true);
      co_await std::move(take);
    } else {
      auto take = _takeConversations(std::move(*reply), asked, true);
      co_await std::move(take);
    }
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("late list reply: ") + e.what());
  }
}

} // namespace quarn
