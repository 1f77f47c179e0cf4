#pragma once
// Files dragged from the desktop onto the view, reported as local paths.
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "quarn_engine/platform/file_drop.hpp"
#include "quarn_engine/plugin_registry.hpp"

namespace quarn::plugins {

inline constexpr const char* kFileDropPlugin = "file_drop";

class ViewFileDropTarget final : public engine::FileDropTarget {
public:
  // Makes the widget a drop target for lists of files.
  explicit ViewFileDropTarget(GtkWidget* view);
  ViewFileDropTarget(const ViewFileDropTarget&) = delete;
  ViewFileDropTarget& operator=(const ViewFileDropTarget&) = delete;
  ~ViewFileDropTarget() override;

  engine::Connection listen(std::function<void(const engine::FileDropEvent&)> listener) override;

  // The local paths in a text/uri-list (other URIs are left out).
  static std::vector<std::string> localPaths(const std::vector<std::string>& uris);

private:
  static gboolean onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static gboolean onDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void onDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);

  void emit(const engine::FileDropEvent& e);

  GtkWidget* view_;
  std::vector<gulong> handlers_;
  engine::ListenerSet<const engine::FileDropEvent&> listeners_;
  bool inside_ = false;
  bool dropping_ = false;
  unsigned drops_ = 0;
  double lastX_ = 0;
  double lastY_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void registerFileDropPlugin(engine::PluginRegistrar& registrar);

} // namespace quarn::plugins
