#pragma once
// One contact of the People roster, as a list row or a grid tile. The row
// exists only while it is near the view; it keeps what it last drew and
// rebuilds its content only when that changes, so a store notification that
// changes nothing redraws nothing.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/widgets/kit_access.hpp"

namespace quarn {

class KitFrame;
class KitLabel;
class OpsBadge;
class QuarnAvatar;

struct PeerRowMode {
  bool grid = false;
  bool badgesBeside = true; // network rows: badges in a column beside the text
  double tileHeight = 0;    // grid tiles only
  friend bool operator==(const PeerRowMode&, const PeerRowMode&) = default;
};

// The network chip: names on one line, one a line in its tooltip; accent
// colours when a network is saved here.
Gtk::Widget* orgChipWidget(const people::OrgChip& chip);

// The row is what the keyboard focuses and what assistive technology meets
// as one button (named by the contact, described by its status), with the
// options button as the one control inside it.
class PeerRowView : public Gtk::EventBox, public AccessibleControl {
public:
  // `onOpen`: a tap on the row, Enter or Space; `onOptions`: the options
  // button, right-click, Menu or Shift+F10 (the widget to anchor the menu under).
  PeerRowView(std::function<void(const std::string&)> onOpen,
              std::function<void(const std::string&, Gtk::Widget&)> onOptions);
  ~PeerRowView() override;

  // Takes what the row should draw; drawn again only when it changed.
  void apply(const people::RowLook& look, const PeerRowMode& mode);
  const people::RowLook& look() const { return look_; }
  int builds() const { return builds_; }
  Gtk::Widget* optionsButton() const { return options_; }

  bool accessiblePressable() const override { return built_ && static_cast<bool>(onOpen_); }
  void accessiblePress() override { onOpen_(look_.hash); }

protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override { return controlAccessible(); }
  // Tab stops on the row, then on its options button.
  bool on_focus(Gtk::DirectionType direction) override;

private:
  // Makes the row's widgets for the look; bind() gives them another look
  // of the same shape.
  void rebuild();
  void bind();
  void bindKeysAndNames();
  Gtk::Widget* badges(bool compact, bool column);
  bool onButton(GdkEventButton* event);
  bool onKey(GdkEventKey* event);

  std::function<void(const std::string&)> onOpen_;
  std::function<void(const std::string&, Gtk::Widget&)> onOptions_;
  people::RowLook look_;
  PeerRowMode mode_;
  bool built_ = false;
  int builds_ = 0;
  KitFrame* frame_ = nullptr;
  Gtk::Widget* options_ = nullptr;
  QuarnAvatar* avatar_ = nullptr;
  KitLabel* name_ = nullptr;
  KitLabel* meta_ = nullptr;
  OpsBadge* statusBadge_ = nullptr;
};

} // namespace quarn
