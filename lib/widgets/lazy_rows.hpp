#pragma once
// A long list (or grid of equal columns) inside a scrolled window whose
// items exist as widgets only while they stand in or near the view. Every
// item has a height (measured once its widget existed, estimated before), so
// the scroll range covers the whole list while a screenful is built. Items
// are kept by key: a kept key keeps its widget, and the owner updates it in
// place; a widget that leaves the view is freed (unless it holds the focus).
// An item that goes while it holds the focus hands it to the item that
// takes its place in the list's order (the next, else the one before),
// built for it when it lies out of view.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class LazyRows : public Gtk::Container {
public:
  // `make`: a new widget for the item at an index (its key is keys()[index]);
  // `update`: brings a built widget up to date with the item at an index.
  LazyRows(Gtk::ScrolledWindow& scroll, std::function<Gtk::Widget*(std::size_t)> make,
           std::function<void(Gtk::Widget&, std::size_t)> update);
  ~LazyRows() override;

  // The items, in order. Built widgets of kept keys stay (and take their
  // items again); the others go.
  void setKeys(std::vector<std::string> keys);
  // The same, when the first `keep` items stay as they are: only the items
  // from there on are given (keys are unique in a list), so a long list
  // growing at its end costs what the new end costs.
  void setKeysFrom(std::size_t keep, std::vector<std::string> tail);
  const std::vector<std::string>& keys() const { return keys_; }
  // Every built widget takes its item again (what the items show changed).
  void updateBuilt();
  // The built widgets of these keys take their items again; the others are
  // left as they are (their items did not change).
  void updateBuilt(const std::vector<std::string>& keys);
  // Items per line and the space between them; one column by default.
  void setColumns(int columns, int columnSpacing = 0, int rowSpacing = 0);
  // The height of an item not built yet, until one was measured.
  void setEstimate(int height);
  // Any built widget can show any item (`update` hands it the other one):
  // a widget whose item left the view or the list then shows an item that
  // came in, instead of being freed while another is made and realized.
  void setReusable(bool reusable) { reusable_ = reusable; }

  // Scrolls the item of `key` into view (by the heights known now, then by
  // its widget once that is built and laid out). Nothing for a key not listed.
  // `shown` runs once that is done (or found impossible).
  void reveal(const std::string& key, std::function<void()> shown = {});

  // True while an item that went with the focus has its heir still to be
  // built: the list hands the focus on itself (the window's keeper waits).
  bool handingFocusOn() const { return heir_.has_value(); }

  Gtk::Widget* built(const std::string& key) const;
  std::size_t builtCount() const { return order_.size(); }
  // The built widgets, first item first.
  const std::vector<Gtk::Widget*>& builtInOrder() const { return order_; }

protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  struct Built {
    Gtk::Widget* widget = nullptr;
    std::size_t index = 0;
  };
  // Takes the item again and measures it at that width; true when its
  // height changed.
  bool updateOne(Gtk::Widget& widget, std::size_t index, int width);
  std::size_t lines() const;
  int lineHeight(std::size_t line) const;
  int totalHeight() const;
  int columnWidth(int width) const;
  // Builds the items near the view, frees the others, measures the new ones.
  void fill();
  void reorder();
  // A widget whose item went: kept unmapped for the next item built when
  // widgets are reusable, freed otherwise.
  void release(Gtk::Widget* widget);
  // What no item took by the end of a fill is freed.
  void freeSpares();
  // The item of `key` goes while it holds the focus; `keep` and `tail` are
  // the items from now on, as setKeysFrom takes them.
  void focusGone(const std::string& key, Gtk::Widget& widget, std::size_t keep, const std::vector<std::string>& tail);
  void handFocusToHeir(bool scrolled);
  void dropHeir();

  struct Heir {
    FocusSpot spot;
    std::string key;
    bool scrolling = false; // out of view: being scrolled to
  };
  std::optional<Heir> heir_;

  Gtk::ScrolledWindow& scroll_;
  std::function<Gtk::Widget*(std::size_t)> make_;
  std::function<void(Gtk::Widget&, std::size_t)> update_;
  std::vector<std::string> keys_;
  // Per item: the measured height, or -1 while it has none.
  std::vector<int> heights_;
  // Measured heights by key, so that a reordered list keeps them.
  std::unordered_map<std::string, int> measured_;
  std::unordered_map<std::string, Built> built_;
  std::vector<Gtk::Widget*> order_;
  std::vector<std::size_t> orderIndex_; // the items order_ shows
  int estimate_ = 72;
  bool estimateSet_ = false;
  int columns_ = 1;
  int columnSpacing_ = 0;
  int rowSpacing_ = 0;
  int width_ = 0;
  bool filling_ = false;
  bool reusable_ = false;
  // Released widgets not shown, until the fill that follows takes or frees
  // them; children still, so their windows and styles stay.
  std::vector<Gtk::Widget*> spares_;
  IdleOnce fillSoon_;
  // The scrolled window may outlive the list.
  sigc::connection scrolled_;
};

} // namespace quarn
