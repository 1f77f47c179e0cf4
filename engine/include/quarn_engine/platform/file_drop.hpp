#pragma once
// Files dragged from the desktop onto the application's window.
#include <functional>
#include <string>
#include <vector>

#include "quarn_engine/connection.hpp"

namespace quarn::engine {

struct FileDropEvent {
  enum class Kind { entered, moved, exited, dropped };
  Kind kind = Kind::entered;
  // Pointer position in the view's coordinates (logical pixels).
  double x = 0;
  double y = 0;
  // Local paths of the dropped files (dropped only). Items that are not
  // local files are left out.
  std::vector<std::string> paths;
};

class FileDropTarget {
public:
  static constexpr const char* kInterfaceName = "quarn.FileDropTarget";
  virtual ~FileDropTarget() = default;
  // Every drag over the window, on the main loop. The application decides
  // which of its areas lies under the pointer.
  [[nodiscard]] virtual Connection listen(std::function<void(const FileDropEvent&)> listener) = 0;
};

} // namespace quarn::engine
