#pragma once
// Where the keyboard focus goes, by key, when the item of a list that held
// it leaves: the list knows its items' order even where it has not built
// their widgets, so the neighbour is chosen by that order, not by what is
// drawn where.
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// The item that takes the focus when `gone` leaves: the first item after
// it in `before` (the order before it went) that is still in `now`, else the
// nearest one before it; nothing when `gone` was not listed or none is left.
std::optional<std::string> focusHeir(const std::vector<std::string>& before, const std::vector<std::string>& now,
                                     const std::string& gone);

// The key of the control in item `heir` that stands where `control` stood
// in item `item`: a control keyed by its item's key ("remove-<item>") has
// its counterpart keyed the same way; a control keyed otherwise is the item
// itself, whose counterpart is the heir.
std::string heirControlKey(const std::string& control, const std::string& item, const std::string& heir);

} // namespace quarn
