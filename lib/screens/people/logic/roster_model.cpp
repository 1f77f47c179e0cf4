#include "lib/screens/people/logic/roster_model.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/models/same_names.hpp"
#include "lib/screens/people/logic/roster_filter.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::people {
namespace {

struct Entry {
  PeerPtr peer;
  std::string label;
  // Lower-cased for the search, when one first needs them.
  mutable std::optional<std::string> foldedLabel;
  mutable std::optional<std::string> foldedName;
  bool network = false;

  bool matches(const std::string& folded) const {
    if (!foldedLabel) foldedLabel = lowerCase(label);
    if (foldedLabel->find(folded) != std::string::npos) return true;
    if (!foldedName) foldedName = lowerCase(peer->displayName);
    return foldedName->find(folded) != std::string::npos;
  }
  std::uint64_t pass = 0;
};

} // namespace

struct RosterModel::Index {
  std::unordered_map<std::string, Entry> byHash;
  std::vector<Entry*> order;
  // How many contacts carry each label, and the labels carried more than
  // once: what the whole roster marks as duplicated.
  std::unordered_map<std::string, std::size_t> labelCounts;
  std::set<std::string> duplicated;
  std::uint64_t pass = 0;
  // Bumped by every update that changed anything; the last choice is kept
  // for as long as it and the roster and search stay the same.
  std::uint64_t version = 0;
  struct Chosen {
    std::uint64_t version = 0;
    std::optional<std::string> roster;
    std::string query;
    RosterSections sections;
  };
  mutable std::optional<Chosen> chosen;

  void count(const std::string& label) {
    if (++labelCounts[label] == 2) duplicated.insert(label);
  }
  void uncount(const std::string& label) {
    auto it = labelCounts.find(label);
    if (it == labelCounts.end()) return;
    if (--it->second == 1) duplicated.erase(label);
    if (it->second == 0) labelCounts.erase(it);
  }

  // Makes `entry` hold `peer`; gives whether anything but the address
  // changed.
  bool take(Entry& entry, const PeerPtr& peer, bool made);
  // Takes contacts that replace the ones held at the same places; gives
  // nothing when the list moved otherwise.
  std::optional<std::size_t> updateInPlace(std::span<const PeerPtr> peers);
  std::size_t update(std::span<const PeerPtr> peers);
};

RosterModel::RosterModel() : index_(std::make_unique<Index>()) {}
RosterModel::~RosterModel() = default;

bool RosterModel::Index::take(Entry& entry, const PeerPtr& peer, bool made) {
  if (!made && (entry.peer == peer || *entry.peer == *peer)) {
    entry.peer = peer;
    return false;
  }
  const PeerPtr before = std::exchange(entry.peer, peer);
  entry.network = peer->isNetworkContact();
  // A refetch rewrites every contact whose presence or sighting moved; the
  // label is made of the names alone, and making it is most of the cost.
  if (!made && sameNames(*before, *peer)) return true;
  if (!made) uncount(entry.label);
  entry.label = peer->label();
  entry.foldedLabel.reset();
  entry.foldedName.reset();
  count(entry.label);
  return true;
}

std::optional<std::size_t> RosterModel::Index::updateInPlace(std::span<const PeerPtr> peers) {
  if (peers.size() != order.size()) return std::nullopt;
  std::vector<std::size_t> replaced;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (peers[i] == order[i]->peer) continue;
    if (peers[i]->destinationHash != order[i]->peer->destinationHash) return std::nullopt;
    replaced.push_back(i);
  }
  if (replaced.empty()) return 0;
  // The last choice stands when no replaced contact moves between the
  // sections, the roster or the search, or changes a label: its contacts
  // are swapped for their replacements instead of choosing from every one.
  const bool chosenNow = chosen && chosen->version == version;
  bool keepChoice = chosenNow;
  ++version;
  std::unordered_map<const Peer*, PeerPtr> swaps;
  std::size_t rewritten = 0;
  for (std::size_t i : replaced) {
    Entry& entry = *order[i];
    const PeerPtr before = entry.peer;
    const bool network = entry.network;
    if (take(entry, peers[i], false)) ++rewritten;
    if (!keepChoice) continue;
    const Peer& now = *entry.peer;
    keepChoice = network == entry.network && sameNames(*before, now) &&
                 RosterFilterLogic::includes(*before, chosen->roster) == RosterFilterLogic::includes(now, chosen->roster);
    swaps.emplace(before.get(), entry.peer);
  }
  if (keepChoice) {
    for (std::vector<PeerPtr>* list : {&chosen->sections.network, &chosen->sections.personal}) {
      for (PeerPtr& p : *list) {
        if (auto it = swaps.find(p.get()); it != swaps.end()) p = it->second;
      }
    }
    chosen->version = version;
  }
  return rewritten;
}

std::size_t RosterModel::Index::update(std::span<const PeerPtr> peers) {
  // The store hands back the very same contacts while none changed (most of
  // its notifications are about something else), and a change of a few
  // contacts replaces them where they stand. The entries hold them, so an
  // address seen here is still the contact it was.
  if (std::optional<std::size_t> rewritten = updateInPlace(peers)) return *rewritten;
  ++version;
  const std::uint64_t thisPass = ++pass;
  order.clear();
  order.reserve(peers.size());
  if (byHash.empty()) byHash.reserve(peers.size());
  std::size_t rewritten = 0;
  for (const PeerPtr& peer : peers) {
    auto [it, made] = byHash.try_emplace(peer->destinationHash);
    Entry& entry = it->second;
    // One row per hash: a later duplicate would give the list one key twice.
    if (!made && entry.pass == thisPass) continue;
    entry.pass = thisPass;
    order.push_back(&entry);
    if (take(entry, peer, made)) ++rewritten;
  }
  std::erase_if(byHash, [&](const auto& item) {
    if (item.second.pass == thisPass) return false;
    uncount(item.second.label);
    return true;
  });
  return rewritten;
}

RosterModel::Made::Made(std::unique_ptr<RosterModel::Index> index) : index_(std::move(index)) {}
RosterModel::Made::Made(Made&&) noexcept = default;
RosterModel::Made& RosterModel::Made::operator=(Made&&) noexcept = default;
RosterModel::Made::~Made() = default;

RosterModel::Made RosterModel::make(std::span<const PeerPtr> peers) {
  auto index = std::make_unique<Index>();
  index->update(peers);
  return Made(std::move(index));
}

RosterModel::Made RosterModel::adopt(Made made) {
  if (made.index_) std::swap(index_, made.index_);
  return made;
}

std::size_t RosterModel::unheld(std::span<const PeerPtr> peers) const {
  const std::vector<Entry*>& order = index_->order;
  const std::size_t common = std::min(peers.size(), order.size());
  std::size_t n = peers.size() - common;
  for (std::size_t i = 0; i < common; ++i) n += peers[i] != order[i]->peer ? 1 : 0;
  return n;
}

bool RosterModel::empty() const { return index_->byHash.empty(); }

std::size_t RosterModel::update(std::span<const PeerPtr> peers) { return index_->update(peers); }

const RosterSections& RosterModel::choose(const std::optional<std::string>& roster, const std::string& query) const {
  const Index& ix = *index_;
  if (!ix.chosen || ix.chosen->version != ix.version || ix.chosen->roster != roster || ix.chosen->query != query) {
    ix.chosen = Index::Chosen{ix.version, roster, query, chooseAgain(roster, query)};
  }
  return ix.chosen->sections;
}

RosterSections RosterModel::chooseAgain(const std::optional<std::string>& roster, const std::string& query) const {
  const Index& ix = *index_;
  const std::string folded = lowerCase(query);
  const bool everyone = !roster && query.empty();
  RosterSections out;
  std::unordered_map<std::string_view, std::size_t> shownLabels;
  for (const Entry* entry : ix.order) {
    if (!RosterFilterLogic::includes(*entry->peer, roster)) continue;
    if (!query.empty() && !entry->matches(folded)) continue;
    (entry->network ? out.network : out.personal).push_back(entry->peer);
    // Only a label the whole roster carries twice can be carried twice
    // among the shown: the others are not counted, so a search costs what
    // its shared names cost rather than one count per contact.
    if (!everyone && ix.duplicated.contains(entry->label)) ++shownLabels[entry->label];
  }
  if (everyone) {
    out.duplicated = ix.duplicated;
  } else {
    for (const auto& [label, n] : shownLabels) {
      if (n > 1) out.duplicated.emplace(label);
    }
  }
  return out;
}

} // namespace quarn::people
