#pragma once
// What a conversation row shows (the avatar, the name and its trust mark,
// the sent mark and the preview, the time and the unread badge or the
// member count), laid out and drawn by one widget. Rows are made and
// dropped as the list scrolls and searches: a row of boxes, labels and
// icons cost a dozen and a half widgets to make, realise, style and
// measure each time, most of the list's cost. It places its parts as the
// boxes did, so it looks the same; the row around it (a KitFrame) keeps
// the press, the focus and what assistive technology is told.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

// A group's square tile: its corner radius and its icon's share of the
// edge, for the tile widget and for rows that draw it.
inline constexpr double kGroupTileRadius = 12, kGroupTileIconScale = 0.44;
inline constexpr int kGroupTileSize = 46;

struct RowFaceContent {
  bool group = false; // the square group tile, else the ring avatar
  std::string initials;
  ReachLevel reach = ReachLevel::finding;
  std::string name;
  bool trusted = false;
  std::string statusIcon; // the sent last message's mark; empty: none
  Color QuarnTokens::*statusColor = nullptr;
  std::string preview;
  bool previewItalic = false;
  std::string time;
  std::string badge;   // the unread count as the badge shows it; empty: no badge
  std::string members; // "4 here"; empty: no member line
  bool operator==(const RowFaceContent&) const = default;
};

class ConversationRowFace : public Gtk::Widget, public DrawnText {
public:
  ConversationRowFace();
  void set(RowFaceContent content);
  const RowFaceContent& content() const { return content_; }
  // The name: the text that names the row.
  std::string drawnText() const override { return content_.name; }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  void on_direction_changed(Gtk::TextDirection previous) override;

private:
  // One line of text as a label would show it: its layout and the sizes a
  // label would ask for.
  struct Line {
    Glib::RefPtr<Pango::Layout> layout;
    int minWidth = 0, natWidth = 0, height = 0;
    bool ellipsize = false;
    bool shown() const { return static_cast<bool>(layout); }
  };
  struct Parts {
    Glib::RefPtr<Pango::Layout> initials;
    Line name, trust, status, preview, time, badge, membersIcon, members, groupIcon;
    int trustW = 0, trustH = 0, statusW = 0, statusH = 0, membersIconW = 0, membersIconH = 0, groupIconW = 0,
        groupIconH = 0;
  };
  // Where everything goes at a width and height.
  struct Placed {
    int middleX = 0, middleW = 0, middleY = 0, line1H = 0, line2H = 0, nameW = 0;
    int endX = 0, endW = 0, endY = 0, timeH = 0, slotW = 0, slotH = 0;
    int height = 0;
  };

  const Parts& parts() const;
  Line line(const std::string& text, const TextStyle& style, bool ellipsize) const;
  Line icon(const std::string& name, double size, int& w, int& h) const;
  Placed place(int width, int height) const;
  int naturalWidth() const;
  int naturalHeight() const;
  void dropLayouts();
  void drawLine(const Cairo::RefPtr<Cairo::Context>& cr, const Line& l, int x, int y, int w, int h, double xalign,
                Color color) const;

  RowFaceContent content_;
  mutable std::optional<Parts> parts_;
  mutable int charPixels_ = 0; // a label's width of one character, for its widest natural width
};

} // namespace quarn
