/*
 * Trims by narrowing its own view, so the caller's text stays untouched, then lower-cases a copy
 * byte by byte.
 */
#include "lib/utils/quarn_add_link.hpp"

#include <cctype>

namespace quarn {

std::string quarnAddLink(std::string_view identityHash, const MakerSite& site) {
  // isspace is undefined for negative char values, hence the unsigned cast.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!identityHash.empty() && space(identityHash.front())) identityHash.remove_prefix(1);
  while (!identityHash.empty() && space(identityHash.back())) identityHash.remove_suffix(1);
  std::string hash;
  for (char c : identityHash) hash += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return site.pageUrl("/?add=" + hash);
}

} // namespace quarn
