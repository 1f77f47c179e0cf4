/*
 * Keeps a text field's text and selection consistent, clamping offsets to the character count and
 * staying silent when nothing changes, so a bound field and the model can echo each other without
 * looping.
 */
#include "lib/widgets/logic/text_model.hpp"

#include <algorithm>

#include "lib/utils/unicode_text.hpp"

namespace quarn {

void TextFieldModel::setText(std::string text) {
  const std::size_t end = charCount(text);
  if (text == text_ && selStart_ == end && selEnd_ == end) return;
  text_ = std::move(text);
  selStart_ = selEnd_ = end;
  notifyListeners();
}

void TextFieldModel::setTextAndSelection(std::string text, std::size_t start, std::size_t end) {
  // Counted on the new text, not the old: "abc" with 2 and 9 selects 2 to 3. Start and end are not
  // put in order.
  const std::size_t length = charCount(text);
  start = std::min(start, length);
  end = std::min(end, length);
  if (text == text_ && start == selStart_ && end == selEnd_) return;
  text_ = std::move(text);
  selStart_ = start;
  selEnd_ = end;
  notifyListeners();
}

void TextFieldModel::setSelection(std::size_t start, std::size_t end) {
  const std::size_t length = charCount(text_);
  start = std::min(start, length);
  end = std::min(end, length);
  if (start == selStart_ && end == selEnd_) return;
  selStart_ = start;
  selEnd_ = end;
  notifyListeners();
}

} // namespace quarn
