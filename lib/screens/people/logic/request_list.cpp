/*
 * Turns the latest request ids into the rows on show. While the pointer is over the list, setRows
 * merges new ids into the shown rows and marks departed ones as gaps; otherwise closeGaps rebuilds
 * the rows from the ids last given. Nothing here reads a clock, so a gap closes by time only when
 * the caller calls tick.
 */
#include "lib/screens/people/logic/request_list.hpp"

#include <algorithm>

namespace quarn::people {
namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

RequestControlNames requestControlNames(const std::string& who, int index, int ofSender) {
  const std::string which =
      ofSender > 1 ? ", message " + std::to_string(index + 1) + " of " + std::to_string(ofSender) : std::string();
  return {.trust = "Accept & trust " + who + which,
          .once = "Accept once from " + who + which,
          .more = "More options for the message from " + who + which};
}

bool StillRows::setRows(const std::vector<std::string>& ids, std::int64_t nowMs) {
  ids_ = ids;
  if (!over_) return closeGaps();
  std::vector<StillRow> next;
  next.reserve(shown_.size() + ids.size());
  bool went = false;
  for (const StillRow& row : shown_) {
    const bool stays = contains(ids, row.id);
    // An old gap does not count, so it cannot restart the hold. With 4000 ms, cards gone at 1000
    // and 3000 both close at 7000.
    went = went || (!row.gap && !stays);
    next.push_back({row.id, !stays});
  }
  for (const std::string& id : ids) {
    const bool placed = std::any_of(next.begin(), next.end(), [&](const StillRow& r) { return r.id == id; });
    if (!placed) next.push_back({id, false});
  }
  if (went) closesAt_ = nowMs + holdMs_;
  // An id that came back fills its own gap again; with no gap left there is no deadline.
  if (std::none_of(next.begin(), next.end(), [](const StillRow& r) { return r.gap; })) closesAt_.reset();
  if (next == shown_) return false;
  shown_ = std::move(next);
  return true;
}

bool StillRows::setPointerOver(bool over) {
  over_ = over;
  return over ? false : closeGaps();
}

bool StillRows::tick(std::int64_t nowMs) {
  if (!closesAt_ || nowMs < *closesAt_) return false;
  return closeGaps();
}

bool StillRows::closeGaps() {
  closesAt_.reset();
  std::vector<StillRow> next;
  next.reserve(ids_.size());
  for (const std::string& id : ids_) next.push_back({id, false});
  if (next == shown_) return false;
  shown_ = std::move(next);
  return true;
}

} // namespace quarn::people
