#pragma once
// The full-window alarm layer the shell lays over everything while SOS is
// active: where the user is, how many nodes confirmed, how long it has run,
// and the one action that ends it. Pulses continuously and updates every
// second while it is on screen.
#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/clock.hpp"

namespace quarn {

class KitCanvas;
class KitLabel;

class SosArmedOverlay : public Gtk::EventBox {
public:
  // `clock` gives the wall time of the elapsed line (unset: the system's).
  explicit SosArmedOverlay(QuarnProvider& store, Clock* clock = nullptr);
  ~SosArmedOverlay() override;

  // Reads the store again (the one-second tick does this).
  void refresh();

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

private:
  QuarnProvider& store_;
  Clock& clock_;
  KitCanvas* emblem_ = nullptr;
  KitCanvas* dot_ = nullptr;
  KitLabel* location_ = nullptr;
  KitLabel* relayed_ = nullptr;
  KitLabel* elapsed_ = nullptr;
  bool dotBright_ = true;
  double pulse_ = 0;
  guint tick_ = 0;
  gint64 pulseStartUs_ = 0;
  Timer second_;
};

} // namespace quarn
