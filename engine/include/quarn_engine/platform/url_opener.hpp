#pragma once
// Hands a link to the desktop's default application for it.
#include <string>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

class UrlOpener {
public:
  static constexpr const char* kInterfaceName = "quarn.UrlOpener";
  virtual ~UrlOpener() = default;
  // Succeeds once a handler was started. Fails for text that is not an
  // absolute URI or when no application handles the link.
  virtual void open(const std::string& url, Completion<void> done) = 0;
};

} // namespace quarn::engine
