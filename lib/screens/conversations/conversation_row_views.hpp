#pragma once
// One row of the conversation list each: a direct conversation or a group.
// A row is made once per key and updated in place; it redraws only what
// changed.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

class UnreadBadge;
class ReachRingAvatar;

// Tap opens; right-click, a touch long press, Menu or Shift+F10 open the
// conversation's actions. The list row holding it carries the key.
class DirectRowView : public KitFrame {
public:
  DirectRowView(std::function<void()> onOpen, std::function<void()> onActions);
  void update(const DirectRowLook& look);
  const std::optional<DirectRowLook>& look() const { return look_; }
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
  Gtk::Box* avatarSlot_ = nullptr;
  KitLabel* name_ = nullptr;
  KitIcon* trust_ = nullptr;
  Gtk::Box* statusSlot_ = nullptr;
  KitLabel* preview_ = nullptr;
  KitLabel* time_ = nullptr;
  Gtk::Box* badgeSlot_ = nullptr;
};

// Tap opens; no actions.
class GroupRowView : public KitFrame {
public:
  explicit GroupRowView(std::function<void()> onOpen);
  void update(const GroupRowLook& look);
  void setLast(bool last);

private:
  std::optional<GroupRowLook> look_;
  bool last_ = false;
  KitLabel* name_ = nullptr;
  KitLabel* preview_ = nullptr;
  KitLabel* time_ = nullptr;
  Gtk::Box* endSlot_ = nullptr;
};

// The square tile of a group: the icon at 0.44 of the size on accentSoft.
Gtk::Widget* squareAvatar(const std::string& icon, double size = 46);

// One line of preview text: remote text, cut before layout.
std::string previewLine(const std::string& text);

} // namespace quarn
