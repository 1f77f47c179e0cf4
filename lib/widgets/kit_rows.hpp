#pragma once
// The kit's controls for structure: bordered cards and cards of rows, the
// list row and the switch row, the switch, and the segmented control.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// The child inside `padding` on surface, 1 px border, radius 12.
class QuarnCard : public KitFrame {
public:
  QuarnCard(Gtk::Widget* child, Insets padding = Insets::all(14));
};

// A card over one column of parts `spacing` apart, headed by `title` (sans
// 14, semibold) when one is given: the settings cards of a form.
class QuarnColumnCard : public QuarnCard {
public:
  explicit QuarnColumnCard(const std::string& title = {}, int spacing = 10);
  Gtk::Box& column() { return *column_; }
  // Appends a part at its natural height and gives it back, so a part can
  // be kept where it is added.
  template <typename W>
  W* add(W* part) {
    column_->pack_start(*part, Gtk::PACK_SHRINK);
    return part;
  }

private:
  Gtk::Box* column_;
};

// Rows stacked on one card, a divider ("quarn_row_divider") between
// neighbours; with `padded` each row gains 14 on every side. The card clips
// its rows to its rounded shape.
class QuarnRowCard : public KitFrame {
public:
  QuarnRowCard(std::vector<Gtk::Widget*> children, bool padded = false);
};

// An icon tile: the icon on its colour at 0.16 (dark) or 0.10 (light).
class IconTile : public KitFrame {
public:
  IconTile(const std::string& icon, double iconSize, Paint color, double edge = 40, double radius = 10);
  void setPaint(Paint color);

private:
  Paint paint_;
  KitIcon* icon_;
};

struct QuarnRowParams {
  std::string icon{};
  std::optional<Paint> iconColor{}; // inkMuted when absent
  std::string title{};
  std::optional<std::string> subtitle{};
  Gtk::Widget* trailing = nullptr; // a new widget, owned
  std::function<void()> onTap{};
  bool showChevron = false; // only shown when onTap is given too
  bool singleLine = false;  // title and subtitle ellipsized, never wrapped (long lists)
};

// Part: "quarn_row_chevron".
class QuarnRow : public KitFrame {
public:
  explicit QuarnRow(QuarnRowParams params);
  // In place, for rows kept while their item changes (the subtitle only on
  // a row made with one).
  void setTitle(const std::string& title);
  void setSubtitle(const std::string& subtitle);

private:
  KitLabel* title_ = nullptr;
  KitLabel* subtitle_ = nullptr;
};

// Owner-driven: a tap calls onChanged with the opposite of the value and
// never changes the value itself; the owner sets the new value. Without
// onChanged it ignores taps and looks the same. Assistive technology meets
// a toggle button checked while the value is set; one standing alone needs
// a name (setAccessibleName) from the caption beside it.
class QuarnSwitch : public Gtk::EventBox, public AccessibleControl {
public:
  explicit QuarnSwitch(bool value, std::function<void(bool)> onChanged = nullptr);
  ~QuarnSwitch() override;
  void setValue(bool value);
  void setOnChanged(std::function<void(bool)> onChanged);
  bool value() const { return value_; }
  // Where the knob is drawn now: 0 off, 1 on (150 ms between them).
  double knobPosition() const { return position_; }
  // Part of a row that is itself the switch: neither focused nor met by
  // assistive technology on its own.
  void foldIntoRow();

  bool accessiblePressable() const override { return static_cast<bool>(onChanged_); }
  void accessiblePress() override { toggle(); }

protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_unmap() override;

private:
  void toggle();
  void animateTo(double target);

  bool value_;
  std::function<void(bool)> onChanged_;
  bool inRow_ = false;
  bool pressed_ = false;
  PressPoint pressPoint_;
  double position_;
  double from_ = 0, to_ = 0;
  gint64 startUs_ = 0;
  guint tick_ = 0;
  KitCanvas* canvas_;
};

struct QuarnSwitchRowParams {
  std::string icon{}; // empty: no tile
  std::string title{};
  std::optional<std::string> subtitle{};
  bool value = false;
  std::function<void(bool)> onChanged{}; // empty: disabled
};

// Enabled: a press anywhere on the row calls onChanged with the opposite of
// the value. Disabled: the title is faint and nothing is pressable. Part:
// "quarn_switch_row_switch".
class QuarnSwitchRow : public KitFrame {
public:
  explicit QuarnSwitchRow(QuarnSwitchRowParams params);
  void setValue(bool value);
  void setOnChanged(std::function<void(bool)> onChanged);
  // For a row made with a subtitle (an empty one included).
  void setSubtitle(const std::string& subtitle);
  bool enabled() const { return static_cast<bool>(params_.onChanged); }
  QuarnSwitch& toggle() { return *switch_; }

private:
  void update();
  QuarnSwitchRowParams params_;
  KitLabel* title_ = nullptr;
  KitLabel* subtitle_ = nullptr;
  QuarnSwitch* switch_ = nullptr;
};

// ---------------------------------------------------------------- segmented control

struct SegmentSpec {
  std::string label;
  std::string icon; // empty: none
};

// The segmented control's drawing and input over segment indices; the typed
// QuarnSegmented maps them to values. When the control fills its width
// (horizontal alignment FILL, the default) the segments share it by flex
// factor and labels scale down to fit; otherwise each segment is as wide as
// its content. Segments are named "quarn_segment_<index>".
class SegmentedControl : public KitFrame {
public:
  SegmentedControl(std::vector<SegmentSpec> segments, int selectedIndex, std::function<void(int)> onPressed);
  void setSelectedIndex(int index);
  int selectedIndex() const { return selected_; }
  // Segments of equal width, whatever their labels, when the control fills
  // its width (choices read as peers).
  void setEqualWidths();
  KitFrame* segment(int index) const;
  int segmentCount() const { return static_cast<int>(segments_.size()); }

protected:
  void setOnPressed(std::function<void(int)> onPressed) { onPressed_ = std::move(onPressed); }

private:
  struct Segment {
    KitFrame* frame;
    KitIcon* icon;
    FittedLabel* label;
  };
  void restyle();
  FlexRow* row_ = nullptr;
  std::vector<Segment> segments_;
  int selected_;
  std::function<void(int)> onPressed_;
};

template <typename T>
struct QuarnSegmentedOption {
  T value;
  std::string label;
  std::string icon{};
};

template <typename T>
class QuarnSegmented : public SegmentedControl {
public:
  // Pressing a segment calls onChanged with its value, also when it is the
  // selected one; the control keeps no selection of its own.
  QuarnSegmented(std::vector<QuarnSegmentedOption<T>> options, T selected, std::function<void(T)> onChanged)
      : SegmentedControl(specs(options), indexOf(options, selected), nullptr), options_(std::move(options)),
        onChanged_(std::move(onChanged)) {
    setPressHandler();
  }

  void setSelected(const T& selected) { setSelectedIndex(indexOf(options_, selected)); }

private:
  static std::vector<SegmentSpec> specs(const std::vector<QuarnSegmentedOption<T>>& options) {
    std::vector<SegmentSpec> out;
    for (const auto& o : options) out.push_back(SegmentSpec{o.label, o.icon});
    return out;
  }
  static int indexOf(const std::vector<QuarnSegmentedOption<T>>& options, const T& value) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i].value == value) return static_cast<int>(i);
    }
    return -1;
  }
  void setPressHandler();

  std::vector<QuarnSegmentedOption<T>> options_;
  std::function<void(T)> onChanged_;
};

template <typename T>
void QuarnSegmented<T>::setPressHandler() {
  setOnPressed([this](int index) {
    if (index < 0 || index >= static_cast<int>(options_.size()) || !onChanged_) return;
    const std::function<void(T)> fn = onChanged_;
    const T value = options_[static_cast<std::size_t>(index)].value;
    fn(value);
  });
}

} // namespace quarn
