#pragma once
// What a scrolled window scrolls when its content is one widget as wide as
// the view and as tall as that width needs (at least the view), in place of
// the viewport the toolkit would add. A viewport whose content is taller
// than its view keeps a copy of what it shows: an offscreen picture of the
// view and a margin, made in the display server for every new viewport,
// cleared, drawn into and copied to the window on every repaint, with a
// timer reset each time. A screenful is cheap to draw again, so this canvas
// keeps no copy.
#include <optional>

#include <gtkmm.h>

#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

class ScrollCanvas : public Gtk::Layout {
public:
  // `background`: painted under the content (nothing when not given).
  explicit ScrollCanvas(Gtk::Widget& content, std::optional<Paint> background = std::nullopt);

  Gtk::Widget& content() const { return content_; }

  // Puts `content` on a new canvas in `scroll`. As the toolkit does for a
  // viewport it adds, a widget inside taking the keyboard focus is scrolled
  // into view.
  static ScrollCanvas& addTo(Gtk::ScrolledWindow& scroll, Gtk::Widget& content,
                             std::optional<Paint> background = std::nullopt);

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  Gtk::Widget& content_;
  std::optional<Paint> background_;
  Subscription theme_;
};

} // namespace quarn
