#pragma once
// Stateless pieces of the Pages tab and the page browser: the load's status
// line and error sentences, the saved-copy note, the directory's sorting and
// matching, what a followed link means, and the stored bookmark and layout
// lists. Everything read from the back end or a page is checked here before
// it becomes a number or a sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/pages/logic/nomad_address.hpp"
#include "lib/providers/ordered_map.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// A finite number under key (integer or real), else nothing; never throws.
std::optional<double> nomadNumber(const Json& map, std::string_view key);
// Text under key, else nothing; never throws.
std::optional<std::string> nomadText(const Json& map, std::string_view key);

// "Receiving · 42 % · 1 min 5 s". Progress is shown within 0–1.
std::string nomadLoadStatus(const std::optional<std::string>& phase, std::optional<double> progress,
                            std::int64_t seconds);
// The sentence for a back-end error code; "page" or "file" by the address.
std::string nomadLoadError(const std::string& code, const NomadAddress& address);
// ", node did not answer" and friends for a copy that stood in for its node.
std::string savedPageNote(const Json& entry);
// "3 h ago" / "12 min ago" since the entry's "saved_at" (seconds).
std::string savedPageAge(const Json& entry, std::int64_t nowWallMs);

// A directory node as its row shows it and the directory sorts and
// searches it, read once from its record.
struct NomadNode {
  std::string key;      // the node's hash ("node"); empty when it has none
  std::string title;    // nomadNodeTitle
  std::string subtitle; // nomadNodeSubtitle
  std::string lowerName;
  bool opened = false;  // has a non-null "opened_at"
  double openedAt = 0;
  double hops = 0;      // a very large count without a route
  double lastSeen = 0;
};
NomadNode nomadNodeOf(const Json& node);
// The directory's order: opened before heard; opened newest opening first;
// heard by fewest hops, then latest heard.
bool nomadNodeBefore(const NomadNode& a, const NomadNode& b);
// Opened and heard, each in the directory's order (ties keep the list's).
std::pair<std::vector<Json>, std::vector<Json>> splitNomadNodes(const std::vector<Json>& nodes);
// The query is trimmed and lower-cased already.
bool nomadNodeMatches(const Json& node, const std::string& query);
bool nomadNodeMatches(const NomadNode& node, const std::string& query);
std::string nomadNodeCount(std::optional<double> n);
std::optional<std::string> bookmarkKeyFor(const std::optional<std::string>& identityHash);
// "Unnamed node" for a node without a usable name.
std::string nomadNodeTitle(const Json& node);
// "<hash> · 3 hops" ("?" without a hop count).
std::string nomadNodeSubtitle(const Json& node);

// What a followed or typed link asks for.
struct NomadLink {
  enum class Kind { chat, contact, map, web, address, unsupported };
  Kind kind = Kind::unsupported;
  std::string hash;        // chat, contact: lower case
  double latitude = 0;     // map
  double longitude = 0;
  std::string link;        // web: the trimmed link
  std::string scheme;      // web: lower case
  std::optional<NomadAddress> address;
  std::string error;       // unsupported: the sentence to show
};
NomadLink classifyNomadLink(std::string_view url, bool typed, const std::string& currentNode);

// The web-link dialog's sentences.
bool isWebScheme(const std::string& scheme);

// The link with every bidirectional control and invisible format character
// written out as <U+XXXX>, so a dialog cannot be made to show something other
// than what would be copied or opened.
std::string revealInvisibles(std::string_view text);

// Bookmarks: removes the item when present, else appends it (oldest dropped
// beyond 100).
std::vector<std::string> toggleBookmark(std::vector<std::string> list, const std::string& item);
// Every bookmark of the node ("<node>:...") removed.
std::vector<std::string> dropNodeBookmarks(std::vector<std::string> list, const std::string& node);

using NomadLayouts = InsertionOrderedMap<std::string>;
// Items "<node>=<choice>"; items that do not split into two parts are skipped.
NomadLayouts readNomadLayouts(const std::vector<std::string>& items);
// The last 200 choices as stored items.
std::vector<std::string> writeNomadLayouts(const NomadLayouts& layouts);
// A choice is kept only where it differs from the page's own laid-out flag.
NomadLayouts withNomadLayout(const NomadLayouts& layouts, const std::string& node, bool nomadnet, bool laidOut);
// true: the character grid; false: the app style; nothing: the page decides.
std::optional<bool> nomadLayoutFor(const NomadLayouts& layouts, const std::string& node);

// The report's text for a node.
std::string nomadReportText(const std::optional<std::string>& name, const std::string& node, const std::string& path);

inline constexpr std::size_t kNomadHistoryLimit = 30;
inline constexpr std::size_t kNomadBookmarkLimit = 100;
inline constexpr std::size_t kNomadLayoutLimit = 200;
inline constexpr std::size_t kNomadDownloadLimit = 16 * 1024 * 1024;

} // namespace quarn
