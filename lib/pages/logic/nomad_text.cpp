/*
 * Turns loosely typed records, links and stored lists into checked values and into the sentences
 * shown for them. nomadNumber() and nomadText() are the gate for record fields: a missing or
 * wrongly typed one becomes nothing, and callers choose the fallback. A node record is read once
 * by nomadNodeOf(), and ordering and matching then work on that result. Links go through
 * classifyNomadLink(), whose tests run in a fixed order with the first match winning. Bookmark and
 * layout helpers return new lists and leave storing them to the caller. The functions share no
 * mutable state.
 */
#include "lib/pages/logic/nomad_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Either case passes; callers that keep the hash lower it themselves.
bool isHash(std::string_view s) { return s.size() == 32 && std::all_of(s.begin(), s.end(), isHex); }

// Touches A to Z only, so the result does not depend on the locale and other bytes stay as they
// are.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "-?\d+" as a whole; nothing when it is not, or too long to be a coordinate.
std::optional<double> signedDigits(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '-') i = 1;
  // Rejects both "" (i is 0, size 0) and a lone "-" (i is 1, size 1). At most 15 digits also keeps
  // the sum below exact in a double.
  if (i == s.size() || s.size() - i > 15) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  double v = 0;
  for (std::size_t k = i; k < s.size(); ++k) v = v * 10 + (s[k] - '0');
  return i ? -v : v;
}

bool hasAsciiSpace(std::string_view s) {
  for (char c : s) {
    // The range from tab to carriage return takes in newline, vertical tab and form feed as well.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  return false;
}

// Halves away from zero, as the status line and the deadline round.
std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

} // namespace

std::optional<double> nomadNumber(const Json& map, std::string_view key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(std::string(key));
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Callers sort by, round and cast these numbers, so infinity and NaN end here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> nomadText(const Json& map, std::string_view key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(std::string(key));
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string nomadLoadStatus(const std::optional<std::string>& phase, std::optional<double> progress,
                            std::int64_t seconds) {
  std::string percent;
  // Finite is tested before the clamp because NaN would pass through std::clamp. A progress of
  // 0.426 gives 43 %, and 1.7 gives 100 %.
  if (progress && std::isfinite(*progress)) {
    const double p = std::clamp(*progress, 0.0, 1.0);
    percent = " · " + std::to_string(roundHalfAway(p * 100)) + " %";
  }
  // Stays for a missing or unknown phase. The percentage is added only while sending or receiving,
  // whatever progress was passed.
  std::string label = "Opening";
  const std::string ph = phase.value_or("");
  if (ph == "finding") label = "Finding the node";
  else if (ph == "connecting") label = "Connecting";
  else if (ph == "sending") label = "Sending form" + percent;
  else if (ph == "waiting") label = "Waiting for the node";
  else if (ph == "receiving") label = "Receiving" + percent;
  seconds = std::max<std::int64_t>(seconds, 0);
  // 65 seconds read "1 min 5 s" and 59 read "59 s"; there is no hour unit, so 3600 read "60 min 0
  // s".
  const std::string elapsed = seconds >= 60
                                  ? std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s"
                                  : std::to_string(seconds) + " s";
  return label + " · " + elapsed;
}

std::string nomadLoadError(const std::string& code, const NomadAddress& address) {
  const bool file = address.isFile();
  const std::string word = file ? "file" : "page";
  if (code == "access_denied") return "This node has not granted access.";
  if (code == "node_blocked") return "You blocked this node. Unblock it in Pages > Blocked nodes.";
  if (code == "service_quiesced") return "Quarn is paused. Resume to load this " + word + ".";
  if (code == "cancelled") return "Request cancelled.";
  if (code == "no_response") return "The node did not answer. This " + word + " may not exist on the node.";
  if (code == "response_too_large") {
    // The size is written out by hand; it has to change together with kNomadDownloadLimit.
    return file ? "This file is larger than the 16 MB download limit."
                : "This page is larger than the 256 KB page limit.";
  }
  if (code == "transfer_failed") return "The transfer stopped before it finished.";
  if (code == "node_unreachable") return "Could not reach this node.";
  if (code == "node_busy") return "This node is still busy with another request.";
  if (code == "browser_busy") return "Too many nodes are open. Try again in a moment.";
  if (code == "unknown_node_identity") return "Could not confirm this node's identity.";
  if (code == "request_failed") return "The node could not handle this request.";
  // An unknown code is shown as it came, so a new one still yields a sentence that can be
  // reported.
  return "Could not load this " + word + " (" + code + ").";
}

std::string savedPageNote(const Json& entry) {
  // The note is for a copy that stood in for its node; without the flag a leftover error code adds
  // nothing.
  if (!json::isTrue(entry, "unreachable")) return "";
  const auto why = nomadText(entry, "fallback_error");
  if (why == "no_response") return ", node did not answer";
  if (why == "transfer_failed") return ", transfer interrupted";
  return ", node unreachable";
}

std::string savedPageAge(const Json& entry, std::int64_t nowWallMs) {
  // Saved times are seconds and may be fractional; a missing or absurd time
  // reads as "now" rather than as half a million hours.
  const auto saved = nomadNumber(entry, "saved_at");
  // With no time the age is zero, which reads "0 min ago".
  double savedMs = saved ? std::round(*saved * 1000) : static_cast<double>(nowWallMs);
  // The bound also keeps the casts to whole hours and minutes below within range.
  if (!std::isfinite(savedMs) || std::fabs(savedMs) > 9e15) savedMs = static_cast<double>(nowWallMs);
  const double ageMs = static_cast<double>(nowWallMs) - savedMs;
  // The cast drops the fraction: 5,400,000 ms give 1.5 and read "1 h ago", while 3,599,000 ms give
  // 0 hours and go on to read "59 min ago".
  const auto hours = static_cast<std::int64_t>(ageMs / 3'600'000);
  if (hours >= 1) return std::to_string(hours) + " h ago";
  // A save time ahead of the clock gives a negative age, which is shown as 0 minutes.
  const auto minutes = std::max<std::int64_t>(0, static_cast<std::int64_t>(ageMs / 60'000));
  return std::to_string(minutes) + " min ago";
}

NomadNode nomadNodeOf(const Json& node) {
  constexpr double kNoRoute = 1'048'576;
  NomadNode out;
  out.key = nomadText(node, "node").value_or("");
  out.title = nomadNodeTitle(node);
  out.subtitle = nomadNodeSubtitle(node);
  out.lowerName = lowerCase(nomadText(node, "name").value_or(""));
  // Only presence counts here: a value that is not a number still makes the node opened, with
  // openedAt left at 0.
  out.opened = node.is_object() && node.contains("opened_at") && !node["opened_at"].is_null();
  out.openedAt = nomadNumber(node, "opened_at").value_or(0);
  // Without a hop count the node sorts behind those with a smaller number, instead of ahead of
  // them as 0 would place it.
  out.hops = nomadNumber(node, "hops").value_or(kNoRoute);
  out.lastSeen = nomadNumber(node, "last_seen").value_or(0);
  return out;
}

// Equal nodes yield false both ways, as std::stable_sort requires, and the fields are finite
// because nomadNumber() let them through, so no NaN can upset the order. Among heard nodes, 2 hops
// come before 5 however recently the latter was heard; lastSeen only breaks a tie.
bool nomadNodeBefore(const NomadNode& a, const NomadNode& b) {
  if (a.opened != b.opened) return a.opened;
  if (a.opened) return a.openedAt > b.openedAt;
  if (a.hops != b.hops) return a.hops < b.hops;
  return a.lastSeen > b.lastSeen;
}

std::pair<std::vector<Json>, std::vector<Json>> splitNomadNodes(const std::vector<Json>& nodes) {
  // Each record is read once, not at every comparison. The pointers lead into the caller's vector,
  // which must stay unchanged until the rows are copied out below.
  std::vector<std::pair<NomadNode, const Json*>> read;
  read.reserve(nodes.size());
  for (const Json& n : nodes) read.emplace_back(nomadNodeOf(n), &n);
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& a, const auto& b) { return nomadNodeBefore(a.first, b.first); });
  std::vector<Json> opened;
  std::vector<Json> heard;
  for (const auto& [node, json] : read) (node.opened ? opened : heard).push_back(*json);
  return {std::move(opened), std::move(heard)};
}

// Reads the whole record for each call; to run a query over many nodes, read them once and use the
// other overload.
bool nomadNodeMatches(const Json& node, const std::string& query) { return nomadNodeMatches(nomadNodeOf(node), query); }

bool nomadNodeMatches(const NomadNode& node, const std::string& query) {
  // A part of the name or of the hash is enough, and an empty query matches every node.
  return node.lowerName.find(query) != std::string::npos || node.key.find(query) != std::string::npos;
}

std::string nomadNodeCount(std::optional<double> n) {
  // A missing or non-finite count is shown as "0 nodes".
  double v = n && std::isfinite(*n) ? *n : 0;
  if (v == 1) return "1 node";
  const auto whole = json::truncToInt64(v).value_or(0);
  return std::to_string(whole) + " nodes";
}

std::optional<std::string> bookmarkKeyFor(const std::optional<std::string>& identityHash) {
  // No identity means no key, so bookmarks cannot end up under a key shared by several identities.
  if (!identityHash) return std::nullopt;
  return "nomadnet_bookmarks_" + *identityHash;
}

std::string nomadNodeTitle(const Json& node) {
  auto name = nomadText(node, "name");
  return name && !name->empty() ? *name : "Unnamed node";
}

std::string nomadNodeSubtitle(const Json& node) {
  std::string hops = "?";
  if (auto h = nomadNumber(node, "hops")) {
    // As the back end wrote it: a whole count without a decimal point.
    if (auto whole = json::toInt64(*h)) {
      hops = std::to_string(*whole);
    } else {
      // %g writes at most six significant digits, so even a sign and an exponent fit well within
      // the buffer.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", *h);
      hops = buf;
    }
  }
  // "1 hops" reads as a typing error to everyone who sees it.
  return nomadText(node, "node").value_or("") + " \u00B7 " + hops + (hops == "1" ? " hop" : " hops");
}

NomadLink classifyNomadLink(std::string_view url, bool typed, const std::string& currentNode) {
  NomadLink out;
  const std::string trimmed = trimWhiteSpace(url);
  auto hashAfter = [](std::string_view s, std::string_view prefix) -> std::optional<std::string> {
    // substr shortens the range for a url shorter than the prefix, so the comparison just fails.
    if (s.substr(0, prefix.size()) != prefix) return std::nullopt;
    auto rest = s.substr(prefix.size());
    if (!isHash(rest)) return std::nullopt;
    return asciiLower(rest);
  };
  // 1. chat: "quarn:chat/" on the link as given; "lxmf@" on the trimmed one.
  auto chat = hashAfter(url, "quarn:chat/");
  if (!chat) chat = hashAfter(trimmed, "lxmf@");
  if (chat) {
    out.kind = NomadLink::Kind::chat;
    out.hash = *chat;
    return out;
  }
  // 2. contact.
  if (auto contact = hashAfter(url, "quarn:contact/")) {
    out.kind = NomadLink::Kind::contact;
    out.hash = *contact;
    return out;
  }
  // 3. map, in millionths of a degree; out of range falls through.
  constexpr std::string_view mapPrefix = "quarn:map/";
  if (url.substr(0, mapPrefix.size()) == mapPrefix) {
    auto rest = url.substr(mapPrefix.size());
    // "quarn:map/52520000,13405000" gives 52.52 and 13.405. A second comma lands in the longitude
    // part, where signedDigits() refuses it.
    auto comma = rest.find(',');
    if (comma != std::string_view::npos) {
      auto lat = signedDigits(rest.substr(0, comma));
      auto lon = signedDigits(rest.substr(comma + 1));
      if (lat && lon) {
        const double la = *lat / 1'000'000.0;
        const double lo = *lon / 1'000'000.0;
        // A latitude of 91000000 comes to 91 degrees, so the link goes on to the later tests and
        // is not clamped.
        if (std::fabs(la) <= 90 && std::fabs(lo) <= 180) {
          out.kind = NomadLink::Kind::map;
          out.latitude = la;
          out.longitude = lo;
          return out;
        }
      }
    }
  }
  // 4. any "<scheme>://<no spaces>".
  {
    auto sep = trimmed.find("://");
    if (sep != std::string::npos && sep > 0 && sep + 3 < trimmed.size()) {
      const std::string scheme = trimmed.substr(0, sep);
      // The scheme starts with a letter and goes on with letters, digits, "+", "." or "-".
      bool ok = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
      for (char c : scheme) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        ok = ok && (alnum || c == '+' || c == '.' || c == '-');
      }
      if (ok && !hasAsciiSpace(std::string_view(trimmed).substr(sep + 3))) {
        out.kind = NomadLink::Kind::web;
        out.link = trimmed;
        out.scheme = asciiLower(scheme);
        return out;
      }
    }
  }
  // 5. a NomadNet address, a bare path opening on the current node.
  std::optional<std::string> node;
  // The node is passed on only when there is one; with no page open, a bare path has no node to
  // belong to.
  if (!currentNode.empty()) node = currentNode;
  out.address = NomadAddress::parse(url, node);
  if (out.address) {
    out.kind = NomadLink::Kind::address;
    return out;
  }
  out.kind = NomadLink::Kind::unsupported;
  // The typed sentence repeats NomadDirectoryState::kBadAddress word for word; change both
  // together.
  out.error = typed ? "Enter a node address, such as a 32-character hash followed by :/page/index.mu."
                    : "This link is not supported by this browser.";
  return out;
}

// Compares exactly, so the scheme must be lower case already, as classifyNomadLink() leaves it.
bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string revealInvisibles(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Moves i past the character it reads, which is what ends the loop.
    const char32_t cp = nextCodePoint(text, i);
    const auto type = u_charType(static_cast<UChar32>(cp));
    // Control characters are written out too, so a tab becomes "<U+0009>" and a right-to-left
    // override "<U+202E>"; only the newline is kept as it is.
    if ((type == U_FORMAT_CHAR || type == U_CONTROL_CHAR || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL)) &&
        cp != '\n') {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    } else {
      appendUtf8(out, cp);
    }
  }
  return out;
}

std::vector<std::string> toggleBookmark(std::vector<std::string> list, const std::string& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) {
    list.erase(it);
    return list;
  }
  list.push_back(item);
  // The list grows by one per call, so dropping the first is enough: adding a 101st bookmark
  // removes the oldest and leaves 100.
  if (list.size() > kNomadBookmarkLimit) list.erase(list.begin());
  return list;
}

std::vector<std::string> dropNodeBookmarks(std::vector<std::string> list, const std::string& node) {
  // The colon ends the hash, so dropping "ab" does not touch a bookmark of "abc".
  const std::string prefix = node + ":";
  // rfind with position 0 looks at the start only; the prefix further along in a bookmark does not
  // count.
  std::erase_if(list, [&](const std::string& b) { return b.rfind(prefix, 0) == 0; });
  return list;
}

NomadLayouts readNomadLayouts(const std::vector<std::string>& items) {
  NomadLayouts out;
  for (const auto& item : items) {
    const auto eq = item.find('=');
    // Both "a" and "a=b=c" are skipped; only a single "=" gives two clear parts.
    if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos) continue;
    const std::string node = item.substr(0, eq);
    // Erased first so that a repeated node is inserted anew as the latest, with its last choice,
    // and does not keep its earlier place.
    out.erase(node);
    out[node] = item.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> writeNomadLayouts(const NomadLayouts& layouts) {
  std::vector<std::string> items;
  for (const auto& [node, choice] : layouts) items.push_back(node + "=" + choice);
  // Drops from the front, where the oldest choices stand: of 205 items the first 5 go. The size
  // test keeps end() minus the limit from pointing before begin().
  if (items.size() > kNomadLayoutLimit) items.erase(items.begin(), items.end() - kNomadLayoutLimit);
  return items;
}

NomadLayouts withNomadLayout(const NomadLayouts& layouts, const std::string& node, bool nomadnet, bool laidOut) {
  NomadLayouts out = layouts;
  // Removing the old choice first makes a changed one the latest, and it is all that happens when
  // the new choice equals the page's flag. With nomadnet true and laidOut false, "nomadnet" is
  // stored.
  out.erase(node);
  if (nomadnet != laidOut) out[node] = nomadnet ? "nomadnet" : "quarn";
  return out;
}

std::optional<bool> nomadLayoutFor(const NomadLayouts& layouts, const std::string& node) {
  const std::string* choice = layouts.find(node);
  if (!choice) return std::nullopt;
  // The two words must match those written by withNomadLayout(); any other stored word counts as
  // no choice.
  if (*choice == "nomadnet") return true;
  if (*choice == "quarn") return false;
  return std::nullopt;
}

std::string nomadReportText(const std::optional<std::string>& name, const std::string& node, const std::string& path) {
  std::string out = "Report: NomadNet node\n";
  // A node without a name gets no "Node" line. The text ends in an open prompt, so a description
  // can be added right after it.
  if (name) out += "Node: " + *name + "\n";
  out += "Address: " + node + "\n";
  out += "Page: " + path + "\n\nWhat's wrong: ";
  return out;
}

} // namespace quarn
