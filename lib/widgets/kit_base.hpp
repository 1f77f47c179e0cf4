#pragma once
// The building blocks of the design kit's GTK controls. Every kit control
// reads its colours from the token set when it draws (or re-applies them when
// the theme changes), so a theme switch or its transition repaints it
// without the owner building it again.
//
// - KitFrame: a rounded surface (fill, border, radius) around one content
//   widget, with padding; optionally pressable, with hover and press layers
//   clipped to the corners, keyboard activation (Enter, Space), a focus ring
//   and an accessible object of its own (kit_access.hpp: a button named by
//   what it shows unless told otherwise). Pressable frames nest: a pressable
//   control inside a pressable frame takes its own presses.
// - KitLabel, KitIcon: a label or an icon whose colour is a token slot or a
//   fixed colour.
// - KitCanvas: a windowless widget of a fixed size painted with cairo.
// - KitSpinner: the circular busy indicator.
// - FittedLabel: one line of text that scales down (never up) to fit.
// - WrapBox: children in rows that wrap, with spacing and alignment.
// - FlexRow: children side by side, widths in proportion to flex factors
//   when it is given more or less room than they ask for.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/theme/icons.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// Runs fn after every change of the running theme's token set (nothing when
// no theme is installed).
[[nodiscard]] Subscription onThemeChanged(std::function<void()> fn);

// Cairo helpers.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color);
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static constexpr Insets all(double v) { return {v, v, v, v}; }
  static constexpr Insets symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
};

// A box for laying widgets out, which draws nothing of its own: only its
// children that meet the area being painted. A toolkit box asks the style
// machinery for its background, border and outline on every repaint (a few
// dozen style lookups, even with none of them set) and sets up and tests a
// clip for every child; a repaint of one small part of a screen paid that at
// every level down to it. Give it no style class that draws.
class PlainBox : public Gtk::Box {
public:
  explicit PlainBox(Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL, int spacing = 0);

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

struct FrameLook {
  Color fill = kTransparent;
  Color border = kTransparent;
  double borderWidth = 0;
  double radius = 0;
  bool bottomLineOnly = false; // the border as one line along the bottom edge
};

class KitFrame : public Gtk::EventBox, public AccessibleControl {
public:
  using LookFn = std::function<FrameLook(const QuarnTokens&)>;

  KitFrame();
  explicit KitFrame(LookFn look, Insets padding = {});
  ~KitFrame() override;

  void setLook(LookFn look);
  void setPadding(Insets padding);
  // The widget inside the padding (a new widget; the frame owns it). The
  // one before is destroyed.
  void setContent(Gtk::Widget* content);
  Gtk::Widget* content() const { return content_; }

  // Pressable while a callback is set: hover and press layers, focus,
  // Enter/Space, a click action for assistive technology. nullptr makes it
  // plain again (its children stay interactive).
  void setOnTap(std::function<void()> onTap);
  bool tappable() const { return static_cast<bool>(onTap_); }
  // The colour of the hover (8 %) and press (12 %) layers; ink by default.
  void setFeedbackColor(Paint color);
  // Children are clipped to the rounded shape (cards whose rows are pressable).
  void setClipContent(bool clip);

  bool pressedNow() const { return pressed_; }

  bool accessiblePressable() const override { return tappable(); }
  void accessiblePress() override { activateTap(); }

protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_unmap() override;

  // Called for a tap (press and release inside, or Enter/Space).
  virtual void activateTap();

private:
  void clearPress();

  LookFn look_;
  PlainBox pad_;
  Gtk::Widget* content_ = nullptr;
  std::function<void()> onTap_;
  Paint feedback_ = &QuarnTokens::ink;
  bool clip_ = false;
  bool pressed_ = false;
  PressPoint pressPoint_;
  bool hovered_ = false;
  Subscription theme_;
};

class KitLabel : public Gtk::Label {
public:
  // `style` without a colour; the colour is `color` (else the CSS default).
  KitLabel(const std::string& text, TextStyle style, std::optional<Paint> color = std::nullopt);
  void setStyle(TextStyle style);
  void setColor(std::optional<Paint> color);
  // Wraps between any two characters (a hash, an address, a path) without
  // the hyphen Pango would otherwise draw at such a break: what is read, or
  // typed again, is the text itself.
  void wrapAnywhere();

private:
  void restyle();
  TextStyle style_;
  std::optional<Paint> color_;
  bool anywhere_ = false;
  Subscription theme_;
};

// Wraps at word boundaries, breaking a word only when it is longer than the
// line. The label is never narrower than a few characters: measuring the
// narrowest possible wrap lays a long text out one character a line, and a
// screen of such labels then spends most of its first frame on that.
void wrapLines(Gtk::Label& label);
// A label of running text: aligned to the start and wrapped as above.
KitLabel* wrappedLabel(const std::string& text, TextStyle style, Paint color);

// Sets the text unless the label shows it already: a text set again, even
// unchanged, lays the label and its parents out again, and views that
// refresh on every store notification would do that each time. Compares
// bytes (Glib::ustring's != collates: slow, and two different texts may
// collate equal).
void setTextIfChanged(Gtk::Label& label, const std::string& text);

// One line ended with "…" when it does not fit, asking for at most
// kOneLineChars characters of width. An ellipsized label otherwise asks for
// the width of its whole text: a long name (or preview) stretches its row,
// its list and the window with it, even though it would be cut.
inline constexpr int kOneLineChars = 40;
void ellipsizeLine(Gtk::Label& label);

class KitIcon : public QuarnIcon {
public:
  KitIcon(std::string_view name, double size, Paint color);
  void setPaint(Paint color);

private:
  void restyle();
  Paint paint_;
  Subscription theme_;
};

class KitCanvas : public Gtk::Widget {
public:
  using Painter = std::function<void(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h)>;
  KitCanvas(double width, double height, Painter painter);
  void setPainter(Painter painter);
  void setCanvasSize(double width, double height);

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

private:
  double width_, height_;
  Painter painter_;
  Subscription theme_;
};

// An indeterminate circular spinner: a rotating arc of `stroke` width.
class KitSpinner : public KitCanvas {
public:
  KitSpinner(double diameter, double stroke, Paint color);
  void setPaint(Paint color);

protected:
  void on_map() override;
  void on_unmap() override;

private:
  Paint paint_;
  double stroke_;
  guint tick_ = 0;
  gint64 startUs_ = 0;
};

// One line of text drawn centred, scaled down to the width it is given.
class FittedLabel : public Gtk::Widget, public DrawnText {
public:
  FittedLabel(std::string text, TextStyle style, Paint color);
  void setColor(Paint color);
  const std::string& text() const { return text_; }
  std::string drawnText() const override { return text_; }
  // The scale it was drawn at last (1 when it fits).
  double lastScale() const { return lastScale_; }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

private:
  Glib::RefPtr<Pango::Layout> layout() const;
  std::string text_;
  TextStyle style_;
  Paint color_;
  double lastScale_ = 1;
  Subscription theme_;
};

// A container of several children with its own layout.
class KitContainer : public Gtk::Container {
public:
  KitContainer();
  ~KitContainer() override;
  void append(Gtk::Widget* child); // a new widget, owned
  const std::vector<Gtk::Widget*>& children() const { return children_; }

protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;
  std::vector<Gtk::Widget*> visibleChildren() const;
  virtual void onChildRemoved(std::size_t /*index*/) {}

  std::vector<Gtk::Widget*> children_;
};

enum class WrapAlign { start, end, center, spaceBetween };
enum class CrossAlign { start, center, end };

class WrapBox : public KitContainer {
public:
  WrapBox(double spacing, double runSpacing, WrapAlign align = WrapAlign::start, CrossAlign cross = CrossAlign::start);

  // The rows the children fall into at a width (indices into the visible
  // children), for tests and for the layout itself.
  std::vector<std::vector<int>> runsFor(int width) const;

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  struct Placed {
    Gtk::Widget* child;
    int x, y, w, h;
  };
  std::vector<Placed> layoutFor(int width, int& height) const;
  double spacing_, runSpacing_;
  WrapAlign align_;
  CrossAlign cross_;
};

class FlexRow : public KitContainer {
public:
  explicit FlexRow(double spacing = 0);
  void append(Gtk::Widget* child, int flex);
  // Every child the same flex factor: equal widths when the row fills.
  void setEqualFlex();
  // True: widths follow the flex factors (the row fills what it is given);
  // false: each child takes its natural width.
  void setFlexMode(std::function<bool()> flexMode);

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

  void onChildRemoved(std::size_t index) override;

private:
  int flexOf(std::size_t i) const { return i < flex_.size() ? flex_[i] : 1; }
  std::vector<int> flex_;
  double spacing_;
  std::function<bool()> flexMode_;
};

// A section that opens and closes. While closed, what it holds is hidden,
// not only left unmapped: the toolkit would still stop Tab on controls
// nobody can see, and read them out as present. Every collapsible section
// of the application is one of these.
class QuarnExpander : public Gtk::Expander {
public:
  explicit QuarnExpander(const Glib::ustring& label = {});

protected:
  void on_add(Gtk::Widget* child) override;

private:
  void followExpanded();
  bool childShown_ = false;
};

// Text helpers for the kit.
TextStyle sansStyle(double size, std::optional<int> weight = std::nullopt, std::optional<double> height = std::nullopt,
                    std::optional<double> letterSpacing = std::nullopt);
TextStyle monoStyle(double size, std::optional<int> weight = std::nullopt,
                    std::optional<double> letterSpacing = std::nullopt);

} // namespace quarn
