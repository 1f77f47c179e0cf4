#pragma once
// The Micron pages the simulated NomadNet nodes serve.
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn::standin {

// The page at path on a node (by hash and name); `fields` is what a form
// sent, `board` the entries posted so far. Nothing when the node has no such
// page.
std::optional<std::string> nomadPageText(const std::string& node, const std::string& name, const std::string& path,
                                         const Json& fields, const Json& board);

} // namespace quarn::standin
