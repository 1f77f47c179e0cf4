#pragma once
// The desktop clipboard: text, and images as PNG bytes.
#include <optional>
#include <string>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

class Clipboard {
public:
  static constexpr const char* kInterfaceName = "quarn.Clipboard";

  virtual ~Clipboard() = default;

  virtual void setText(const std::string& text, Completion<void> done) = 0;
  // Nothing when the clipboard holds no text.
  virtual void readText(Completion<std::optional<std::string>> done) = 0;

  // pngBytes must be a PNG image.
  virtual void setImagePng(const std::string& pngBytes, Completion<void> done) = 0;
  // The clipboard's image encoded as PNG; nothing when it holds no image.
  virtual void readImagePng(Completion<std::optional<std::string>> done) = 0;
};

} // namespace quarn::engine
