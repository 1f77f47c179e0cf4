#pragma once
// One Micron page on screen, in the NomadNet character grid or in the app's
// own style. Each layout is one drawn surface (a Gtk::Layout in this
// scrolled window) painting only the blocks in view with Pango attribute
// lists; text fields are real entries placed in boxes the text reserves.
// Blocks are laid out from the top: those that fill the view at once, the
// rest a slice per idle turn, the surface growing as they come; whatever
// needs a block further down (a jump, the keyboard, the end) waits for it.
// Links, boxes, radios, folding headings and partials are hit-tested: the
// pointer shows a hand and a link's target as a tooltip; Tab and Shift+Tab
// move a drawn focus ring through them and the page's text fields in
// reading order, Enter and Space activate. Assistive technology reads the
// page through MicronAccess.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "lib/pages/logic/micron_view_state.hpp"
#include "lib/pages/micron_access.hpp"
#include "lib/pages/micron_paint.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class MicronView : public Gtk::ScrolledWindow {
public:
  using LinkHandler = std::function<void(const std::string& target, const std::optional<MicronFormData>& fields)>;

  struct Options {
    std::string micron;
    // Links, partials, boxes and fields react only when true; folding works either way.
    bool interactive = true;
    // true: the character grid; false: the app style; none: the page decides.
    std::optional<bool> nomadnet;
    LinkHandler onLink;
    // How long one idle turn of laying out a long page may run, so that
    // drawing and input go on between turns.
    std::int64_t layoutSliceUs = 4000;
  };

  explicit MicronView(Options options);
  ~MicronView() override;

  // A new description. The same source keeps typed text, checks and folds;
  // another source starts afresh.
  void update(Options options);

  const MicronViewState& state() const { return state_; }
  bool gridLayout() const { return state_.nomadnet(options_.nomadnet); }
  Gtk::Layout& surface();

  // Brings a block into view with a short animation (jumps use it).
  void scrollTo(int block);
  // Where a visible block is drawn, in the surface's coordinates (nothing
  // while it is not laid out yet).
  std::optional<Gdk::Rectangle> blockRect(int block) const;
  // True while blocks further down still wait to be laid out.
  bool layoutPending() const { return placed_.size() < visible_.size(); }
  // The clickable items of a visible block, in the surface's coordinates, in order.
  std::vector<Gdk::Rectangle> hotRects(int block) const;
  // The control of a text field, while its block is shown.
  Gtk::Widget* fieldControl(const std::string& fieldId) const;

  // What assistive technology asks of the page.
  const std::vector<int>& shownBlocks() const { return visible_; }
  bool interactive() const { return options_.interactive; }
  // Where an item or a table cell is drawn, in the surface's coordinates
  // (nothing while its block is not laid out yet).
  std::optional<Gdk::Rectangle> itemRect(const MicronItem& item);
  std::optional<Gdk::Rectangle> cellRect(int block, int row, int column) const;
  // The editable of a text field of a block, laying the block out first.
  Gtk::Widget* fieldEditable(int block, const MicronField& field);
  // A press on an item, as by the pointer; the focus ring moves to an item.
  void activateItem(const MicronItem& item);
  void focusItem(const MicronItem& item);
  // Where the focus ring is.
  std::optional<MicronItem> focusedItem() const;

private:
  class Surface;
  struct Placed {
    int block;
    double y;
  };
  struct HotRef {
    int placed; // index in placed_
    int piece;
    int hot;
    int block;
  };
  // A place Tab stops at: an item of the ring or a text field.
  struct Stop {
    std::optional<HotRef> hot;
    const MicronField* field = nullptr;
  };

  MicronPaintContext paintContext();
  double cell(const std::string& sample, double px, int weight);
  void relayout();
  // Lays out the next blocks in order until `enough` or the last one.
  void extendLayout(const std::function<bool()>& enough);
  // Lays out through a block (one of the visible ones); false when hidden.
  bool layOutThrough(int block);
  void finishLayout() { extendLayout([] { return false; }); }
  void layoutSlice();
  void invalidate(std::optional<int> block = std::nullopt);
  void placeFields(std::size_t from, const MicronPaintContext& ctx);
  Gtk::Widget* makeField(const MicronFieldSlot& slot, const MicronPaintContext& ctx, const std::string& label);
  double appFieldHeight();
  Color background() const;
  double originX() const;
  double margin() const;

  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double top, double bottom);
  std::optional<HotRef> hotAt(double x, double y, bool* foldRow = nullptr) const;
  Gdk::Rectangle hotRect(const HotRef& ref) const;
  std::vector<HotRef> allHot() const;
  void activate(const HotRef& ref);
  void toggleFoldOf(int block);
  bool onPress(GdkEventButton* e);
  bool onMotion(GdkEventMotion* e);
  bool onKey(GdkEventKey* e);
  // The keyboard focus comes into the page from outside (false: it leaves).
  bool focusInto(Gtk::DirectionType direction);
  void pageFocusChanged();
  std::vector<Stop> stops() const;
  bool lastPlacedHasStop() const;
  int currentStop(const std::vector<Stop>& stops);
  void focusStop(const Stop& stop);
  Gtk::Widget* focusedField();
  void setFocus(std::optional<HotRef> ref);
  void showInView(const Gdk::Rectangle& r);
  MicronItem itemOf(const HotRef& ref) const;
  std::optional<HotRef> refOf(const MicronItem& item, bool layOut);
  bool onTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tip);
  void animateTo(double target);

  Options options_;
  MicronViewState state_;
  Surface* surface_ = nullptr;
  std::unordered_map<int, MicronPainted> painted_;
  // The blocks to show, and the first of them laid out so far.
  std::vector<int> visible_;
  std::vector<Placed> placed_;
  std::optional<MicronPaintContext> layoutContext_;
  double layoutY_ = 0, layoutWidest_ = 0;
  // Fields shown before this layout and not placed by it yet.
  std::set<std::string> staleFields_;
  IdleOnce layoutSoon_;
  std::map<std::string, double> cellWidths_;
  std::map<std::string, Gtk::Widget*> fields_;
  bool fieldsGrid_ = true;
  double appFieldHeight_ = 0;
  double laidOutWidth_ = -1;
  std::optional<HotRef> focus_;
  Subscription themeSub_;
  guint tick_ = 0;
  double animFrom_ = 0, animTo_ = 0;
  gint64 animStart_ = 0;
  int scrollGeneration_ = 0;
  // Last: its objects are let go before what they read.
  MicronAccess access_{*this};
};

} // namespace quarn
