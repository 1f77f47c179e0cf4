#pragma once
// Small Unicode helpers for UTF-8 text: names, labels and hashes are
// compared, trimmed and cut by characters (code points), never by bytes.
// Malformed UTF-8 never fails: each bad byte counts as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// The code point starting at byte `i`; advances `i` past it.
char32_t nextCodePoint(std::string_view s, std::size_t& i);
void appendUtf8(std::string& out, char32_t cp);

// The white space that trimming and collapsing remove: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000 and U+FEFF.
bool isWhiteSpace(char32_t cp);

// The text without white space at either end (inner bytes untouched).
std::string trimWhiteSpace(std::string_view s);
// Nothing but white space (or nothing): trimWhiteSpace(s).empty(), without
// making the trimmed copy and stopping at the first other character.
bool isBlank(std::string_view s);

// Unicode lower case (hashes are kept and compared in lower case).
std::string lowerCase(std::string_view s);

std::size_t charCount(std::string_view s);
// The first n characters (the whole text when it is shorter).
std::string firstChars(std::string_view s, std::size_t n);
// The first n characters and "…" when the text is longer, else the text.
std::string cutWithEllipsis(std::string_view s, std::size_t n);

} // namespace quarn
