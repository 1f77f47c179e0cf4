/*
 * Turns a page's title and blocks into Micron text, converts single blocks to and from JSON, and
 * judges the names and links a user types. On the way to Micron, myPageMicron sends titles,
 * headings and text through micronEscape, while a link label has its unsafe characters swapped and
 * a link or contact with an unusable target is dropped. The checks share small hex and prefix
 * helpers, and white space is tested by code point because the input is UTF-8. Nothing is kept
 * between calls, so the functions can be used in any order.
 */
#include "lib/pages/logic/my_page_model.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

void replaceAll(std::string& s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == from) out += to;
    else out += ch;
  }
  s = std::move(out);
}

bool isHexDigit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool isHex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char ch : s) {
    if (!isHexDigit(ch)) return false;
  }
  return true;
}

// One or more characters that are neither white space, nor "`", nor "]".
bool isLinkRest(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = nextCodePoint(s, i);
    if (cp == U'`' || cp == U']' || isWhiteSpace(cp)) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Empty both for "Default" and for a name not in the table; myPageMicron takes empty to mean that
// no colour marks are written.
std::string colourCode(std::string_view name) {
  for (const auto& c : kMyPageColours) {
    if (c.name == name) return std::string(c.code);
  }
  return {};
}

// Colour and underline go on before the link and off after it, so neither runs into the next line.
// Both arguments go in unescaped: the caller must already have kept backticks and closing brackets
// out of them.
std::string linkLine(std::string_view label, std::string_view address) {
  std::string line = "`F";
  line += kMyPageLinkColour;
  line += "`_`[";
  line += label;
  line += '`';
  line += address;
  line += "]`_`f";
  return line;
}

} // namespace

bool isMyPageBlockKind(std::string_view kind) {
  return kind == "heading" || kind == "text" || kind == "link" || kind == "divider" || kind == "contact";
}

// Writes just the fields the kind uses, so a divider is only its "t". The colour "Default" is left
// out, and fromJson puts it back because a new block starts with it.
Json MyPageBlock::toJson() const {
  Json j = Json::object();
  j["t"] = t;
  if (t == "heading") {
    j["text"] = text;
  } else if (t == "text") {
    j["text"] = text;
    if (c != "Default") j["c"] = c;
  } else if (t == "link" || t == "contact") {
    j["label"] = label;
    j["target"] = target;
  }
  return j;
}

std::optional<MyPageBlock> MyPageBlock::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("t");
  if (kind == value.end() || !kind->is_string() || !isMyPageBlockKind(kind->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  auto textAt = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  MyPageBlock b;
  b.t = kind->get<std::string>();
  b.text = textAt("text");
  b.label = textAt("label");
  b.target = textAt("target");
  // A colour outside the table leaves "Default" in place, so a block read from JSON always carries
  // a known colour name.
  const std::string colour = textAt("c");
  for (const auto& c : kMyPageColours) {
    if (c.name == colour) b.c = colour;
  }
  return b;
}

// Backslash and backtick are escaped wherever they stand, but the four line markers only as the
// first character of a line: "a-b" is unchanged, while "-a" becomes "\-a". The start of the text
// counts as a line start, so the result can open a line of its own.
std::string micronEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  bool lineStart = true;
  for (char ch : text) {
    if (lineStart && (ch == '#' || ch == '<' || ch == '>' || ch == '-')) out += '\\';
    lineStart = ch == '\n';
    if (ch == '\\') out += "\\\\";
    else if (ch == '`') out += "\\`";
    else out += ch;
  }
  return out;
}

// Walks forward, since UTF-8 is decoded from the front, and remembers the end of the last
// character that isn't white space. Text of nothing but white space therefore gives an empty
// string.
std::string rightTrimWhiteSpace(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = nextCodePoint(s, i);
    if (!isWhiteSpace(cp)) end = i;
  }
  return std::string(s.substr(0, end));
}

bool isLowerHex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

std::string myPageMicron(std::string_view title, const std::vector<MyPageBlock>& blocks) {
  std::string out = ">";
  std::string head = micronEscape(trimWhiteSpace(title));
  // The title has to stay on one line, or its remainder would fall out of the heading and become
  // body text.
  replaceAll(head, '\n', " ");
  out += head;
  for (const MyPageBlock& b : blocks) {
    if (b.t == "heading") {
      const std::string text = trimWhiteSpace(b.text);
      if (text.empty()) continue;
      std::string line = micronEscape(text);
      replaceAll(line, '\n', " ");
      out += "\n\n>>";
      out += line;
    } else if (b.t == "text") {
      if (trimWhiteSpace(b.text).empty()) continue;
      // Only the end is trimmed, so an indent the user typed on the first line survives.
      std::string body = micronEscape(rightTrimWhiteSpace(b.text));
      const std::string code = colourCode(b.c);
      out += "\n\n";
      if (!code.empty()) {
        out += "`F";
        out += code;
        out += body;
        out += "`f";
      } else {
        out += body;
      }
    } else if (b.t == "link") {
      const std::string address = trimWhiteSpace(b.target);
      // White space, a backtick or "]" would break the link's own syntax, and an address can't be
      // altered without pointing elsewhere, so the whole block is skipped.
      if (address.empty() || !isLinkRest(address)) continue;
      std::string label = trimWhiteSpace(b.label);
      if (label.empty()) label = address;
      std::string shown;
      shown.reserve(label.size());
      // A label can be changed without harm to the link, so the characters that would end it early
      // are swapped for lookalikes: "a]b" is shown as "a)b".
      for (char ch : label) shown += ch == '`' ? '\'' : ch == ']' ? ')' : ch == '\n' ? ' ' : ch;
      out += '\n';
      out += linkLine(shown, address);
    } else if (b.t == "divider") {
      out += "\n-";
    } else if (b.t == "contact") {
      const std::string hash = trimWhiteSpace(b.target);
      if (!isLowerHex32(hash)) continue;
      out += "\n\n";
      out += linkLine("Message me", "lxmf@" + hash);
    }
  }
  out += '\n';
  return out;
}

bool matchesMyPageName(std::string_view name) {
  if (name.empty() || name.size() > kMyPageNameChars) return false;
  auto lowerAlnum = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
  if (!lowerAlnum(name[0])) return false;
  for (char ch : name.substr(1)) {
    if (!lowerAlnum(ch) && ch != '_' && ch != '-') return false;
  }
  return true;
}

// The pattern goes first, then the names that fit it but are refused: "index", and 32 lower-case
// hex digits, which have the shape of a page id.
std::optional<std::string> myPageNameProblem(std::string_view name) {
  if (!matchesMyPageName(name)) return std::string("Use lowercase letters, numbers, _ and -, up to 48.");
  if (name == "index") return std::string("\"index\" is your node's page list.");
  if (isLowerHex32(name)) return std::string("That looks like a page id. Pick a word.");
  return std::nullopt;
}

// Every run of other characters becomes one "_", and those at the ends are dropped: "Hello,
// World!" gives "hello_world" and "Café menu" gives "caf_menu". The result always satisfies
// matchesMyPageName, with "page" standing in when nothing usable is left or the name would be
// "index".
std::string myPageNameFromTitle(std::string_view title) {
  const std::string lower = lowerCase(title);
  std::string out;
  bool inRun = false;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = nextCodePoint(lower, i);
    if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
      out += static_cast<char>(cp);
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "page";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() > kMyPageNameChars) {
    out.resize(kMyPageNameChars);
    // The cut at 48 can land just after a separator, which would leave a "_" at the end again.
    out.erase(out.find_last_not_of('_') + 1);
  }
  if (out.empty() || out == "index") return "page";
  return out;
}

bool myPageLinkValid(std::string_view raw) {
  const std::string t = trimWhiteSpace(raw);
  std::string_view s = t;
  if (isHex32(s)) return true;
  if (startsWith(s, "lxmf@")) return isHex32(s.substr(5));
  if (startsWith(s, "https://")) return isLinkRest(s.substr(8));
  if (startsWith(s, "http://")) return isLinkRest(s.substr(7));
  // A node's 32 hex digits are optional before the path, so ":/page/about.mu" passes with or
  // without them. Digits alone were accepted above; from here on a path with at least one
  // character after its prefix is required.
  if (s.size() >= 32 && isHex32(s.substr(0, 32))) s.remove_prefix(32);
  for (std::string_view prefix : {std::string_view(":/page/"), std::string_view(":/file/")}) {
    if (startsWith(s, prefix)) return isLinkRest(s.substr(prefix.size()));
  }
  return false;
}

std::string myPagesError(const Json& code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSentences = {{
      {"invalid_page",
       "Give the page a title of up to 64 characters, on one line, without control or text-direction characters."},
      {"page_too_large", "This page is over 32 KB. Make it shorter."},
      {"too_many_pages", "This computer serves at most 50 pages. Delete one to write another."},
      {"invalid_name",
       "Use 1 to 48 characters for the name, on one line, without control or text-direction characters."},
      {"invalid_page_name", "Page names use lowercase letters, numbers, _ and -, up to 48."},
      {"page_name_taken", "Another of your pages already has that name."},
      {"not_found", "This page was deleted."},
  }};
  // The type is tested first because the code may be any JSON value; anything but a known string
  // ends at the general sentence.
  if (code.is_string()) {
    for (const auto& [c, sentence] : kSentences) {
      if (code.get_ref<const std::string&>() == c) return std::string(sentence);
    }
  }
  return "Couldn't save. Try again.";
}

std::string myPageDate(double seconds) {
  // The finite test and the upper bound also keep the multiplication by 1000 well inside what
  // llround can return.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1099511627776.0) return "unknown date";
  // Rounding to milliseconds before dropping the fraction keeps a value a hair under a whole
  // second from showing the previous one: 1699999999.9996 becomes 1700000000.
  const long long ms = std::llround(seconds * 1000.0);
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "unknown date";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld-%02d-%02d %02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

} // namespace quarn
