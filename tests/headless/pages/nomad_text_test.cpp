// The browser's status line, error sentences and saved-copy notes; the
// directory's order and matching; what a followed link is taken for; the
// stored bookmark and layout lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/pages/logic/page_download.hpp"
#include "lib/services/attachment_opening.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn::test {
namespace {

// Checks the text and list helpers behind the browser by calling them directly, with no server or
// link. Most tests run a table of inputs against exact output, so a change of wording, rounding or
// order fails on the row concerned. Many rows feed values of the wrong type, out of range or
// missing, as a remote node could send them, and expect a plain fallback instead of an exception.
// Downloads are the exception: there, damaged or oversized data must throw with a sentence fit for
// display.
const std::string kNode = "0123456789abcdef0123456789abcdef";
// Upper-case digits, so that a hash passed through unchanged differs from the lower-case form
// expected of links.
const std::string kUpper = "ABCDEF0123456789ABCDEF0123456789";

TEST(NomadText, StatusLine) {
  struct Case {
    std::optional<std::string> phase;
    std::optional<double> progress;
    std::int64_t seconds;
    std::string line;
  };
  // A percentage appears for sending and receiving but not for connecting or waiting, even when
  // progress is given. It is rounded, so 0.125 gives 13 and 0.005 gives 1, and held within 0 to
  // 100, so 7.0 gives 100 and -2.0 gives 0. NaN drops it altogether. An unknown phase reads as
  // Opening. From 60 seconds on the time is split: 125 becomes 2 min 5 s.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, "Opening · 0 s"},
      {"finding", std::nullopt, 59, "Finding the node · 59 s"},
      {"connecting", 0.5, 60, "Connecting · 1 min 0 s"},
      {"sending", 0.125, 3, "Sending form · 13 % · 3 s"},
      {"sending", std::nullopt, 3, "Sending form · 3 s"},
      {"waiting", 0.9, 125, "Waiting for the node · 2 min 5 s"},
      {"receiving", 0.42, 65, "Receiving · 42 % · 1 min 5 s"},
      {"receiving", 0.005, 1, "Receiving · 1 % · 1 s"},
      {"receiving", 7.0, 1, "Receiving · 100 % · 1 s"},
      {"receiving", -2.0, 1, "Receiving · 0 % · 1 s"},
      {"receiving", std::numeric_limits<double>::quiet_NaN(), 1, "Receiving · 1 s"},
      {"dancing", 0.5, 1, "Opening · 1 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nomadLoadStatus(c.phase, c.progress, c.seconds), c.line) << c.phase.value_or("none");
  }
}

TEST(NomadText, ErrorSentencesForPagesAndFiles) {
  // The path decides the wording: /page/ yields sentences about a page, /file/ about a file.
  const NomadAddress page(kNode, "/page/index.mu");
  const NomadAddress file(kNode, "/file/a.png");
  struct Case {
    std::string code;
    std::string forPage;
    std::string forFile;
  };
  // Some codes read the same for both kinds, others swap the noun, and response_too_large also
  // changes the limit named. A code outside the known set, even an empty one, is quoted in
  // brackets in a general sentence.
  const Case cases[] = {
      {"access_denied", "This node has not granted access.", "This node has not granted access."},
      {"node_blocked", "You blocked this node. Unblock it in Pages > Blocked nodes.",
       "You blocked this node. Unblock it in Pages > Blocked nodes."},
      {"service_quiesced", "Quarn is paused. Resume to load this page.", "Quarn is paused. Resume to load this file."},
      {"cancelled", "Request cancelled.", "Request cancelled."},
      {"no_response", "The node did not answer. This page may not exist on the node.",
       "The node did not answer. This file may not exist on the node."},
      {"response_too_large", "This page is larger than the 256 KB page limit.",
       "This file is larger than the 16 MB download limit."},
      {"transfer_failed", "The transfer stopped before it finished.", "The transfer stopped before it finished."},
      {"node_unreachable", "Could not reach this node.", "Could not reach this node."},
      {"node_busy", "This node is still busy with another request.", "This node is still busy with another request."},
      {"browser_busy", "Too many nodes are open. Try again in a moment.",
       "Too many nodes are open. Try again in a moment."},
      {"unknown_node_identity", "Could not confirm this node's identity.", "Could not confirm this node's identity."},
      {"request_failed", "The node could not handle this request.", "The node could not handle this request."},
      {"teapot", "Could not load this page (teapot).", "Could not load this file (teapot)."},
      {"", "Could not load this page ().", "Could not load this file ()."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nomadLoadError(c.code, page), c.forPage) << c.code;
    EXPECT_EQ(nomadLoadError(c.code, file), c.forFile) << c.code;
  }
}

TEST(NomadText, SavedCopyNoteAndAge) {
  struct Case {
    Json entry;
    std::string note;
  };
  // The note depends on unreachable being a real true: false, absent or the number 1 gives none,
  // whatever fallback_error says. With true but no fallback_error, the node is called unreachable.
  const Case cases[] = {
      {Json{{"cached", true}}, ""},
      {Json{{"unreachable", false}, {"fallback_error", "no_response"}}, ""},
      {Json{{"unreachable", true}, {"fallback_error", "no_response"}}, ", node did not answer"},
      {Json{{"unreachable", true}, {"fallback_error", "transfer_failed"}}, ", transfer interrupted"},
      {Json{{"unreachable", true}, {"fallback_error", "node_unreachable"}}, ", node unreachable"},
      {Json{{"unreachable", true}}, ", node unreachable"},
      {Json{{"unreachable", 1}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(savedPageNote(c.entry), c.note) << c.entry.dump();

  // The current time is in milliseconds while saved_at is in seconds, so this equals a saved_at of
  // 1'700'000'000.
  const std::int64_t now = 1'700'000'000'000;
  struct Age {
    Json savedAt;
    std::string text;
  };
  // Ages are rounded down: 59.9 s is 0 min, 3599 s is 59 min, 3600 s is 1 h. A time in the future,
  // a string, or a number too large for a 64-bit integer such as 1e300 reads as 0 min instead of a
  // negative or overflowed age.
  const Age ages[] = {
      {1'700'000'000.0, "0 min ago"},
      {1'700'000'000.0 - 59.9, "0 min ago"},
      {1'700'000'000.0 - 61, "1 min ago"},
      {1'700'000'000.0 - 3599, "59 min ago"},
      {1'700'000'000.0 - 3600, "1 h ago"},
      {1'700'000'000.0 - 3 * 3600 - 5, "3 h ago"},
      {1'700'000'000.0 + 600, "0 min ago"},
      {Json("soon"), "0 min ago"},
      {1e300, "0 min ago"},
  };
  for (const auto& a : ages) {
    EXPECT_EQ(savedPageAge(Json{{"saved_at", a.savedAt}}, now), a.text) << a.savedAt.dump();
  }
}

TEST(NomadText, DirectoryOrderMatchAndCount) {
  // Covers each sorting rule: a and b tie on hops, c has no hops, d is far away, e and f were
  // opened, and g gives its hops as text.
  const std::vector<Json> nodes = {
      Json{{"node", "a"}, {"hops", 2}, {"last_seen", 100}},
      Json{{"node", "b"}, {"hops", 2}, {"last_seen", 200}},
      Json{{"node", "c"}},
      Json{{"node", "d"}, {"hops", 50}},
      Json{{"node", "e"}, {"hops", 1}, {"opened_at", 10}},
      Json{{"node", "f"}, {"opened_at", 30.5}},
      Json{{"node", "g"}, {"hops", "3"}},
  };
  // Opened nodes run from the latest opened_at, so f (30.5) precedes e (10). The heard ones go by
  // hops, then by latest last_seen: b, a, d. Nodes with no route follow, and c and g, equal in
  // everything, keep their input order.
  auto [opened, heard] = splitNomadNodes(nodes);
  // Joins the keys into one string, so that a single comparison checks both membership and order.
  auto hashes = [](const std::vector<Json>& list) {
    std::string s;
    for (const auto& n : list) s += n["node"].get<std::string>();
    return s;
  };
  EXPECT_EQ(hashes(opened), "fe");
  // A hop count that is not a number counts as no route.
  EXPECT_EQ(hashes(heard), "badcg");
  EXPECT_EQ(nodes[0]["node"], "a") << "the input list stays as it was";

  const Json named{{"node", "ABcdef"}, {"name", "Harbour Commons"}};
  EXPECT_TRUE(nomadNodeMatches(named, "harbour"));
  // The key is matched with its case as written, unlike the name: "bcd" is not in "ABcdef", but
  // "Bcd" is.
  EXPECT_TRUE(nomadNodeMatches(named, "bcd") == false);
  EXPECT_TRUE(nomadNodeMatches(named, "Bcd"));
  EXPECT_TRUE(nomadNodeMatches(Json{{"node", "x1"}}, "x1"));
  // A name that is not a string is ignored, not turned into text and searched.
  EXPECT_FALSE(nomadNodeMatches(Json{{"node", "x1"}, {"name", 7}}, "7"));

  EXPECT_EQ(nomadNodeCount(1), "1 node");
  EXPECT_EQ(nomadNodeCount(0), "0 nodes");
  EXPECT_EQ(nomadNodeCount(std::nullopt), "0 nodes");
  // Fractions are cut off, not rounded, and infinity counts as 0, since it cannot be converted to
  // an integer.
  EXPECT_EQ(nomadNodeCount(2.7), "2 nodes");
  EXPECT_EQ(nomadNodeCount(std::numeric_limits<double>::infinity()), "0 nodes");

  EXPECT_EQ(bookmarkKeyFor(std::string("abc")), "nomadnet_bookmarks_abc");
  // No identity gives no key at all, so bookmarks cannot end up under a key shared between
  // identities.
  EXPECT_EQ(bookmarkKeyFor(std::nullopt), std::nullopt);

  EXPECT_EQ(nomadNodeTitle(Json{{"name", ""}}), "Unnamed node");
  EXPECT_EQ(nomadNodeSubtitle(Json{{"node", "h"}, {"hops", 1}}), "h · 1 hop");
  // Whole numbers sent as floating point read like integers, including the singular; a real
  // fraction is kept, and a missing count shows as a question mark.
  EXPECT_EQ(nomadNodeSubtitle(Json{{"node", "h"}, {"hops", 1.0}}), "h · 1 hop");
  EXPECT_EQ(nomadNodeSubtitle(Json{{"node", "h"}, {"hops", 0}}), "h · 0 hops");
  EXPECT_EQ(nomadNodeSubtitle(Json{{"node", "h"}}), "h · ? hops");
  EXPECT_EQ(nomadNodeSubtitle(Json{{"node", "h"}, {"hops", 2.5}}), "h · 2.5 hops");
}

TEST(NomadText, LinkClassification) {
  using K = NomadLink::Kind;
  // Typed marks text entered by the user rather than a link followed on a page; it changes the
  // error sentence for input that cannot be read.
  struct Case {
    std::string url;
    bool typed;
    K kind;
    std::string detail; // hash, link, address text or error
  };
  const std::string lower = "abcdef0123456789abcdef0123456789";
  // Outer spaces are trimmed for web and lxmf@ links but make a quarn: link unsupported. Hashes
  // need 32 digits and come back in lower case. Map links hold exactly two integers in millionths
  // of a degree: 47050200 becomes 47.0502, and 90000001 is just beyond the 90 degree limit. Any
  // scheme that starts with a letter is web, provided the link has no inner space. Paths without a
  // node resolve against kNode, and a path with ".." is refused.
  const Case cases[] = {
      {"quarn:chat/" + kUpper, false, K::chat, lower},
      {" quarn:chat/" + kUpper + " ", false, K::unsupported, "This link is not supported by this browser."},
      {"  lxmf@" + kUpper + "  ", false, K::chat, lower},
      {"lxmf@" + kUpper.substr(1), false, K::unsupported, "This link is not supported by this browser."},
      {"quarn:contact/" + kUpper, false, K::contact, lower},
      {"quarn:map/90000000,-180000000", false, K::map, "90,-180"},
      {"quarn:map/47050200,8309300", false, K::map, "47.0502,8.3093"},
      {"quarn:map/90000001,0", false, K::unsupported, "This link is not supported by this browser."},
      {"quarn:map/1,2,3", false, K::unsupported, "This link is not supported by this browser."},
      {" https://example.org/a ", false, K::web, "https://example.org/a"},
      {"HTTP://example.org", false, K::web, "HTTP://example.org"},
      {"gopher://example.org/x", false, K::web, "gopher://example.org/x"},
      {"https://example.org/a b", false, K::unsupported, "This link is not supported by this browser."},
      {"1http://x", false, K::unsupported, "This link is not supported by this browser."},
      {":/page/about.mu", false, K::address, kNode + ":/page/about.mu"},
      {"/file/a.png", false, K::address, kNode + ":/file/a.png"},
      {kUpper, true, K::address, lower + ":/page/index.mu"},
      {"abc", true, K::unsupported, "Enter a node address, such as a 32-character hash followed by :/page/index.mu."},
      {"/page/../secret", false, K::unsupported, "This link is not supported by this browser."},
  };
  for (const auto& c : cases) {
    auto l = classifyNomadLink(c.url, c.typed, kNode);
    EXPECT_EQ(l.kind, c.kind) << c.url;
    // Each kind fills a different field, so the kind returned picks which one is compared with
    // detail.
    switch (l.kind) {
    case K::chat:
    case K::contact: EXPECT_EQ(l.hash, c.detail) << c.url; break;
    case K::map: {
      char buf[64];
      // %g prints 90.0 as 90 and keeps six significant digits, which is just enough for 47.0502; a
      // table row with finer coordinates would be compared rounded.
      std::snprintf(buf, sizeof buf, "%g,%g", l.latitude, l.longitude);
      EXPECT_EQ(buf, c.detail) << c.url;
      break;
    }
    case K::web: EXPECT_EQ(l.link, c.detail) << c.url; break;
    case K::address: EXPECT_EQ(l.address->text(), c.detail) << c.url; break;
    case K::unsupported: EXPECT_EQ(l.error, c.detail) << c.url; break;
    }
  }
  // The scheme is lowered for comparison while the link itself keeps its spelling, as the table
  // shows.
  EXPECT_EQ(classifyNomadLink("HTTP://example.org", false, kNode).scheme, "http");
  EXPECT_TRUE(isWebScheme("https"));
  // A gopher link is still classified as web, so this check is what tells http and https apart
  // from other schemes.
  EXPECT_FALSE(isWebScheme("gopher"));
}

TEST(NomadText, InvisiblesAreWrittenOut) {
  // U+202E makes the text after it display right to left, so "gpj.exe" would look like "exe.jpg".
  // Writing the code point out shows the real order.
  EXPECT_EQ(revealInvisibles("https://a.org/\u202Egpj.exe"), "https://a.org/<U+202E>gpj.exe");
  EXPECT_EQ(revealInvisibles("a\u200Bb\u2066c\u2069"), "a<U+200B>b<U+2066>c<U+2069>");
  EXPECT_EQ(revealInvisibles("plain é 漢"), "plain é 漢");
  // The literal is split because "\x01b" would be read as the single character 0x1B.
  EXPECT_EQ(revealInvisibles(std::string("a\x01") + "b"), "a<U+0001>b");
}

TEST(NomadText, BookmarksAndLayoutLists) {
  std::vector<std::string> list;
  for (int i = 0; i < 100; ++i) list = toggleBookmark(list, "n:/page/" + std::to_string(i));
  ASSERT_EQ(list.size(), 100u);
  // The list is full at 100, so adding an entry pushes out "n:/page/0" and the size stays the
  // same.
  list = toggleBookmark(list, "n:/page/new");
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "n:/page/1") << "the oldest went";
  EXPECT_EQ(list.back(), "n:/page/new");
  // Toggling an entry already present removes it, leaving 99.
  list = toggleBookmark(list, "n:/page/50");
  EXPECT_EQ(list.size(), 99u);
  EXPECT_EQ(std::count(list.begin(), list.end(), "n:/page/50"), 0);

  // A bookmark belongs to the node only if it starts with the whole key and its colon: "aab:"
  // merely shares letters, and the last entry has "aa:" further along.
  const std::vector<std::string> marks = {"aa:/page/x", "aab:/page/y", "aa:/file/z", "b:/page/aa:"};
  EXPECT_EQ(dropNodeBookmarks(marks, "aa"), (std::vector<std::string>{"aab:/page/y", "b:/page/aa:"}));

  // Entries without exactly one "=" are skipped. The repeated "a" takes its last value and its
  // last place, so c comes first when written back.
  auto layouts = readNomadLayouts({"a=nomadnet", "bad", "b=quarn=x", "c=quarn", "a=quarn"});
  EXPECT_EQ(writeNomadLayouts(layouts), (std::vector<std::string>{"c=quarn", "a=quarn"}));
  // False stands for the quarn layout and true for nomadnet; no value means that no choice is
  // stored.
  EXPECT_EQ(nomadLayoutFor(layouts, "a"), false);
  EXPECT_EQ(nomadLayoutFor(layouts, "zz"), std::nullopt);
  // A choice equal to the page's own flag is no choice.
  auto same = withNomadLayout(layouts, "c", false, false);
  EXPECT_EQ(nomadLayoutFor(same, "c"), std::nullopt);
  // Changing a choice moves it to the end, which makes it the newest when the list is trimmed.
  auto grid = withNomadLayout(layouts, "c", true, false);
  EXPECT_EQ(writeNomadLayouts(grid), (std::vector<std::string>{"a=quarn", "c=nomadnet"}));

  NomadLayouts many;
  // Five more than the limit of 200, so the oldest five, n0 to n4, are dropped and n5 leads.
  for (int i = 0; i < 205; ++i) many = withNomadLayout(many, "n" + std::to_string(i), true, false);
  auto items = writeNomadLayouts(many);
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front(), "n5=nomadnet");

  MemoryPreferences prefs;
  EXPECT_EQ(prefs.getStringList("k"), std::nullopt);
  prefs.setStringList("k", {"a", "b"});
  EXPECT_EQ(prefs.getStringList("k"), (std::vector<std::string>{"a", "b"}));
  // Overwrites the list with a plain string under the same key; reading it as a list then gives
  // nothing, not a one-element list.
  prefs.setString("k", "a");
  EXPECT_EQ(prefs.getStringList("k"), std::nullopt);

  EXPECT_EQ(nomadReportText(std::string("Harbour"), "h", "/page/index.mu"),
            "Report: NomadNet node\nNode: Harbour\nAddress: h\nPage: /page/index.mu\n\nWhat's wrong: ");
  // Without a name the Node line is left out entirely instead of being printed empty.
  EXPECT_EQ(nomadReportText(std::nullopt, "h", "/p"), "Report: NomadNet node\nAddress: h\nPage: /p\n\nWhat's wrong: ");
}

TEST(NomadDownload, StrictBoundedDecoding) {
  // The data decodes to "hi". Both the name and the id carry characters that must not reach a file
  // name.
  auto decoded = decodeNomadDownload(Json{{"data", "aGk="}, {"name", "../../x.sh"}, {"id", "a/b c"}});
  EXPECT_EQ(decoded.bytes, "hi");
  const std::vector<std::uint8_t> bytes(decoded.bytes.begin(), decoded.bytes.end());
  // The offered name, with its parent directories and .sh ending, is not used: the file name is
  // built from the id, with the slash and the space turned into underscores.
  EXPECT_EQ(safeAttachmentFileName(decoded.offeredName, decoded.id), "file_a_b_c.bin");
  EXPECT_FALSE(canOpenAttachment(decoded.offeredName, bytes));
  struct Case {
    Json data;
    std::string error;
  };
  // The decoder is strict: missing padding, an inner space, an early "=" and a trailing newline
  // are all damage. A value that is not a string counts as no file. The last row has 22,369,628
  // characters, which would decode to 16,777,221 bytes, five over 16 MB.
  const Case cases[] = {
      {"aGk", "The node sent a damaged file."},
      {"aG k", "The node sent a damaged file."},
      {"a=Gk", "The node sent a damaged file."},
      {"aGk=\n", "The node sent a damaged file."},
      {5, "The node sent no file."},
      {std::string(16 * 1024 * 1024 / 3 * 4 + 8, 'A'), "This file is larger than the 16 MB download limit."},
  };
  for (const auto& c : cases) {
    try {
      decodeNomadDownload(Json{{"data", c.data}});
      // Reached only if nothing was thrown. The dump is cut to 20 characters so that the oversized
      // row does not flood the output.
      ADD_FAILURE() << "accepted " << c.data.dump().substr(0, 20);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // The largest input without padding that fits: 22,369,620 characters give 16,777,215 bytes, one
  // below 16 MB. The division by 3 comes first and drops the remainder, so the order of the
  // factors matters.
  EXPECT_EQ(decodeNomadDownload(Json{{"data", std::string(16 * 1024 * 1024 / 3 * 4, 'A')}}).bytes.size(),
            16u * 1024 * 1024 / 3 * 3);
}

} // namespace
} // namespace quarn::test
