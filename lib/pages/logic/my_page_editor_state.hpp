#pragma once
// The state and decisions of the editor of one of the user's own pages: the
// texts and blocks being written, the derived lines the form shows, the
// checks before saving, and the get, save and delete requests. The view asks
// the dialogs; this class says when one is needed and applies the answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/pages/logic/my_page_model.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

struct MyPageEditorInputs {
  std::optional<std::string> pageId{}; // none: a new page
  std::vector<Json> pages{};           // the list's page records
  std::string nodeName = "Quarn node";
  std::optional<std::string> messageAddress{};
  bool serving = true;
  bool strictMode = false;
};

// One block of the form; `key` stays with the block while it moves.
struct MyPageEditorBlock {
  std::uint64_t key = 0;
  MyPageBlock block;
};

// 16 bytes from the kernel's secure source as 32 lower-case hex digits.
std::string drawMyPageId();

class MyPageEditorState {
public:
  MyPageEditorState(WebSocketService& link, MyPageEditorInputs inputs, std::function<void()> changed);
  ~MyPageEditorState();

  bool isNew() const { return !inputs_.pageId; }
  const std::string& pageId() const { return isNew() ? newId_ : *inputs_.pageId; }
  const MyPageEditorInputs& inputs() const { return inputs_; }

  // ---- what the user edits
  const std::string& title() const { return title_; }
  void setTitle(std::string text);
  const std::string& name() const { return name_; }
  void setName(std::string text); // typed by the user
  bool nameTyped() const { return nameTyped_; }
  const std::string& micron() const { return micron_; }
  void setMicron(std::string text);
  const std::vector<MyPageEditorBlock>& blocks() const { return blocks_; }
  void setBlockText(std::size_t index, std::string text);
  void setBlockLabel(std::size_t index, std::string text);
  void setBlockTarget(std::size_t index, std::string text);
  void setBlockColour(std::size_t index, std::string colour);
  void add(const std::string& kind);
  void move(std::size_t index, int step);
  void remove(std::size_t index);
  // Bumped whenever blocks come, go or move, or the mode changes: the view
  // rebuilds its cards only then.
  std::uint64_t structure() const { return structure_; }
  // Pages of the list other than this one, for "Link to one of your pages".
  std::vector<Json> linkablePages() const;
  void linkToPage(std::size_t index, const Json& page);

  bool micronMode() const { return micronMode_; }
  bool published() const { return published_; }
  bool publishedAtLoad() const { return publishedAtLoad_; }
  bool messageMe() const { return messageMe_; }
  void setMessageMe(bool on);
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  bool preview() const { return preview_; }
  void togglePreview();
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& loadError() const { return loadError_; }

  // ---- derived
  const std::string& source() const { return source_; }
  const std::string& snapshot() const { return snapshot_; }
  bool dirty() const;
  std::vector<MyPageBlock> pageBlocks() const;
  std::optional<std::string> linkProblem() const;
  bool nameToSend() const;
  std::string sizeLine() const;
  bool sizeOver() const { return source_.size() > kMyPageMaxBytes; }
  std::string nameLine() const;
  std::optional<std::string> nameError() const;
  std::optional<std::string> addressError(std::size_t index) const;
  bool showMessageMe() const { return !micronMode_ && inputs_.messageAddress.has_value(); }
  std::string messageMeLine() const;
  std::string publishLine() const;
  std::string publishDialogText() const;
  std::string deleteDialogText() const;
  std::string discardTitle() const;
  std::string screenTitle() const { return isNew() ? "New page" : "Edit page"; }
  bool previewEnabled() const { return !loading_ && !loadError_; }
  bool moreEnabled() const { return !busy_ && !loading_ && !loadError_; }
  bool canEditAsMicron() const { return !micronMode_; }
  bool canDelete() const { return !isNew(); }

  // ---- decisions
  // Whether turning the switch to `on` asks first.
  bool publishAsks(bool on) const { return on && !publishedAtLoad_; }
  void setPublished(bool on);
  void editAsMicron();
  enum class Leave { nothing, close, ask };
  Leave leave() const;
  // Back directly without asking.
  bool mayLeaveDirectly() const { return !busy_ && !dirty(); }
  void discard();

  // ---- requests
  Task<void> load();
  // True when the page was saved (or deleted): the screen closes with true.
  Task<bool> save();
  Task<bool> deletePage();
  // The save request's payload, keys in order.
  Json savePayload() const;
  // The sentence of the first failing check, if any.
  std::optional<std::string> check() const;

private:
  Task<bool> settle(const char* action, Json payload, const char* okEvent);
  void touched();
  void notify();
  MyPageEditorBlock makeBlock(MyPageBlock b);

  WebSocketService& link_;
  MyPageEditorInputs inputs_;
  std::function<void()> changed_;
  LifeToken life_;
  std::string newId_;
  std::string title_, name_, micron_;
  std::string loadedName_;
  bool nameTyped_ = false;
  std::vector<MyPageEditorBlock> blocks_;
  std::uint64_t nextKey_ = 1;
  std::uint64_t structure_ = 0;
  bool micronMode_ = false;
  bool published_ = false;
  bool publishedAtLoad_ = false;
  bool messageMe_ = false;
  bool loading_ = false;
  bool busy_ = false;
  bool preview_ = false;
  std::optional<std::string> problem_;
  std::optional<std::string> loadError_;
  std::string savedSnapshot_;
  std::string source_;
  std::string snapshot_;
};

} // namespace quarn
