#pragma once
// What the pending-connections banner says about the interface changes the
// back end has not applied yet: one sentence per entry from a fixed table of
// reason codes, a title, a tone, and whether "Apply changes" can help.
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

enum class PendingNoticeTone { info, warning };
enum class PendingNoticeIcon { none, sync, pauseCircle, warning };

struct PendingNoticeContent {
  bool visible = false;
  std::string title;
  std::string body; // the sentences joined by single spaces; may be empty
  PendingNoticeTone tone = PendingNoticeTone::warning;
  PendingNoticeIcon icon = PendingNoticeIcon::none;
  bool showsAction = false; // "Apply changes"
  bool operator==(const PendingNoticeContent&) const = default;
};

class PendingConnectionsNotice {
public:
  // The sentence of one entry of the pending-interface list.
  static std::string sentenceFor(const Json& entry);
  // The banner for the store's pending list and settling flag; `hasApply`
  // is false while the caller's own apply or restart runs.
  static PendingNoticeContent content(const std::vector<Json>& pending, bool settling, bool hasApply);
};

} // namespace quarn
