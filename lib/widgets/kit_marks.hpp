#pragma once
// The small marks that identify things on screen: the logo tile, avatars
// with initials and a presence dot, the presence dot, the label badges and
// the held-on-mesh note.
#include <cstdint>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// A square of edge `size`, radius 0.22 × size, accent-to-brand gradient,
// "QZ" in white.
class QuarnLogo : public KitCanvas {
public:
  explicit QuarnLogo(double size);
};

// The initials tile (edge `size`, radius 0.28 × size) in a square of
// size + 4, with a StatusDot of 0.3 × size in its bottom-right corner when a
// presence word is given.
class QuarnAvatar : public KitCanvas {
public:
  QuarnAvatar(std::string name, double size, std::optional<std::string> status = std::nullopt,
              std::optional<Color> color = std::nullopt);
  void setStatus(std::optional<std::string> status);
  // Another person's initials (a row that shows another contact).
  void setName(const std::string& name);
  const std::string& initials() const { return initials_; }

private:
  std::string initials_;
  double size_;
  std::optional<std::string> status_;
  std::optional<Color> color_;
};

// Paints a presence dot of diameter d at (x, y): the presence colour, inside
// a 2 px ring of surface when `ring`.
void paintStatusDot(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double x, double y, double d,
                    const std::optional<std::string>& status, bool ring);

class StatusDot : public KitCanvas {
public:
  StatusDot(std::optional<std::string> status, double size, bool ring = false);
  // The presence colour of a word (exact comparison; inkFaint otherwise).
  static Color colorFor(const QuarnTokens& t, std::optional<std::string_view> status) {
    return statusDotColor(t, status);
  }
};

// A short mono label on a pill of its colour at alpha 30 with a border at 70.
class OpsBadge : public KitFrame {
public:
  OpsBadge(const std::string& label, Paint color, double fontSize = 9);
  void setText(const std::string& label);
  void setColor(Paint color);

private:
  Paint color_;
  KitLabel* text_ = nullptr;
};

// "TRUSTED" on okSoft.
class TrustBadge : public KitFrame {
public:
  TrustBadge();
};

// The vendor mark of a peer, with its tooltip; takes no space for an unknown
// tier unless `showUnknown`.
class VendorBadge : public KitFrame {
public:
  VendorBadge(VendorTier tier, bool compact = false, bool showUnknown = false);

private:
  VendorTier tier_;
  bool compact_, showUnknown_;
};

// The unread counter's pill, for the badge below and for rows that draw it
// among other things: its text style, padding, least width and radius.
TextStyle unreadBadgeTextStyle();
inline constexpr double kUnreadBadgePadX = 5, kUnreadBadgePadY = 1, kUnreadBadgeMinWidth = 18, kUnreadBadgeRadius = 9;

// The unread counter: nothing at 0, the number up to 99, "99+" beyond.
class UnreadBadge : public KitFrame {
public:
  explicit UnreadBadge(std::int64_t count);
  void setCount(std::int64_t count);

private:
  KitLabel* label_;
};

// The note that a message waits on the mesh until the peer is back.
class HeldOnMeshCard : public KitFrame {
public:
  HeldOnMeshCard(const std::string& name, std::optional<std::string> text = std::nullopt);
};

// Draws one line of text centred on (cx, cy) in a widget's font setup.
void paintCenteredText(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                       double size, int weight, Color color, double cx, double cy);
// The same in two steps, for a widget that keeps the layout between draws.
Glib::RefPtr<Pango::Layout> centeredTextLayout(Gtk::Widget& widget, const std::string& text, double size, int weight);
void paintCenteredLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
                         Color color, double cx, double cy);

} // namespace quarn
