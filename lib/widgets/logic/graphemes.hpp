#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-8 text, for
// the places that cut text by what a person sees as one character: a letter
// with its combining marks, an emoji with its modifiers and joiners, a flag.
//
// The rules follow the Unicode segmentation algorithm closely enough for
// names and labels: CR LF, Hangul syllable sequences, extending marks and
// spacing marks, zero-width joiner sequences between pictographs, emoji
// modifiers, variation selectors and tags, and regional-indicator pairs.
// Prepend characters and Indic conjunct rules are not applied.
#include <string_view>
#include <vector>

namespace quarn {

// The clusters in order; each is a slice of `text`. Malformed bytes form
// clusters of their own.
std::vector<std::string_view> graphemeClusters(std::string_view text);

} // namespace quarn
