/*
 * Chooses the neighbour that inherits the focus by searching the old order forwards, then
 * backwards, and rewrites a control's key to match. With a, b, c before and b gone, c is chosen,
 * or a if c went too.
 */
#include "lib/widgets/logic/focus_heir.hpp"

#include <algorithm>

namespace quarn {

std::optional<std::string> focusHeir(const std::vector<std::string>& before, const std::vector<std::string>& now,
                                     const std::string& gone) {
  const auto listed = [&now](const std::string& key) { return std::find(now.begin(), now.end(), key) != now.end(); };
  const auto at = std::find(before.begin(), before.end(), gone);
  if (at == before.end()) return std::nullopt;
  for (auto it = at + 1; it != before.end(); ++it) {
    if (listed(*it)) return *it;
  }
  for (auto it = at; it != before.begin();) {
    --it;
    if (listed(*it)) return *it;
  }
  return std::nullopt;
}

std::string heirControlKey(const std::string& control, const std::string& item, const std::string& heir) {
  // An empty item would match as a suffix of any control.
  if (item.empty() || control.size() < item.size() ||
      control.compare(control.size() - item.size(), item.size(), item) != 0) {
    return heir;
  }
  // "remove-a" with item "a" and heir "b" becomes "remove-b".
  return control.substr(0, control.size() - item.size()) + heir;
}

} // namespace quarn
