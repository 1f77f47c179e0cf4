#pragma once
// The request data a followed link (or an opened partial) carries: the
// fields the link names, with what the reader typed and checked.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/pages/logic/micron_document.hpp"
#include "lib/providers/ordered_map.hpp"

namespace quarn {

// Keys in the order they were first inserted: that is the order the request
// writes them in.
using MicronFormData = InsertionOrderedMap<std::string>;

// Nothing when the link has no field list (the request then carries no
// "fields" at all); otherwise the map, which may be empty.
std::optional<MicronFormData> micronSubmission(const MicronInline& link, const std::vector<MicronField>& fields,
                                               const std::map<std::string, std::string>& values,
                                               const std::set<std::string>& checked);

} // namespace quarn
