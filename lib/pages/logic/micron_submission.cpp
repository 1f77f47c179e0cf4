/*
 * Builds a link's form data in two passes: first the page fields the link names, or all of them
 * for "*", then the link's own name=value items. Typed text and checked state are looked up by
 * field id, while the link and the result go by field name. The prefixes "field_" and "var_" keep
 * the two passes from overwriting each other.
 */
#include "lib/pages/logic/micron_submission.hpp"

#include <algorithm>

namespace quarn {

std::optional<MicronFormData> micronSubmission(const MicronInline& link, const std::vector<MicronField>& fields,
                                               const std::map<std::string, std::string>& values,
                                               const std::set<std::string>& checked) {
  if (!link.link || !link.link->fields) return std::nullopt;
  const MicronSpan<std::string_view>& names = *link.link->fields;
  const bool all = std::find(names.begin(), names.end(), "*") != names.end();
  MicronFormData data;
  for (const MicronField& f : fields) {
    if (!all && std::find(names.begin(), names.end(), f.name) == names.end()) continue;
    const std::string key = "field_" + f.name;
    if (f.kind == MicronFieldKind::checkbox || f.kind == MicronFieldKind::radio) {
      if (!checked.contains(f.id)) continue;
      // Checked boxes that share a name join in page order: a, then b, gives "a,b".
      if (std::string* earlier = data.find(key)) {
        *earlier += "," + f.value;
      } else {
        data[key] = f.value;
      }
    } else {
      const auto typed = values.find(f.id);
      data[key] = typed != values.end() ? typed->second : f.value;
    }
  }
  for (const std::string_view item : names) {
    const std::size_t eq = item.find('=');
    // "a=b=c" splits at the first sign into a and "b=c"; "=x" has no name and is skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    data["var_" + std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
  }
  return data;
}

} // namespace quarn
