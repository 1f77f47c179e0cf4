#pragma once
// Every contact the People roster can show, kept by hash from one store
// change to the next: with tens of thousands of contacts, a change rewrites
// only the entries it touched, and a roster choice or a search reads the
// texts kept here instead of lower-casing every name again.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/models/peer.hpp"
#include "lib/screens/people/logic/people_roster.hpp"

namespace quarn::people {

class RosterModel {
  struct Index;

public:
  RosterModel();
  ~RosterModel();
  RosterModel(const RosterModel&) = delete;
  RosterModel& operator=(const RosterModel&) = delete;

  // Brings the entries up to date with the store's contacts, in its order.
  // A contact equal to the one kept keeps its entry; the others are made or
  // rewritten. Returns how many were.
  std::size_t update(std::span<const PeerPtr> peers);

  // Entries made from nothing, away from the main loop: the first pass over
  // tens of thousands of contacts held it for a seventh of a second. Pure;
  // any thread may make one.
  class Made {
  public:
    Made(Made&&) noexcept;
    Made& operator=(Made&&) noexcept;
    ~Made();

  private:
    friend class RosterModel;
    explicit Made(std::unique_ptr<RosterModel::Index> index);
    std::unique_ptr<RosterModel::Index> index_;
  };
  static Made make(std::span<const PeerPtr> peers);
  // Takes entries made elsewhere in place of the ones kept; an update with
  // the store's contacts of now catches up with what changed since. Gives
  // back the entries it let go of, for the caller to free where it likes.
  Made adopt(Made made);
  // How many of `peers` an update would have to look at again: those the
  // entries do not hold at the same place. A refetch hands every contact
  // anew, and looking at fifty thousand is a tenth of a second.
  std::size_t unheld(std::span<const PeerPtr> peers) const;
  // Whether no contact has been entered yet.
  bool empty() const;

  // What rosterSections gives for the same contacts, roster and search;
  // valid until the next update or choice.
  const RosterSections& choose(const std::optional<std::string>& roster, const std::string& query) const;

private:
  RosterSections chooseAgain(const std::optional<std::string>& roster, const std::string& query) const;

  std::unique_ptr<Index> index_;
};

} // namespace quarn::people
