#pragma once
// The kit's headers: the title block of a main screen, the section caption,
// the back header of a pushed page, the square header action, and the grab
// handle of a bottom sheet.
#include <functional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"

namespace quarn {

// Full width on bg: the optional wordmark row (logo and "QUARN"), then the
// title and the actions (right-aligned, wrapping below the title when there
// is no room). Parts: "screen_header_title", "screen_header_wordmark",
// "screen_header_actions".
class ScreenHeader : public KitFrame {
public:
  // `actions` are new widgets, owned.
  ScreenHeader(const std::string& title, std::vector<Gtk::Widget*> actions = {}, bool showWordmark = false);
};

// The caption of a section, in upper case.
class SectionHeader : public KitLabel {
public:
  explicit SectionHeader(const std::string& label);
};

// The header of a pushed sub-page: a back button ("bz_back_button"), the
// title and an optional trailing control.
class BzBackHeader : public KitFrame {
public:
  // `besideTitle` (a count) follows the title; `trailing` (actions) ends the bar.
  BzBackHeader(const std::string& title, std::function<void()> onBack, Gtk::Widget* trailing = nullptr,
               Gtk::Widget* besideTitle = nullptr);
};

// A 44 × 44 icon button with a tooltip, plain or accent-filled; disabled
// (dimmed, not pressable) without onTap.
class HeaderAction : public KitFrame {
public:
  HeaderAction(const std::string& icon, std::function<void()> onTap, bool filled, const std::string& tooltip);
  void setOnTapAction(std::function<void()> onTap);
  bool enabled() const { return tappable(); }

private:
  void recolor();
  bool filled_;
  KitIcon* icon_;
  Subscription theme_;
};

// The 40 × 4 bar at the top of a bottom sheet.
class SheetGrabHandle : public KitCanvas {
public:
  SheetGrabHandle();
};

} // namespace quarn
