#pragma once
// The frame both thread kinds put their header in, so that direct and group
// conversations keep the same height, rule and back chevron.
#include <gtkmm.h>

#include <string>

namespace quarn {

class CommsScreen;
class KitFrame;

struct ThreadHeaderFrame {
  KitFrame* frame;
  Gtk::Box* bar; // the row to fill: avatar, titles, actions
};

// Empties `slot` and starts a new header named `name` in it (placed by
// `placeThreadHeader`); in the narrow layout the bar starts with the chevron
// back to the list.
ThreadHeaderFrame startThreadHeader(CommsScreen& screen, Gtk::Box& slot, bool back, const char* name);
void placeThreadHeader(Gtk::Box& slot, const ThreadHeaderFrame& header);

// The header's title line: one line, ellipsized, plain text.
Gtk::Widget* threadTitleLabel(const std::string& text);

} // namespace quarn
