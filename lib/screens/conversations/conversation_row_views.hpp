#pragma once
// One row of the conversation list each: a direct conversation or a group.
// A row is made once per key and updated in place; it redraws only what
// changed.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/conversations/conversation_row_face.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

// Tap opens; right-click, a touch long press, Menu or Shift+F10 open the
// conversation's actions. The list row holding it carries the key. One
// button for assistive technology, named by the peer and described by the
// last message, its sent mark, its time, the trust and the unread count.
class DirectRowView : public KitFrame {
public:
  DirectRowView(std::function<void()> onOpen, std::function<void()> onActions);
  void update(const DirectRowLook& look);
  const std::optional<DirectRowLook>& look() const { return look_; }
  // What it shows.
  const RowFaceContent& shows() const { return face_->content(); }
  // The last row shown in the card draws no bottom line.
  void setLast(bool last);

protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  std::function<void()> onActions_;
  std::optional<DirectRowLook> look_;
  bool last_ = false;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  ConversationRowFace* face_ = nullptr;
};

// Tap opens; no actions.
class GroupRowView : public KitFrame {
public:
  explicit GroupRowView(std::function<void()> onOpen);
  void update(const GroupRowLook& look);
  const RowFaceContent& shows() const { return face_->content(); }
  void setLast(bool last);

private:
  std::optional<GroupRowLook> look_;
  bool last_ = false;
  ConversationRowFace* face_ = nullptr;
};

// The square tile of a group: the icon at kGroupTileIconScale of the size on
// accentSoft.
Gtk::Widget* squareAvatar(const std::string& icon, double size = kGroupTileSize);

// One line of preview text: remote text, cut before layout.
std::string previewLine(const std::string& text);

} // namespace quarn
