#pragma once
// The contact add link: the maker's site, "/?add=", and the identity hash
// trimmed and lower-cased. Opening it offers to add that person.
#include <string>
#include <string_view>

#include "lib/services/maker_site.hpp"

namespace quarn {

std::string quarnAddLink(std::string_view identityHash, const MakerSite& site = MakerSite::fromBuild());

} // namespace quarn
