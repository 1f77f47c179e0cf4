/*
 * Holds a page while it is being edited, either as a list of blocks or as raw Micron, and
 * exchanges it with the service behind the WebSocket link. Edits go through notify(), which
 * rebuilds the page source and a snapshot of the editable state before telling the view. Unsaved
 * changes are found by comparing that snapshot with the one taken at the last load or save. An
 * existing page must be loaded first, and save() refuses until that has worked. Requests are
 * coroutines, so they check after waiting that the editor still exists.
 */
#include "lib/pages/logic/my_page_editor_state.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

constexpr const char* kLinkProblem =
    "A link needs an address: a NomadNet page or node, one of your pages, a web link or an lxmf@ address.";

// Each text with its length in front: as telling as the blocks' JSON text
// for "did anything change", without building a JSON tree per keystroke.
void appendField(std::string& out, const std::string& text) {
  // The length keeps neighbouring texts apart: "ab", "c" gives 2:ab1:c, while "a", "bc" gives
  // 1:a2:bc.
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

std::string flag(bool b) { return b ? "true" : "false"; }

std::string failureSentence(bool threw, const Json& reply) {
  // A thrown request, or a reply without an "error" entry, gives no reason to show, so the general
  // "unreachable" sentence is used.
  if (threw || !reply.is_object() || !reply.contains("error")) return std::string(kMyPagesUnreachable);
  return myPagesError(reply["error"]);
}

} // namespace

// Sixteen random bytes from the system, written as 32 hex digits. Throws when the system gives
// none, rather than falling back to a weaker source.
std::string drawMyPageId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
    // `got` until the buffer is full.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No secure random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  // Two hex digits and the terminating zero.
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// A new page starts with one empty text block; an existing one starts in the loading state and
// stays so until load() has run. The first snapshot is saved at once, so the starter block doesn't
// count as a change.
MyPageEditorState::MyPageEditorState(WebSocketService& link, MyPageEditorInputs inputs, std::function<void()> changed)
    : link_(link), inputs_(std::move(inputs)), changed_(std::move(changed)), newId_(drawMyPageId()) {
  if (isNew()) {
    MyPageBlock text;
    text.t = "text";
    blocks_.push_back(makeBlock(std::move(text)));
  } else {
    loading_ = true;
  }
  touched();
  savedSnapshot_ = snapshot_;
}

MyPageEditorState::~MyPageEditorState() = default;

// The key belongs to the block, not to its position, so it stays with the block through move() and
// remove().
MyPageEditorBlock MyPageEditorState::makeBlock(MyPageBlock b) { return MyPageEditorBlock{nextKey_++, std::move(b)}; }

void MyPageEditorState::touched() {
  // In Micron mode the typed text is the source; otherwise it is generated from the title and the
  // blocks, including the contact block.
  source_ = micronMode_ ? micron_ : myPageMicron(title_, pageBlocks());
  std::string s;
  s.reserve(title_.size() + name_.size() + micron_.size() + source_.size() + 64);
  s += title_;
  s += '\0';
  s += name_;
  s += '\0';
  s += flag(messageMe_);
  s += '\0';
  s += flag(published_);
  s += '\0';
  s += flag(micronMode_);
  s += '\0';
  s += micron_;
  s += '\0';
  for (const auto& b : blocks_) {
    appendField(s, b.block.t);
    appendField(s, b.block.c);
    appendField(s, b.block.text);
    appendField(s, b.block.label);
    appendField(s, b.block.target);
  }
  snapshot_ = std::move(s);
}

// The snapshot is rebuilt first, so a callback that asks dirty() or sizeLine() sees the edit just
// made.
void MyPageEditorState::notify() {
  touched();
  if (changed_) changed_();
}

void MyPageEditorState::setTitle(std::string text) {
  title_ = std::move(text);
  // The name follows the title until the user types a name. An existing page keeps its name,
  // because a new one would change its address.
  if (isNew() && !nameTyped_) {
    // A title of nothing but white space clears the name instead of deriving one from it.
    const std::string trimmed = trimWhiteSpace(title_);
    name_ = trimmed.empty() ? std::string() : myPageNameFromTitle(title_);
  }
  notify();
}

void MyPageEditorState::setName(std::string text) {
  name_ = std::move(text);
  nameTyped_ = true;
  notify();
}

void MyPageEditorState::setMicron(std::string text) {
  micron_ = std::move(text);
  notify();
}

void MyPageEditorState::setBlockText(std::size_t index, std::string text) {
  if (index >= blocks_.size()) return;
  blocks_[index].block.text = std::move(text);
  notify();
}

void MyPageEditorState::setBlockLabel(std::size_t index, std::string text) {
  if (index >= blocks_.size()) return;
  blocks_[index].block.label = std::move(text);
  notify();
}

void MyPageEditorState::setBlockTarget(std::size_t index, std::string text) {
  if (index >= blocks_.size()) return;
  blocks_[index].block.target = std::move(text);
  notify();
}

void MyPageEditorState::setBlockColour(std::size_t index, std::string colour) {
  if (index >= blocks_.size()) return;
  bool known = false;
  // A colour not in the list is stored as "Default".
  for (const auto& c : kMyPageColours) known = known || c.name == colour;
  blocks_[index].block.c = known ? std::move(colour) : std::string("Default");
  notify();
}

void MyPageEditorState::add(const std::string& kind) {
  // A contact block isn't added by hand: pageBlocks() appends it when messageMe_ is on, so a
  // second one here would appear twice.
  if (micronMode_ || !isMyPageBlockKind(kind) || kind == "contact") return;
  MyPageBlock b;
  b.t = kind;
  blocks_.push_back(makeBlock(std::move(b)));
  // Counts changes to the list of parts or to the editing mode, as opposed to edits of a text
  // inside a part.
  ++structure_;
  notify();
}

void MyPageEditorState::move(std::size_t index, int step) {
  if (index >= blocks_.size() || (step != -1 && step != 1)) return;
  // The index is unsigned, so moving the first block up would wrap round in the subtraction below.
  if (step < 0 && index == 0) return;
  const std::size_t to = step < 0 ? index - 1 : index + 1;
  if (to >= blocks_.size()) return;
  std::swap(blocks_[index], blocks_[to]);
  ++structure_;
  notify();
}

void MyPageEditorState::remove(std::size_t index) {
  if (index >= blocks_.size()) return;
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  ++structure_;
  notify();
}

std::vector<Json> MyPageEditorState::linkablePages() const {
  std::vector<Json> out;
  for (const Json& p : inputs_.pages) {
    if (!p.is_object()) continue;
    // Leaves out the page being edited, so it isn't offered as a link to itself.
    if (nomadText(p, "id").value_or("") != pageId()) out.push_back(p);
  }
  return out;
}

void MyPageEditorState::linkToPage(std::size_t index, const Json& page) {
  if (index >= blocks_.size()) return;
  auto name = nomadText(page, "name");
  // A page named news becomes ":/page/news.mu"; one without a name is addressed by its id.
  blocks_[index].block.target = ":/page/" + (name ? *name : nomadText(page, "id").value_or("")) + ".mu";
  // A label the user has already given is kept.
  if (blocks_[index].block.label.empty()) blocks_[index].block.label = nomadText(page, "title").value_or("");
  notify();
}

void MyPageEditorState::setMessageMe(bool on) {
  // The payload of a running request is already built, so a switch now would not be part of it.
  if (busy_) return;
  messageMe_ = on;
  notify();
}

void MyPageEditorState::togglePreview() {
  if (!previewEnabled()) return;
  preview_ = !preview_;
  // The preview is not page content, so the snapshot needs no rebuild and the view is told
  // directly.
  if (changed_) changed_();
}

bool MyPageEditorState::dirty() const {
  // Until a load succeeds there are no edits of the page to lose, so leaving needs no question.
  if (loading_ || loadError_) return false;
  return snapshot_ != savedSnapshot_;
}

std::vector<MyPageBlock> MyPageEditorState::pageBlocks() const {
  std::vector<MyPageBlock> out;
  out.reserve(blocks_.size() + 1);
  for (const auto& b : blocks_) out.push_back(b.block);
  // Without a messaging address there is nothing to put in the block, so it is left out even when
  // the switch is on.
  if (messageMe_ && inputs_.messageAddress) {
    MyPageBlock contact;
    contact.t = "contact";
    contact.target = *inputs_.messageAddress;
    out.push_back(std::move(contact));
  }
  return out;
}

std::optional<std::string> MyPageEditorState::linkProblem() const {
  if (micronMode_) return std::nullopt;
  for (const auto& b : blocks_) {
    if (b.block.t == "link" && !myPageLinkValid(b.block.target)) return std::string(kLinkProblem);
  }
  return std::nullopt;
}

// A name is sent when it was typed, isn't blank and, for an existing page, differs from the loaded
// one. With "home" loaded, typing " home " sends nothing.
bool MyPageEditorState::nameToSend() const {
  if (!nameTyped_) return false;
  const std::string trimmed = trimWhiteSpace(name_);
  return !trimmed.empty() && (isNew() || trimmed != loadedName_);
}

std::string MyPageEditorState::sizeLine() const {
  char buf[48];
  // Measures the generated source in bytes, the same size check() limits: 1,536 bytes show as "1.5
  // of 32 KB".
  std::snprintf(buf, sizeof buf, "%.1f of 32 KB", static_cast<double>(source_.size()) / 1024.0);
  return buf;
}

std::string MyPageEditorState::nameLine() const {
  const std::string trimmed = trimWhiteSpace(name_);
  if (!trimmed.empty()) {
    // Depends on the state at load, not on the current switch: a page that was a draft until now
    // has no readers whose links could break.
    return publishedAtLoad_ && trimmed != loadedName_ ? "Changing it breaks links to the old address."
                                                       : "How NomadNet readers address this page.";
  }
  if (isNew()) return "Empty: named from the title.";
  return "Empty: keeps " + (loadedName_.empty() ? std::string("its address") : loadedName_) + ".";
}

std::optional<std::string> MyPageEditorState::nameError() const {
  const std::string trimmed = trimWhiteSpace(name_);
  // An empty name is allowed: a new page is named from its title and an existing one keeps its
  // name.
  if (trimmed.empty()) return std::nullopt;
  return myPageNameProblem(trimmed);
}

std::optional<std::string> MyPageEditorState::addressError(std::size_t index) const {
  if (index >= blocks_.size()) return std::nullopt;
  const std::string& target = blocks_[index].block.target;
  // An address not filled in yet shows no error beside its field. linkProblem() makes no such
  // exception when the page is saved.
  if (target.empty() || myPageLinkValid(target)) return std::nullopt;
  return std::string("That isn't an address a NomadNet link can open.");
}

std::string MyPageEditorState::messageMeLine() const {
  return inputs_.strictMode ? "Your messaging address becomes public. While only contacts can message you, messages "
                              "from people you haven't added are dropped."
                            : "Readers can message you from the page. Your messaging address becomes public; people "
                              "you haven't added land in Message requests.";
}

std::string MyPageEditorState::publishLine() const {
  return published_ ? "Anyone on the mesh can read it, served by this computer. Not encrypted."
                    : "A draft: only on this computer.";
}

std::string MyPageEditorState::publishDialogText() const {
  return "Anyone on the mesh can read this page, including people who don't use Quarn. It is not encrypted and "
         "carries your node's name (\"" +
         inputs_.nodeName + "\") and address. Your computer serves it, not a Quarn server.";
}

std::string MyPageEditorState::deleteDialogText() const {
  return publishedAtLoad_ ? "It leaves NomadNet at once: readers who open it get \"Not found\"."
                          : "The draft is deleted from this computer.";
}

std::string MyPageEditorState::discardTitle() const {
  return isNew() ? "Discard this page?" : "Discard your changes?";
}

void MyPageEditorState::setPublished(bool on) {
  if (busy_) return;
  published_ = on;
  notify();
}

// Takes the generated source over as the text to edit. The blocks stay in memory but no longer
// feed the source, and no method but load() switches back.
void MyPageEditorState::editAsMicron() {
  if (micronMode_) return;
  micron_ = source_;
  micronMode_ = true;
  ++structure_;
  notify();
}

// A running request blocks leaving altogether; otherwise unsaved changes decide whether the user
// is asked.
MyPageEditorState::Leave MyPageEditorState::leave() const {
  if (busy_) return Leave::nothing;
  return dirty() ? Leave::ask : Leave::close;
}

// Makes dirty() false so the editor can close without asking; the edited texts themselves are not
// restored.
void MyPageEditorState::discard() { savedSnapshot_ = snapshot_; }

// Fetches the page and fills the editor from the reply. On failure it sets loadError_ and leaves
// the texts and blocks as they were.
Task<void> MyPageEditorState::load() {
  if (isNew()) co_return;
  // Taken before waiting, because the editor may be destroyed while the request is under way.
  WeakLife life = life_.weak();
  loading_ = true;
  loadError_.reset();
  if (changed_) changed_();
  Json reply = Json::object();
  bool threw = false;
  try {
    Json payload = Json::object();
    payload["id"] = *inputs_.pageId;
    auto t = link_.sendRequest("pages_my_get", std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
    threw = true;
  }
  // Must come before any member is touched after the wait; if the editor is gone, `this` is no
  // longer valid.
  if (!life.alive()) co_return;
  loading_ = false;
  const Json* page = threw ? nullptr : json::find(reply, "page");
  if (threw || nomadText(reply, "event") != "pages_my_page" || !page || !page->is_object()) {
    loadError_ = failureSentence(threw, reply);
    if (changed_) changed_();
    co_return;
  }
  title_ = nomadText(*page, "title").value_or("");
  loadedName_ = nomadText(*page, "name").value_or("");
  name_ = loadedName_;
  const Json* pub = json::find(*page, "published");
  // publishedAtLoad_ keeps this value while the switch moves, so the dialogs can tell whether
  // readers already know the page.
  published_ = publishedAtLoad_ = pub && pub->is_boolean() && pub->get<bool>();
  blocks_.clear();
  messageMe_ = false;
  const Json* blocks = json::find(*page, "blocks");
  // An array of blocks opens the block editor; anything else means the page is raw Micron.
  if (blocks && blocks->is_array()) {
    micronMode_ = false;
    for (const Json& element : *blocks) {
      auto b = MyPageBlock::fromJson(element);
      if (!b) continue;
      // Turned into the switch instead of a visible block. pageBlocks() puts it back at the end
      // with the current address.
      if (b->t == "contact") {
        messageMe_ = true;
        continue;
      }
      blocks_.push_back(makeBlock(std::move(*b)));
    }
  } else {
    micronMode_ = true;
    micron_ = nomadText(*page, "micron").value_or("");
  }
  ++structure_;
  touched();
  // Saved before the view is told. Going through notify() would call back while the loaded page
  // still counted as changed.
  savedSnapshot_ = snapshot_;
  if (changed_) changed_();
}

// Returns the first problem found, or nothing when the page can be sent. It reads source_, which
// notify() has kept up to date.
std::optional<std::string> MyPageEditorState::check() const {
  if (trimWhiteSpace(title_).empty()) return std::string("Give the page a title.");
  if (nameToSend()) {
    if (auto problem = myPageNameProblem(trimWhiteSpace(name_))) return "Page name: " + *problem;
  }
  if (auto link = linkProblem()) return link;
  if (source_.size() > kMyPageMaxBytes) return myPagesError(Json("page_too_large"));
  if (!micronMode_) {
    Json list = Json::array();
    for (const auto& b : pageBlocks()) list.push_back(b.toJson());
    // The blocks have a limit of their own, measured as JSON text: many small parts can pass the
    // source limit and still be too much here.
    if (list.dump().size() > kMyPageMaxBlocksBytes) {
      return std::string("This page has too many parts to save. Remove some sections, text or links.");
    }
  }
  return std::nullopt;
}

Json MyPageEditorState::savePayload() const {
  Json p = Json::object();
  p["id"] = pageId();
  if (isNew()) p["new"] = true;
  p["title"] = trimWhiteSpace(title_);
  // Left out when the name is unchanged or blank.
  if (nameToSend()) p["name"] = trimWhiteSpace(name_);
  p["micron"] = source_;
  if (micronMode_) {
    // Raw Micron has no blocks; load() reads a page without a block array as Micron again.
    p["blocks"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& b : pageBlocks()) list.push_back(b.toJson());
    p["blocks"] = std::move(list);
  }
  p["published"] = published_;
  return p;
}

Task<bool> MyPageEditorState::save() {
  // After a failed load the fields may not hold the page's content, so saving them could overwrite
  // it.
  if (busy_ || loading_ || loadError_) co_return false;
  if (auto problem = check()) {
    problem_ = std::move(problem);
    if (changed_) changed_();
    co_return false;
  }
  problem_.reset();
  auto sending = settle("pages_my_save", savePayload(), "pages_my_page");
  co_return co_await std::move(sending);
}

Task<bool> MyPageEditorState::deletePage() {
  // A new page has no id in inputs_ to dereference.
  if (isNew() || busy_) co_return false;
  Json payload = Json::object();
  payload["id"] = *inputs_.pageId;
  auto sending = settle("pages_my_delete", std::move(payload), "pages_my_deleted");
  co_return co_await std::move(sending);
}

// Sends one request while busy; on the expected answer the page counts as
// saved and stays busy (the screen is leaving), otherwise the failure is shown.
Task<bool> MyPageEditorState::settle(const char* action, Json payload, const char* okEvent) {
  // `okEvent` is read after the wait, so callers must pass a string that lives that long, as the
  // literals above do.
  WeakLife life = life_.weak();
  busy_ = true;
  if (changed_) changed_();
  Json reply = Json::object();
  bool threw = false;
  try {
    auto t = link_.sendRequest(action, std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
    threw = true;
  }
  if (!life.alive()) co_return false;
  if (!threw && nomadText(reply, "event") == okEvent) {
    // What was sent is now the saved state, so dirty() turns false. With busy_ still set, a second
    // save or delete is refused.
    savedSnapshot_ = snapshot_;
    if (changed_) changed_();
    co_return true;
  }
  // Clearing busy_ allows another try. The saved snapshot is untouched, so the edits still count
  // as unsaved.
  busy_ = false;
  problem_ = failureSentence(threw, reply);
  if (changed_) changed_();
  co_return false;
}

} // namespace quarn
