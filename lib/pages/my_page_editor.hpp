#pragma once
// The editor of one of the user's own pages, opened as a route that closes
// with true after a save or a delete. Draws MyPageEditorState; the text
// fields are made once and only their derived lines change while typing.
#include <cstdint>
#include <map>
#include <memory>

#include <gtkmm.h>

#include "lib/pages/logic/my_page_editor_state.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class HeaderAction;
class KitLabel;
class MicronView;
class MyPageBlockCard;
class QuarnButton;
class QuarnSwitch;
class QuarnTextField;

class MyNomadPageEditor : public Gtk::Box {
public:
  MyNomadPageEditor(WebSocketService& link, MyPageEditorInputs inputs);
  ~MyNomadPageEditor() override;

  MyPageEditorState& state() { return *state_; }
  // The back action: closes, asks, or (while a request runs) does nothing.
  void leave();
  void save();
  void requestPublished(bool on);
  void editAsMicron();
  void deletePage();

private:
  void scheduleRefresh();
  void refresh();
  void buildForm();
  void rebuildBlocks();
  void showMore();
  bool onKey(GdkEventKey* event);
  void keepFocus();

  std::unique_ptr<MyPageEditorState> state_;
  bool refreshQueued_ = false;
  std::uint64_t structureShown_ = ~std::uint64_t(0);
  bool guarded_ = false;
  bool focused_ = false;

  KitLabel* title_ = nullptr;
  QuarnButton* previewButton_ = nullptr;
  HeaderAction* more_ = nullptr;
  Gtk::Stack* body_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  std::string errorShown_;
  Gtk::Box* previewBox_ = nullptr;
  MicronView* preview_ = nullptr;

  QuarnTextField* titleField_ = nullptr;
  QuarnTextField* nameField_ = nullptr;
  QuarnTextField* micronField_ = nullptr;
  Gtk::Box* blocksBox_ = nullptr;
  Gtk::Widget* chips_ = nullptr;
  std::map<std::uint64_t, MyPageBlockCard*> cards_;
  KitLabel* sizeLine_ = nullptr;
  Gtk::Box* problemSlot_ = nullptr;
  std::string problemShown_;
  Gtk::Box* messageMeRow_ = nullptr;
  KitLabel* messageMeLine_ = nullptr;
  QuarnSwitch* messageMe_ = nullptr;
  KitLabel* publishLine_ = nullptr;
  QuarnSwitch* publish_ = nullptr;
  Gtk::Box* reachSlot_ = nullptr;
  int reachShown_ = -1;
  QuarnButton* saveButton_ = nullptr;
  Subscription routesSub_;
  LifeToken life_;
};

} // namespace quarn
