#pragma once
// What the user's own pages are made of: the block record and its JSON form,
// the Micron the blocks become, the page-name and link rules, the sentences
// for the back end's refusals and the date of a page row. Pure functions:
// everything a user typed reaches Micron only through micronEscape and
// myPageMicron, so a page can never gain markup its author did not choose.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

struct MyPageColour {
  std::string_view name;
  std::string_view code; // Micron foreground, three hex digits; empty: none
};
inline constexpr std::array<MyPageColour, 7> kMyPageColours = {{
    {"Default", ""},
    {"Red", "f55"},
    {"Orange", "f80"},
    {"Yellow", "fd0"},
    {"Green", "5d5"},
    {"Blue", "59f"},
    {"Grey", "aaa"},
}};
inline constexpr std::string_view kMyPageLinkColour = "79d";

struct MyPageBlock {
  std::string t; // "heading", "text", "link", "divider" or "contact"
  std::string text;
  std::string c = "Default";
  std::string label;
  std::string target;

  Json toJson() const;
  // Nothing unless the value is a map naming one of the five kinds.
  static std::optional<MyPageBlock> fromJson(const Json& value);
};

bool isMyPageBlockKind(std::string_view kind);

std::string micronEscape(std::string_view text);
// Always ends with exactly one "\n".
std::string myPageMicron(std::string_view title, const std::vector<MyPageBlock>& blocks);

// "^[a-z0-9][a-z0-9_-]{0,47}$", matched by hand.
inline constexpr std::string_view kMyPageName = "^[a-z0-9][a-z0-9_-]{0,47}$";
bool matchesMyPageName(std::string_view name);
// Callers pass the name trimmed; nothing when it is acceptable.
std::optional<std::string> myPageNameProblem(std::string_view name);
std::string myPageNameFromTitle(std::string_view title);
bool myPageLinkValid(std::string_view target);

// The sentence for an error code of the own-page requests (any JSON value).
std::string myPagesError(const Json& code);
inline constexpr std::string_view kMyPagesUnreachable = "Couldn't reach Quarn. Check it is running and try again.";

// "2023-11-14 22:13" in local time; "unknown date" outside (0, 2^40].
std::string myPageDate(double seconds);

// White space at the end removed (the project's white-space set).
std::string rightTrimWhiteSpace(std::string_view s);
bool isLowerHex32(std::string_view s);

inline constexpr std::size_t kMyPageMaxBytes = 32768;
inline constexpr std::size_t kMyPageMaxBlocksBytes = 65536;
inline constexpr std::size_t kMyPageTitleChars = 64;
inline constexpr std::size_t kMyPageNameChars = 48;
inline constexpr std::size_t kMyNodeNameChars = 48;

} // namespace quarn
