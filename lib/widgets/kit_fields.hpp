#pragma once
// The kit's input fields: a text field (one line or several, with caption,
// hint and refusal line) and a typed drop-down with a "nothing chosen" state.
// Both are owner-driven: setting a value from code never emits changed(), so
// a screen can bring a field in line with its state without hearing itself.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

struct QuarnTextFieldOptions {
  std::string label{};       // caption above the field; none when empty
  std::string placeholder{}; // shown inside while the field is empty (one line or several)
  std::string hint{};        // muted line below; none when empty
  bool mono = false;
  bool masked = false;       // "•" for every character (one-line fields)
  int maxLength = 0;         // characters typing stops at (given text is never cut); 0 = no limit
  bool counter = false;      // "used/maxLength" at the end of the line below (with a maxLength)
  Gtk::InputPurpose purpose = Gtk::INPUT_PURPOSE_FREE_FORM;
  bool multiline = false;    // wraps; grows up to maxLines, then scrolls
  int maxLines = 6;
  int minLines = 1;          // never shorter than this many lines, empty or not
  bool submitOnEnter = true; // Enter emits activated(); in a multi-line field Shift+Enter breaks the line
  std::string key{};         // key of the inner editable
  std::string icon{};        // a muted glyph at the start inside a one-line field ("search")
  bool dense = false;        // tighter padding for forms of many short values
};

class QuarnTextField : public Gtk::Box {
public:
  explicit QuarnTextField(QuarnTextFieldOptions options = {});

  std::string text() const;
  void setText(const std::string& text); // does not emit changed()
  // A refusal shown below in the danger colour (and in the border); empty clears it.
  void setError(const std::string& error);
  const std::string& error() const { return error_; }
  void setHint(const std::string& hint);
  void setPlaceholder(const std::string& placeholder);
  void setEditable(bool editable);
  void grabFocusField();
  // Named by a caption that stands apart from the field (a form's own
  // caption row), as written rather than in the capitals it is drawn in.
  void setCaptionName(const std::string& caption);
  void selectAll();
  bool fieldHasFocus() const;

  sigc::signal<void()>& changed() { return changed_; }
  sigc::signal<void()>& activated() { return activated_; }
  Gtk::Widget& editable();
  Gtk::Entry* entry() { return entry_; }          // one-line fields
  Gtk::TextView* textView() { return textView_; } // multi-line fields

private:
  void describe();
  void countCharacters();
  bool onTextViewKey(GdkEventKey* event);
  void fitTextViewHeight();
  bool drawPlaceholder(const Cairo::RefPtr<Cairo::Context>& cr);
  // -1 when the text may go in whole, else how many of its characters fit.
  int roomFor(long have, const Glib::ustring& text) const;
  void limitEntryInsert(const Glib::ustring& text, int* position);
  void limitBufferInsert(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int bytes);

  QuarnTextFieldOptions options_;
  Gtk::Entry* entry_ = nullptr;
  Gtk::TextView* textView_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  KitLabel* hint_ = nullptr;
  KitLabel* errorLabel_ = nullptr;
  KitLabel* counter_ = nullptr;
  std::string error_;
  std::string captionName_;
  bool quiet_ = false;
  bool limiting_ = false;
  sigc::signal<void()> changed_;
  sigc::signal<void()> activated_;
};

// The untyped half of QuarnDropdown: rows by index, -1 for "nothing chosen".
class DropdownBase : public Gtk::Box {
public:
  struct Row {
    std::string label;
    bool enabled = true;
  };
  DropdownBase(std::string noSelectionLabel, const std::string& key);
  // Tighter padding, to sit in a row of dense text fields.
  void setDense(bool dense);

  int selectedIndex() const { return selected_; }
  Gtk::ComboBox& combo() { return combo_; }

protected:
  void setRows(std::vector<Row> rows, int selected);
  void selectIndex(int index); // quiet
  virtual void onUserSelected(int index) = 0;

private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() {
      add(label);
      add(index);
      add(sensitive);
    }
    Gtk::TreeModelColumn<Glib::ustring> label;
    Gtk::TreeModelColumn<int> index;
    Gtk::TreeModelColumn<bool> sensitive;
  };
  void rebuildModel();

  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::ComboBox combo_;
  Gtk::CellRendererText cell_;
  std::string noSelectionLabel_;
  std::vector<Row> rows_;
  int selected_ = -1;
  bool quiet_ = false;
};

template <class T>
class QuarnDropdown : public DropdownBase {
public:
  struct Item {
    T value;
    std::string label;
    bool enabled = true;
  };

  QuarnDropdown(std::vector<Item> items, std::optional<T> selected, std::string noSelectionLabel = "Choose…",
                const std::string& key = {})
      : DropdownBase(std::move(noSelectionLabel), key) {
    setItems(std::move(items), std::move(selected));
  }

  std::optional<T> selected() const {
    const int i = selectedIndex();
    if (i < 0 || i >= static_cast<int>(items_.size())) return std::nullopt;
    return items_[static_cast<std::size_t>(i)].value;
  }
  // Quiet: no changed().
  void setSelected(std::optional<T> value) { selectIndex(indexOf(value)); }
  void setItems(std::vector<Item> items, std::optional<T> selected) {
    items_ = std::move(items);
    std::vector<Row> rows;
    rows.reserve(items_.size());
    for (const auto& item : items_) rows.push_back({item.label, item.enabled});
    setRows(std::move(rows), indexOf(selected));
  }
  const std::vector<Item>& items() const { return items_; }
  sigc::signal<void(std::optional<T>)>& changed() { return changed_; }

private:
  int indexOf(const std::optional<T>& value) const {
    if (!value) return -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].value == *value) return static_cast<int>(i);
    }
    return -1;
  }
  void onUserSelected(int) override { changed_.emit(selected()); }

  std::vector<Item> items_;
  sigc::signal<void(std::optional<T>)> changed_;
};

class TextFieldModel;

// Keeps a field and a model in step both ways: typing sets the model's text
// and selection; a change of the model from elsewhere (a load, a preset)
// sets the field's text quietly. Ends with the returned subscription.
[[nodiscard]] Subscription bindTextField(QuarnTextField& field, TextFieldModel& model);

} // namespace quarn
