#pragma once
// The drawn delivery track, the line under a sent message and the
// message-times line.
#include <array>
#include <memory>
#include <optional>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/delivery.hpp"

namespace quarn {

// Three 10 px nodes joined by 20 × 2 connectors, an 8 px gap and the label
// (11 px, weight 500, one line) in the stage colour. Parts: "delivery_nodes",
// "delivery_label".
class DeliveryTrack : public Gtk::Box {
public:
  DeliveryTrack(Delivery delivery, std::optional<DateTime> deliveredAt = std::nullopt);
  void set(Delivery delivery, std::optional<DateTime> deliveredAt = std::nullopt);

private:
  void update();
  Delivery delivery_;
  std::optional<DateTime> deliveredAt_;
  KitCanvas* nodes_;
  KitLabel* label_;
  Subscription theme_;
};

// The line under a direct sent message, drawn as one piece against its
// end: the track's nodes, its label in the stage colour, the send time
// (10 px mono, inkFaint) and the retry count ("#3", 11 px mono, info). It
// asks for the width of its widest usual content (the longest stage label,
// a clock time and a two-digit count), so a status change repaints the
// line without laying the thread out again. Screen readers read `text()`.
class DeliveryLine : public KitCanvas, public DrawnText {
public:
  DeliveryLine();
  // `counter` empty: no count.
  void set(Delivery delivery, const std::string& time, const std::string& counter);
  std::string text() const;
  std::string drawnText() const override { return text(); }

protected:
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
  struct Piece {
    std::string text;
    Glib::RefPtr<Pango::Layout> layout; // made when first measured
    int width = 0, height = 0;
    bool sized = false; // width and height are the text's
  };
  struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // The count's characters, "#" and the digits, shaped once: a rising count
  // is measured and drawn from them without laying text out each time.
  struct CountGlyphs {
    CountGlyphs() = default;
    CountGlyphs(const CountGlyphs&) = delete;
    CountGlyphs& operator=(const CountGlyphs&) = delete;
    ~CountGlyphs();
    cairo_scaled_font_t* font = nullptr; // a reference of our own
    std::array<unsigned long, 11> glyph{};
    std::array<double, 11> advance{}, dx{}, dy{};
    double baseline = 0;
    int height = 0;
  };
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h);
  Piece& measured(Piece& piece, const TextStyle& style);
  // The counter measured from the count glyphs where it can be, else laid out.
  Piece& measuredCounter();
  const CountGlyphs* countGlyphs();
  Size contentSize();
  Size reservedSize();
  // Asks for the reserved size, or more where the content needs it, and
  // repaints in place while that stays. `anew`: measure everything again.
  void fit(bool anew);

  Delivery delivery_ = Delivery::from("sending");
  Piece label_, time_, counter_;
  std::unique_ptr<CountGlyphs> countGlyphs_;
  bool countGlyphsTried_ = false;
  std::optional<Size> asked_;
  bool accessibleMade_ = false;
};

// When a message was sent and received (10.5 px, inkFaint).
class MessageTimes : public KitLabel {
public:
  MessageTimes(const Message& message, bool expanded);
};

} // namespace quarn
