#pragma once
// The message list both thread views draw: bottom-anchored, one row per
// message id, and only the rows near the viewport exist. Every entry has a
// height (measured once its row existed, estimated before), so the scroll
// range covers the whole history while a few dozen rows are built.
//
// The view keeps its distance from the bottom: entries added or measured
// above the viewport (an older page) leave the visible rows still. Newer
// messages come into view after the person's own send and when the view is
// at or near the bottom (followsNewest); any other view stays still.
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtkmm.h>

#include "lib/models/message.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

struct NewestArrivals;

class ThreadListView : public Gtk::ScrolledWindow {
public:
  // `savedKey`: the distance from the bottom is remembered under it while
  // the program runs (empty: not remembered).
  explicit ThreadListView(std::string savedKey);
  ~ThreadListView() override;

  // Above the rows (the older-page spinner).
  Gtk::Box& topSlot() { return *topSlot_; }
  // Over the list, centred (the empty text).
  void setOverlay(Gtk::Widget& widget);
  // A row's width limit: 80 % of the list's width.
  int widthLimit() const { return limit_; }
  // The size of the place the list is about to fill (0 if unknown): rows
  // built before its first allocation are laid out for its width, not for a
  // guess they would all be laid out again after, and fill its height.
  void expectSize(int width, int height);

protected:
  // The list's messages, oldest first. The rows near the view are built or
  // asked to update (a kept id keeps its row); the others go.
  void setEntries(std::vector<MessagePtr> entries);
  // Entries replaced by newer copies of the same messages in the same
  // places. The rows in view that show what a replacement changes are asked
  // to update, or all rows in view (`allInView`: something else they show
  // changed). Nothing else is compared or moved, so a status change costs
  // the same in a history of any length.
  void replaceEntries(const std::vector<std::pair<std::size_t, MessagePtr>>& replacements, bool allInView);
  // Entries added after the last, with replacements as above: nothing
  // before them moves, so the heights known and the view's place are kept
  // without a pass over the whole list.
  void appendEntries(const std::vector<std::pair<std::size_t, MessagePtr>>& replacements,
                     std::vector<MessagePtr> added);
  const std::vector<MessagePtr>& entries() const { return entries_; }

  // A new row for entries()[index]; updateRow follows. Rows are reused:
  // one that left the view is parked (hidden; it should let go of its
  // content) and later updated for another entry.
  virtual Gtk::Widget* makeRow(std::size_t index) = 0;
  virtual void parkRow(Gtk::Widget&) {}
  virtual void updateRow(Gtk::Widget& row, std::size_t index) = 0;
  // The last entry whose row shows something of entries()[index] (say,
  // whether it starts a block); the rows from index to it are updated when
  // the entry is replaced.
  virtual std::size_t lastAffectedBy(std::size_t index) const { return index; }
  // The oldest entry's row was built (or the list is empty).
  virtual void oldestBuilt() {}

  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  int heightOf(std::size_t index) const { return std::abs(heights_[index]); }
  void refreshEstimate();
  // Builds the rows near the view, drops the others, measures and sets the
  // spacers.
  void fill();
  int rowWidth() const;
  static int widthLimitFor(int width);
  void onScrolled();
  void place();
  // The message at the view's bottom edge and how far above its bottom
  // that edge is; the view comes back to it after the entries change.
  std::optional<std::pair<std::string, double>> anchor() const;
  // Puts the view's bottom edge back at the message anchor() gave.
  void holdAt(const std::pair<std::string, double>& held);
  // Before the entries change: the view goes to the bottom for these
  // arrivals (nothing to hold), or holds at anchor().
  std::optional<std::pair<std::string, double>> placeFor(const NewestArrivals& arrivals);
  // The view's height, or what it is expected to be before its first
  // allocation.
  double viewHeight() const;

  std::string savedKey_;
  Gtk::Box* topSlot_ = nullptr;
  Gtk::Overlay* stack_ = nullptr;
  Gtk::Box* topSpacer_ = nullptr;
  Gtk::Box* rows_ = nullptr;
  Gtk::Box* bottomSpacer_ = nullptr;

  std::vector<MessagePtr> entries_;
  // Measured heights, or (negative) the estimate an entry got when it came:
  // an estimate never changes afterwards, so it cannot move the view.
  std::vector<int> heights_;
  int estimate_ = 64;
  std::unordered_map<std::string, Gtk::Widget*> built_;
  std::size_t first_ = 0, last_ = 0; // the entries they show: [first_, last_)
  std::vector<Gtk::Widget*> pool_;  // parked rows
  double fromBottom_ = 0;           // the view's distance from the content's bottom
  int limit_ = 400;
  int expectedWidth_ = 0, expectedHeight_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool adjusting_ = false;
  bool allocating_ = false;
  bool filling_ = false;
  bool fillWhenAnchored_ = false;
  IdleOnce fillSoon_;
};

} // namespace quarn
