#include "lib/screens/people/logic/roster_model.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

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
  std::vector<const Entry*> order;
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

  std::size_t update(std::span<const PeerPtr> peers);
};

RosterModel::RosterModel() : index_(std::make_unique<Index>()) {}
RosterModel::~RosterModel() = default;

std::size_t RosterModel::Index::update(std::span<const PeerPtr> peers) {
  // The store hands back the very same contacts while none changed (most of
  // its notifications are about something else). The entries hold them, so
  // an address seen here is still the contact it was.
  if (std::equal(peers.begin(), peers.end(), order.begin(), order.end(),
                 [](const PeerPtr& peer, const Entry* entry) { return peer == entry->peer; })) {
    return 0;
  }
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
    if (!made && (entry.peer == peer || *entry.peer == *peer)) {
      entry.peer = peer;
      continue;
    }
    ++rewritten;
    const PeerPtr before = std::exchange(entry.peer, peer);
    entry.network = peer->isNetworkContact();
    // A refetch rewrites every contact whose presence or sighting moved; the
    // label is made of the names alone, and making it is most of the cost.
    if (!made && before->localName == peer->localName && before->displayName == peer->displayName) continue;
    if (!made) uncount(entry.label);
    entry.label = peer->label();
    entry.foldedLabel.reset();
    entry.foldedName.reset();
    count(entry.label);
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

void RosterModel::adopt(Made made) {
  if (made.index_) index_ = std::move(made.index_);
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
    if (!everyone) ++shownLabels[entry->label];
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
