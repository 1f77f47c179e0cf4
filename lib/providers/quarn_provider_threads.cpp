// Which conversations keep their messages in memory. Messages arrive from
// as many senders as the mesh holds; keeping every thread anyone ever wrote
// in, with its pictures and delivery maps, would grow without end. The
// thread on screen is always kept; of the others, the most recently used
// few (fetched, sent to or opened) keep their newest page, and the rest are
// dropped with everything kept per message. A dropped thread is fetched
// again when it is opened.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"

namespace quarn {

using provider::lowerAscii;

namespace {

// What a thread in the background keeps: what opening it fetches.
constexpr std::size_t kBackgroundMessages = 50;

} // namespace

std::string QuarnProvider::_directThread(std::string_view peerHash) { return "p:" + lowerAscii(peerHash); }

std::string QuarnProvider::_groupThread(std::string_view groupId) { return "g:" + std::string(groupId); }

void QuarnProvider::setOpenThread(std::optional<std::string> peerHash, std::optional<std::string> groupId) {
  std::optional<std::string> thread;
  if (peerHash) {
    thread = _directThread(*peerHash);
  } else if (groupId) {
    thread = _groupThread(*groupId);
  }
  const std::optional<std::string> left = std::exchange(_openThread, thread);
  if (thread) _useThread(*thread);
  // The thread left goes on as one of the recent ones.
  if (left && left != thread) _trimBackgroundThread(*left);
}

bool QuarnProvider::_keepsDirectThread(const std::string& peerHash) const {
  const std::string thread = _directThread(peerHash);
  return _openThread == thread || _messagesByPeer.contains(thread.substr(2));
}

bool QuarnProvider::_keepsGroupThread(const std::string& groupId) const {
  return _openThread == _groupThread(groupId) || _groupMessages.contains(groupId);
}

void QuarnProvider::_useThread(const std::string& thread) {
  std::erase(_recentThreads, thread);
  _recentThreads.push_back(thread);
  // The open thread is kept beside the recent ones, never instead of one.
  const bool openListed = _openThread && std::find(_recentThreads.begin(), _recentThreads.end(), *_openThread) !=
                                             _recentThreads.end();
  const std::size_t limit = kRecentThreads + (openListed ? 1 : 0);
  while (_recentThreads.size() > limit) {
    auto oldest = std::find_if(_recentThreads.begin(), _recentThreads.end(),
                               [this](const std::string& t) { return t != _openThread; });
    const std::string dropped = *oldest;
    _recentThreads.erase(oldest);
    _dropThread(dropped);
  }
}

void QuarnProvider::_trimBackgroundThread(const std::string& thread) {
  if (thread == _openThread) return;
  const std::string id = thread.substr(2);
  if (thread.starts_with("p:")) {
    std::vector<MessagePtr>* list = _messagesByPeer.find(id);
    if (!list || list->size() <= kBackgroundMessages) return;
    const auto cut = list->end() - static_cast<std::ptrdiff_t>(kBackgroundMessages);
    for (auto it = list->begin(); it != cut; ++it) _forgetMessageMedia((*it)->id);
    list->erase(list->begin(), cut);
    // The start of the history is no longer in the cache.
    _historyComplete.erase(id);
  } else {
    auto found = _groupMessages.find(id);
    if (found == _groupMessages.end() || found->second.size() <= kBackgroundMessages) return;
    std::vector<MessagePtr>& list = found->second;
    const auto cut = list.end() - static_cast<std::ptrdiff_t>(kBackgroundMessages);
    for (auto it = list.begin(); it != cut; ++it) {
      _groupRecipientStatus.erase((*it)->id);
      _groupRecipientRtt.erase((*it)->id);
    }
    list.erase(list.begin(), cut);
  }
}

void QuarnProvider::_dropThread(const std::string& thread) {
  const std::string id = thread.substr(2);
  if (thread.starts_with("p:")) {
    if (const auto* list = _messagesByPeer.find(id)) {
      for (const MessagePtr& m : *list) _forgetMessageMedia(m->id);
    }
    _messagesByPeer.erase(id);
    _historyComplete.erase(id);
  } else {
    auto found = _groupMessages.find(id);
    if (found == _groupMessages.end()) return;
    for (const MessagePtr& m : found->second) {
      _groupRecipientStatus.erase(m->id);
      _groupRecipientRtt.erase(m->id);
    }
    _groupMessages.erase(found);
  }
}

void QuarnProvider::_forgetMessageMedia(const std::string& messageId) {
  _mediaCache.erase(messageId);
  _mediaFetches.erase(messageId);
  _imageCache.erase(messageId);
}

} // namespace quarn
