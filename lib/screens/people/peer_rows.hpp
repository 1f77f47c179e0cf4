#pragma once
// One contact of the People roster, as a list row or a grid tile. The row
// exists only while it is near the view; it keeps what it last drew and
// rebuilds its content only when that changes, so a store notification that
// changes nothing redraws nothing.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/people/logic/people_roster.hpp"

namespace quarn {

class KitFrame;

struct PeerRowMode {
  bool grid = false;
  bool badgesBeside = true; // network rows: badges in a column beside the text
  double tileHeight = 0;    // grid tiles only
  friend bool operator==(const PeerRowMode&, const PeerRowMode&) = default;
};

// The network chip: names on one line, one a line in its tooltip; accent
// colours when a network is saved here.
Gtk::Widget* orgChipWidget(const people::OrgChip& chip);

class PeerRowView : public Gtk::EventBox {
public:
  // `onOpen`: a tap on the row; `onOptions`: the options button, right-click,
  // Menu or Shift+F10 (the widget to anchor the menu under).
  PeerRowView(std::function<void(const std::string&)> onOpen,
              std::function<void(const std::string&, Gtk::Widget&)> onOptions);

  // Takes what the row should draw; drawn again only when it changed.
  void apply(const people::RowLook& look, const PeerRowMode& mode);
  const people::RowLook& look() const { return look_; }
  int builds() const { return builds_; }
  Gtk::Widget* optionsButton() const { return options_; }

private:
  void rebuild();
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
};

} // namespace quarn
