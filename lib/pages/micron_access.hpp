#pragma once
// What assistive technology meets in a Micron page. The page is drawn, not
// built from widgets, and laid out a slice at a time; so its accessible
// objects are made from the parsed document when a reader asks for them,
// one per shown block (a heading with its level, a paragraph, a table of
// cells, a divider), and inside each the things a person acts on: links,
// boxes, radio choices and the page's real text fields, named by the words
// a person sees beside them. The page object manages its descendants: a
// reader asks for what it reads instead of walking a long page whole.
#include <atk/atk.h>

#include <map>
#include <optional>

#include <gtkmm.h>

#include "lib/pages/micron_paint.hpp"

namespace quarn {

class MicronView;

// One thing on a page a press acts on: a link, a box, a radio choice, a
// partial's label or a folding heading.
struct MicronItem {
  int block = -1;
  MicronHotKind kind = MicronHotKind::link;
  const MicronInline* run = nullptr; // links, boxes and radios; none for partials and folds
  friend bool operator==(const MicronItem&, const MicronItem&) = default;
};

class MicronAccess {
public:
  explicit MicronAccess(MicronView& view) : view_(view) {}
  ~MicronAccess();
  MicronAccess(const MicronAccess&) = delete;
  MicronAccess& operator=(const MicronAccess&) = delete;

  // The page's object, for the surface's get_accessible_vfunc.
  AtkObject* page(GtkWidget* surface);
  // The shown blocks changed (a fold), or the page did: the objects made
  // for blocks no longer shown (for every block of another page) are let go.
  void blocksChanged(bool newPage);
  // The focus ring is on `item` (or on nothing); `keyboard`: the page holds
  // the keyboard focus.
  void focusChanged(std::optional<MicronItem> item, bool keyboard);
  // Boxes, radio choices or folds may have changed state.
  void statesChanged();

  // For the objects' callbacks.
  MicronView& view() { return view_; }
  AtkObject* pageObject() const { return page_; }
  AtkObject* blockObject(int block, int indexInPage);
  bool isFocused(const MicronItem& item) const { return keyboard_ && focused_ == item; }

private:
  AtkObject* itemObject(const MicronItem& item);

  MicronView& view_;
  AtkObject* page_ = nullptr; // the surface's; weak
  std::map<int, AtkObject*> blocks_; // by block index, held
  std::optional<MicronItem> focused_;
  bool keyboard_ = false;
  AtkObject* focusedObject_ = nullptr; // among those held
};

} // namespace quarn
