/*
 * Builds the Micron text of the simulated nodes' pages from fixed strings and a little visitor
 * input. The entry function picks a node by its hash, then a page by its exact path, and either
 * returns the whole text or nothing. Board entries and the name sent to the Gazette are the parts
 * that come from visitors, and they pass through the same cleaning step before they join a page.
 * No state is kept here: the caller hands in the board and the form fields on each call.
 */
#include "standin/handlers/nomadnet_pages.hpp"

namespace quarn::standin {
namespace {

// These strings serve both as the keys a request is matched against and as link targets inside the
// pages. The Library hash is only a link target: it has no branch of its own, so a request for it
// gets the general page at the end of nomadPageText.
constexpr const char* kHarbour = "4f1c9a7be2d3405f8a61b7c2d9e0f312";
constexpr const char* kGazette = "9b27e0c4d1a8436fb5e2c7d8a9f01b24";
constexpr const char* kLibrary = "c3d8a1f0e9b2475c86d4a0b1c2e3f456";

// A missing key and a value that is not a string both give an empty string, so an odd entry leaves
// a gap in the page instead of throwing.
std::string field(const Json& fields, const char* key) {
  auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Micron reads "`" as a code: text from a visitor is shown without them.
std::string plain(std::string s) {
  // Line breaks go too, because marks such as ">" count at the start of a line, and a posted break
  // would let a visitor begin one. Each hit becomes one space: "a`!b" turns into "a !b".
  for (char& c : s) {
    if (c == '`' || c == '\n' || c == '\r') c = ' ';
  }
  // The limit counts bytes, and a shorter string comes back whole.
  return s.substr(0, 200);
}

std::string harbourIndex() {
  // The anchors ":top" and ":links" on the headings pair with the "#top" and "#links" links, so
  // rename both ends together.
  return std::string(
             ">Harbour Commons`:top\n"
             "`c`!Welcome to the harbour's notice board`!\n"
             "`a\n"
             "A node kept by the harbour volunteers. Read the `_tide table`_, post on the board, or jump to "
             "`[the links below`#links].\n"
             "-\n"
             ">>Pages\n"
             "`[Board`:/page/board.mu]  `[Members only`:/page/members.mu]  `[Files`:/page/files.mu]\n"
             "`Ff80Notice:`f the slipway is closed on Sundays.\n"
             ">>Tide table\n"
             "`t\n"
             "| Day | High | Low |\n"
             "|:--|:-:|--:|\n"
             "| Mon | 06:12 | 12:30 |\n"
             "| Tue | 06:58 | 13:15 |\n"
             "| Wed | 07:41 | 14:02 |\n"
             "`t\n"
             "`->>Harbour rules\n"
             "Moor only at the marked rings. Keep the channel clear.\n"
             "Dogs on a lead on the pier.\n"
             ">>Weather station\n"
             "`{/page/status.mu`0`}\n"
             ">>Sketch of the pier\n"
             "`=\n"
             "   ~~~~~~~~~~~~~~~~~\n"
             "   |  pier  |=======\n"
             "   ~~~~~~~~~~~~~~~~~\n"
             "`=\n"
             ">>Links`:links\n"
             "`[Message the harbour master`lxmf@") +
         "c34b397e3bc6e7ee6ba5feba373b04da" +
         "]\n"
         "`[Message the antenna seller`lxmf@b49e3be926194e3e8c600303d507c17b]\n"
         "`[Chat with the warden`quarn:chat/c34b397e3bc6e7ee6ba5feba373b04da]\n"
         "`[Add the warden as a contact`quarn:contact/c34b397e3bc6e7ee6ba5feba373b04da]\n"
         "`[Where we meet`quarn:map/47050200,8309300]\n"
         "`[Tide charts on the web`https://example.org/tides]\n"
         "`[Old gopher archive`gopher://example.org/harbour]\n"
         "`[Grid Gazette`" +
         kGazette +
         ":/page/index.mu]  `[Slow Library`" + kLibrary +
         ":/page/index.mu]\n"
         "`[Back to the top`#top]\n"
         "-=\n"
         "`r`*Served over the mesh`*\n";
}

std::string boardPage(const Json& board) {
  std::string out =
      ">Board\n"
      "Leave a note for the harbour. Notes stay until the board is full.\n"
      "-\n";
  if (board.empty()) out += "`FaaaNo notes yet.`f\n";
  for (const Json& e : board) {
    // One entry makes one line, for example name "Ann", mood "calm" and message "Hi" show as Ann
    // (calm): Hi. A missing mood leaves empty brackets.
    out += "`!" + plain(field(e, "name")) + "`! (" + plain(field(e, "mood")) + "): " + plain(field(e, "message")) + "\n";
  }
  // The first link submits all inputs with "*" plus board=main, while the Gazette link names just
  // name and message.
  out +=
      "-\n"
      ">>Post a note`:post\n"
      "Name:    `<16|name`>\n"
      "Note:    `<32|message`>\n"
      "Code:    `<!8|code`>\n"
      "`<?|notify|yes`> Tell me about replies\n"
      "Mood: `<^|mood|calm|*`> Calm  `<^|mood|stormy`> Stormy\n"
      "`[Post`:/page/board.mu`*|board=main]\n"
      "`[Post on the Gazette instead`" +
      std::string(kGazette) +
      ":/page/index.mu`name|message]\n"
      "`[Home`:/page/index.mu]\n";
  return out;
}

std::string gazetteIndex() {
  // The box is 38 columns wide inside its borders, as in 18 + 1 + 19 for the split rows. Colour
  // and link codes take no room on screen, so rows that hold them are longer here than they look
  // when drawn.
  return "#!bg=102040\n"
         "#!fg=e0e0c0\n"
         "`c`!THE GRID GAZETTE`!\n"
         "`a\n"
         "┌──────────────────────────────────────┐\n"
         "│ `Ffc0HEADLINES`f                            │\n"
         "├──────────────────┬───────────────────┤\n"
         "│ Relay mast up    │ Market on Friday  │\n"
         "│ on North Ridge   │ at the old mill   │\n"
         "├──────────────────┴───────────────────┤\n"
         "│ `[Harbour Commons`" +
         std::string(kHarbour) +
         ":/page/index.mu]                      │\n"
         "└──────────────────────────────────────┘\n"
         "`B333  printed on a character grid  `b\n";
}

} // namespace

std::optional<std::string> nomadPageText(const std::string& node, const std::string& name, const std::string& path,
                                         const Json& fields, const Json& board) {
  if (node == kHarbour) {
    if (path == "/page/index.mu") return harbourIndex();
    if (path == "/page/board.mu") return boardPage(board);
    if (path == "/page/members.mu") {
      return ">Members\nThanks for identifying. The key to the boat shed is with the warden.\n`[Home`:/page/index.mu]\n";
    }
    // The harbour index embeds this path in its weather section, so the text is a bare line
    // without heading or home link.
    if (path == "/page/status.mu") return "Wind `!12 kn`! from the west, sea state calm.\n";
    if (path == "/page/files.mu") {
      return ">Files\n"
             "`[Harbour map (PNG)`:/file/harbour.png]\n"
             "`[Opening hours (text)`:/file/hours.txt]\n"
             "`[Update script`:/file/update.sh]\n"
             "`[Full archive`:/file/archive.bin]\n"
             "`[Home`:/page/index.mu]\n";
    }
    // Stops a known node from falling through to the general page.
    return std::nullopt;
  }
  if (node == kGazette) {
    if (path == "/page/index.mu") {
      std::string page = gazetteIndex();
      // The form input called "name" is looked up here with the prefix "field_". Without it the
      // plain front page is returned.
      const std::string from = field(fields, "field_name");
      if (!from.empty()) page += "Letter received from " + plain(from) + ". Thank you!\n";
      return page;
    }
    return std::nullopt;
  }
  // Any hash not matched above has an index and nothing else, headed by the name the caller gave.
  if (path != "/page/index.mu") return std::nullopt;
  return ">" + name + "\nA small node on the mesh.\n-\nIt keeps a few pages for the people nearby.\n";
}

} // namespace quarn::standin
