// The user's own page node: its record ("name", "hash" of its own
// destination, "serving") and up to 50 pages, kept in the state document's
// "own_pages" section, with the limits and refusals the back end applies.
// The simulated NomadNet serves the node: with serving on, the index lists
// the published pages and each published page answers by name or id.
#include <algorithm>
#include <string>

#include "lib/pages/logic/my_page_model.hpp"
#include "lib/utils/unicode_text.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"
#include "standin/standin_state.hpp"

namespace quarn::standin {
namespace {

// Checked only when a page is added, so a full list can still be edited.
constexpr std::size_t kMaxPages = 50;

Json code(const char* error) {
  Json e = event("error");
  e["error"] = error;
  return e;
}

// Absent, wrongly typed and empty values look the same in the result. Handlers that must tell them
// apart check the frame itself as well.
std::string textAt(const Json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One line of 1..max characters without control or text-direction characters.
bool acceptableLine(const std::string& text, std::size_t max) {
  if (text.empty() || charCount(text) > max) return false;
  for (std::size_t i = 0; i < text.size();) {
    // The loop has no step of its own: nextCodePoint moves i past the character it reads.
    const char32_t cp = nextCodePoint(text, i);
    // Refuses control characters, including tab and line feed, and the Unicode line and paragraph
    // separators, so "Tide\ntable" fails at 0x0A.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return false;
    // Direction marks, embeddings, overrides and isolates can make text display in another order
    // than it is stored.
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      return false;
    }
  }
  return true;
}

// Fills in whatever is missing on first use and saves only then, so the node hash stays the same
// on later calls and plain reads write nothing. The reference points into the state document:
// callers change it in place and must call save() themselves.
Json& section(StandinServer& s) {
  Json& sec = s.state().section("own_pages");
  bool changed = false;
  if (!sec.contains("node") || !sec["node"].is_object()) {
    Json node = Json::object();
    node["hash"] = randomHex(16);
    node["serving"] = true;
    sec["node"] = std::move(node);
    changed = true;
  }
  if (!sec.contains("pages") || !sec["pages"].is_array()) {
    sec["pages"] = Json::array();
    changed = true;
  }
  if (changed) s.state().save();
  return sec;
}

Json nodeRecord(StandinServer& s) {
  // This is a copy, so the address added below goes into the reply and is not stored with the
  // node.
  Json node = section(s)["node"];
  node["message_address"] = textAt(s.state().section("identity"), "destination_hash");
  return node;
}

Json nodeReply(StandinServer& s) {
  Json reply = event("pages_my_node");
  reply["node"] = nodeRecord(s);
  return reply;
}

// The pointer leads into the array and holds only until pages are added or removed.
Json* pageById(Json& pages, const std::string& id) {
  for (Json& p : pages) {
    if (textAt(p, "id") == id) return &p;
  }
  return nullptr;
}

// `except` is the id of the page being saved, so it can keep its own name. Drafts count as well: a
// name held by an unpublished page is taken.
bool nameTaken(const Json& pages, const std::string& name, const std::string& except) {
  for (const Json& p : pages) {
    if (textAt(p, "id") != except && textAt(p, "name") == name) return true;
  }
  return false;
}

bool published(const Json& page) { return page.value("published", false) == true; }

// Keeps the fraction: 1500 ms gives 1.5.
double nowSecs(StandinServer& s) { return static_cast<double>(s.clock().wallMs()) / 1000.0; }

std::optional<Json> listPages(StandinServer& s, const StandinRequest&) {
  Json reply = event("pages_my_list");
  reply["node"] = nodeRecord(s);
  reply["pages"] = section(s)["pages"];
  return reply;
}

std::optional<Json> getPage(StandinServer& s, const StandinRequest& r) {
  Json* page = pageById(section(s)["pages"], textAt(r.frame, "id"));
  if (!page) return code("not_found");
  Json reply = event("pages_my_page");
  reply["page"] = *page;
  return reply;
}

// Creates or replaces a page under an id chosen by the sender. All checks run before the first
// write, so a refused save leaves the stored page as it was. The page is rebuilt whole: leaving
// out "published" makes it a draft and leaving out "blocks" clears them, while the name alone
// carries over.
std::optional<Json> savePage(StandinServer& s, const StandinRequest& r) {
  Json& pages = section(s)["pages"];
  const std::string id = textAt(r.frame, "id");
  const bool isNew = r.frame.value("new", false) == true;
  Json* existing = id.empty() ? nullptr : pageById(pages, id);
  // A known id is an update whether or not "new" is set. An unknown id needs "new", so a late save
  // of a deleted page does not bring it back.
  if (id.empty() || (!existing && !isNew)) return code("not_found");
  if (!existing && pages.size() >= kMaxPages) return code("too_many_pages");
  const std::string title = textAt(r.frame, "title");
  if (!r.frame.contains("title") || !r.frame["title"].is_string() || !acceptableLine(title, kMyPageTitleChars)) {
    return code("invalid_page");
  }
  // Tested on the frame because an empty text is allowed but a missing one is not.
  if (!r.frame.contains("micron") || !r.frame["micron"].is_string()) return code("invalid_page");
  const std::string micron = textAt(r.frame, "micron");
  // This limit is in bytes, unlike the title's, which counts characters.
  if (micron.size() > kMyPageMaxBytes) return code("page_too_large");
  Json name = existing ? existing->value("name", Json()) : Json();
  if (r.frame.contains("name")) {
    const Json& given = r.frame["name"];
    if (!given.is_string() || myPageNameProblem(given.get<std::string>())) return code("invalid_page_name");
    if (nameTaken(pages, given.get<std::string>(), id)) return code("page_name_taken");
    name = given;
  } else if (!existing) {
    // A name the sender asked for is refused with an error, but one derived from the title is
    // quietly dropped when it is unfit or taken. The page then has a null name and is reached by
    // its id.
    const std::string derived = myPageNameFromTitle(title);
    name = !myPageNameProblem(derived) && !nameTaken(pages, derived, id) ? Json(derived) : Json();
  }
  Json page = Json::object();
  page["id"] = id;
  page["name"] = name;
  page["title"] = title;
  page["published"] = r.frame.value("published", false) == true;
  page["updated"] = nowSecs(s);
  page["blocks"] = r.frame.contains("blocks") && r.frame["blocks"].is_array() ? r.frame["blocks"] : Json();
  page["micron"] = micron;
  // `existing` points into `pages`, so nothing between the lookup and this line may add or remove
  // pages. Assigning in place keeps the page's position in the list, and as it copies, `page` can
  // still be moved into the reply.
  if (existing) *existing = page;
  else pages.push_back(page);
  s.state().save();
  Json reply = event("pages_my_page");
  reply["page"] = std::move(page);
  return reply;
}

std::optional<Json> deletePage(StandinServer& s, const StandinRequest& r) {
  const std::string id = textAt(r.frame, "id");
  // An id that matches no row is refused before anything is saved.
  if (id.empty() || !eraseRows(section(s)["pages"], "id", id)) return code("not_found");
  s.state().save();
  Json reply = event("pages_my_deleted");
  reply["id"] = id;
  return reply;
}

std::optional<Json> setServing(StandinServer& s, const StandinRequest& r) {
  // Only a real boolean will do: 1 or "true" is refused.
  if (!r.frame.contains("on") || !r.frame["on"].is_boolean()) return code("invalid_request");
  section(s)["node"]["serving"] = r.frame["on"].get<bool>();
  s.state().save();
  return nodeReply(s);
}

std::optional<Json> renameNode(StandinServer& s, const StandinRequest& r) {
  const std::string name = textAt(r.frame, "name");
  if (!r.frame.contains("name") || !r.frame["name"].is_string() || !acceptableLine(name, kMyNodeNameChars)) {
    return code("invalid_name");
  }
  section(s)["node"]["name"] = name;
  s.state().save();
  return nodeReply(s);
}

MyPageBlock block(const char* kind, std::string text = {}, std::string colour = "Default", std::string label = {},
                  std::string target = {}) {
  MyPageBlock b;
  b.t = kind;
  b.text = std::move(text);
  b.c = std::move(colour);
  b.label = std::move(label);
  b.target = std::move(target);
  return b;
}

// With blocks, the Micron text is generated from them and the `micron` argument is ignored.
// Without them, blocks is null and `micron` is stored as given.
Json storedPage(StandinServer& s, const std::string& name, const std::string& title, bool isPublished,
                const std::optional<std::vector<MyPageBlock>>& blocks, const std::string& micron) {
  Json page = Json::object();
  page["id"] = randomHex(16);
  page["name"] = name;
  page["title"] = title;
  page["published"] = isPublished;
  // Dated one hour back, so seeded pages are older than anything saved afterwards by the same
  // clock.
  page["updated"] = nowSecs(s) - 3600;
  if (blocks) {
    Json list = Json::array();
    for (const auto& b : *blocks) list.push_back(b.toJson());
    page["blocks"] = std::move(list);
    page["micron"] = myPageMicron(title, *blocks);
  } else {
    page["blocks"] = nullptr;
    page["micron"] = micron;
  }
  return page;
}

} // namespace

void registerOwnPagesHandlers(StandinServer& server) {
  server.registerHandler("pages_my_list", listPages);
  server.registerHandler("pages_my_get", getPage);
  server.registerHandler("pages_my_save", savePage);
  server.registerHandler("pages_my_delete", deletePage);
  // Both this request and the rename below answer with the event "pages_my_node", which is also
  // the rename request's own name.
  server.registerHandler("pages_my_serving", setServing);
  server.registerHandler("pages_my_node", renameNode);
}

void seedOwnPages(StandinServer& server) {
  Json& sec = section(server);
  // The flag is stored with the section, so seeding happens once and sample pages the user deletes
  // do not return.
  if (sec.value("seeded", false)) return;
  sec["node"]["name"] = "Riverside Notes";
  // Read once and written into the contact block, so the identity needs its address before this
  // runs.
  const std::string me = textAt(server.state().section("identity"), "destination_hash");
  std::vector<MyPageBlock> blocks = {
      block("heading", "Opening hours"),
      block("text", "The workshop is open on Saturdays from ten.\nBring your own radio."),
      block("text", "Closed on the 24th.", "Orange"),
      block("divider"),
      block("link", {}, "Default", "Harbour Commons", "4f1c9a7be2d3405f8a61b7c2d9e0f312:/page/index.mu"),
      block("link", {}, "Default", "Our notes on antennas", ":/page/antennas.mu"),
      block("contact", {}, "Default", {}, me),
  };
  Json& pages = sec["pages"];
  pages.push_back(storedPage(server, "workshop", "Riverside workshop", true, blocks, {}));
  // A draft that the workshop page links to: the link answers with the not-found text until this
  // page is published.
  pages.push_back(storedPage(server, "antennas", "Antenna notes (draft)", false, std::nullopt,
                             ">Antenna notes\n\n>>Ground planes\nA quarter wave over four radials.\n"
                             "`!Measure twice.`!\n\n`[Back to the workshop`:/page/workshop.mu]\n"));
  sec["seeded"] = true;
  server.state().save();
}

// Nothing means the hash belongs to another node. For the user's own node there is always some
// text, even for an unknown path.
std::optional<std::string> ownNodePage(StandinServer& server, const std::string& node, const std::string& path) {
  Json& sec = section(server);
  if (textAt(sec["node"], "hash") != node) return std::nullopt;
  // The path comes from the request, so it is escaped to keep its characters from being read as
  // markup.
  const std::string notFound = ">Not found\n\nThis node has no page at " + micronEscape(path) + ".\n";
  // With serving off, even the index gives the not-found text. A missing flag counts as on.
  if (sec["node"].value("serving", true) == false) return notFound;
  const Json& pages = sec["pages"];
  // Built afresh on each request and answered before the stored pages are searched, so this list
  // wins over a page named "index".
  if (path == "/page/index.mu") {
    std::vector<MyPageBlock> links;
    for (const Json& p : pages) {
      if (!published(p)) continue;
      const std::string name = textAt(p, "name");
      links.push_back(block("link", {}, "Default", textAt(p, "title"),
                            ":/page/" + (name.empty() ? textAt(p, "id") : name) + ".mu"));
    }
    if (links.empty()) links.push_back(block("text", "Nothing published yet."));
    return myPageMicron(textAt(sec["node"], "name").empty() ? "Quarn node" : textAt(sec["node"], "name"), links);
  }
  for (const Json& p : pages) {
    if (!published(p)) continue;
    const std::string name = textAt(p, "name");
    // A named page answers at both addresses. The empty check keeps "/page/.mu" from matching
    // pages without a name.
    if ((!name.empty() && path == "/page/" + name + ".mu") || path == "/page/" + textAt(p, "id") + ".mu") {
      return textAt(p, "micron");
    }
  }
  return notFound;
}

// Goes through section(), so the first call creates the hash if there is none yet.
std::string ownNodeHash(StandinServer& server) { return textAt(section(server)["node"], "hash"); }

} // namespace quarn::standin
