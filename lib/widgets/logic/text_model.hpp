#pragma once
// The display-free model of one editable text field: its text and its
// selection. A page that owns values a form edits keeps them in these, so it
// can read, fill and clear them without reaching into widgets; a bound field
// follows every change in both directions.
#include <cstddef>
#include <string>

#include "lib/utils/notifier.hpp"

namespace quarn {

class TextFieldModel : public Notifier {
public:
  TextFieldModel() = default;
  explicit TextFieldModel(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Selection as character offsets; start == end is a caret.
  std::size_t selectionStart() const { return selStart_; }
  std::size_t selectionEnd() const { return selEnd_; }

  // Replaces the text and puts the caret at its end; notifies when anything
  // changed.
  void setText(std::string text);
  // Both at once, as a field reports a keystroke; one notification.
  void setTextAndSelection(std::string text, std::size_t start, std::size_t end);
  // Puts the selection; offsets past the end are clamped. Notifies on change.
  void setSelection(std::size_t start, std::size_t end);
  // Empties text and selection.
  void clear() { setText({}); }

private:
  std::string text_;
  std::size_t selStart_ = 0;
  std::size_t selEnd_ = 0;
};

} // namespace quarn
