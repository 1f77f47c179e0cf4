#pragma once
// What the benchmarks of people lists share: made-up names that sort and
// search like real ones, and the search field found by its key.
#include <string>

#include <gtkmm/container.h>
#include <gtkmm/entry.h>

#include "lib/widgets/widget_key.hpp"

namespace quarn::bench {

inline std::string personName(int i) {
  static const char* kFirst[] = {"Ana", "Ben", "Chen", "Dara", "Eli", "Frank", "Grace", "Rania"};
  static const char* kLast[] = {"Ribeiro", "Okafor", "Wei", "Nolan", "Haddad", "Brandt", "Campos", "Lund"};
  return std::string(kFirst[i % 8]) + " " + kLast[(i / 8) % 8] + " " + std::to_string(i);
}

inline Gtk::Entry* findEntry(Gtk::Widget& root, const std::string& key) {
  if (quarn::widgetKey(root) == key) return dynamic_cast<Gtk::Entry*>(&root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Entry* e = findEntry(*child, key)) return e;
    }
  }
  return nullptr;
}

} // namespace quarn::bench
