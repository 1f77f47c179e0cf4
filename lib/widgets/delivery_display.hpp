#pragma once
// The drawn delivery track, the line under a sent message and the
// message-times line.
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
class DeliveryLine : public Gtk::Widget {
public:
  DeliveryLine();
  ~DeliveryLine() override;
  // `counter` empty: no count.
  void set(Delivery delivery, const std::string& time, const std::string& counter);
  std::string text() const;

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
  struct Piece {
    std::string text;
    Glib::RefPtr<Pango::Layout> layout; // made when first measured
    int width = 0, height = 0;
  };
  struct Size {
    int width = 0, height = 0;
  };
  Piece& measured(Piece& piece, const TextStyle& style) const;
  Size contentSize() const;
  Size reservedSize() const;
  void forgetLayouts();

  Delivery delivery_ = Delivery::from("sending");
  mutable Piece label_, time_, counter_;
  mutable std::optional<Size> request_;
  bool accessibleMade_ = false;
  Subscription theme_;
};

// When a message was sent and received (10.5 px, inkFaint).
class MessageTimes : public KitLabel {
public:
  MessageTimes(const Message& message, bool expanded);
};

} // namespace quarn
