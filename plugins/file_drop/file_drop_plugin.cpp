/*
 * Turns GTK drag signals on one widget into entered, moved, exited and dropped events for
 * listeners. Motion and leave track whether the pointer is inside; a drop first requests the URI
 * list, and the dropped event follows once that data arrives. GTK's default drag handling is off,
 * so these handlers must answer the motion, request the data and finish the drag themselves.
 */
#include "plugins/file_drop/file_drop_plugin.hpp"

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {

using engine::FileDropEvent;

ViewFileDropTarget::ViewFileDropTarget(GtkWidget* view) : view_(view) {
  // The cast is needed because the entry's target field is not const; GTK does not write to the
  // string.
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(view_, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  // GTK sets view_ to null if the widget dies first, which tells the destructor to leave it alone.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  handlers_.push_back(g_signal_connect(view_, "drag-motion", G_CALLBACK(&ViewFileDropTarget::onMotion), this));
  handlers_.push_back(g_signal_connect(view_, "drag-leave", G_CALLBACK(&ViewFileDropTarget::onLeave), this));
  handlers_.push_back(g_signal_connect(view_, "drag-drop", G_CALLBACK(&ViewFileDropTarget::onDrop), this));
  handlers_.push_back(
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(&ViewFileDropTarget::onDataReceived), this));
}

ViewFileDropTarget::~ViewFileDropTarget() {
  *alive_ = false;
  listeners_.clear();
  if (view_) {
    // The handlers carry a raw this pointer, so they must be gone before the object is.
    for (gulong h : handlers_) g_signal_handler_disconnect(view_, h);
    gtk_drag_dest_unset(view_);
    // The weak pointer refers to a member of this object and would otherwise be written to after
    // destruction.
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

engine::Connection ViewFileDropTarget::listen(std::function<void(const FileDropEvent&)> listener) {
  return listeners_.add(std::move(listener));
}

void ViewFileDropTarget::emit(const FileDropEvent& e) {
  listeners_.forEach([&e](const std::function<void(const FileDropEvent&)>& fn) {
    engine::guardedCall("file drop listener", [&]() { fn(e); });
  });
}

// Order is kept and unusable entries are skipped, so the result can be shorter than the input or
// empty. A file URI for /tmp/a.txt with no host or with localhost gives /tmp/a.txt; one with
// another machine's name gives nothing, nor does a web URI, for which the path is null.
std::vector<std::string> ViewFileDropTarget::localPaths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file URI naming another machine is no local file.
    const bool local = path && (!host || !*host || g_strcmp0(host, "localhost") == 0 ||
                                g_strcmp0(host, g_get_host_name()) == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

gboolean ViewFileDropTarget::onMotion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
  auto* t = static_cast<ViewFileDropTarget*>(self);
  engine::guardedCall("file drop motion", [&]() {
    FileDropEvent e;
    // The first motion since the last leave is the entry; later ones are moves.
    e.kind = t->inside_ ? FileDropEvent::Kind::moved : FileDropEvent::Kind::entered;
    e.x = t->lastX_ = x;
    e.y = t->lastY_ = y;
    t->inside_ = true;
    t->emit(e);
  });
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void ViewFileDropTarget::onLeave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* t = static_cast<ViewFileDropTarget*>(self);
  if (!t->inside_) return;
  t->inside_ = false;
  // GTK also leaves right before a drop; only a leave that no drop follows
  // within this event is an exit.
  std::weak_ptr<bool> alive = t->alive_;
  // Suppose drops_ is 2 here. A drop that follows makes it 3, so the posted call sees a difference
  // and reports no exit.
  const unsigned dropsBefore = t->drops_;
  engine::postToMain([t, alive, dropsBefore]() {
    // The alive check comes first because t may already be destroyed when this runs.
    if (alive.expired() || !*alive.lock() || t->drops_ != dropsBefore || t->inside_) return;
    FileDropEvent e;
    e.kind = FileDropEvent::Kind::exited;
    e.x = t->lastX_;
    e.y = t->lastY_;
    t->emit(e);
  });
}

gboolean ViewFileDropTarget::onDrop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                                    gpointer self) {
  auto* t = static_cast<ViewFileDropTarget*>(self);
  t->lastX_ = x;
  t->lastY_ = y;
  ++t->drops_;
  GdkAtom target = gtk_drag_dest_find_target(widget, ctx, nullptr);
  if (target == GDK_NONE) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  // Set before the request so that the answer is recognised; onDataReceived() ignores data that no
  // drop asked for.
  t->dropping_ = true;
  gtk_drag_get_data(widget, ctx, target, time);
  return TRUE;
}

void ViewFileDropTarget::onDataReceived(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                        guint, guint time, gpointer self) {
  auto* t = static_cast<ViewFileDropTarget*>(self);
  if (!t->dropping_) return;
  t->dropping_ = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  // The second flag is FALSE so the source does not delete its files: this is a copy. Finishing
  // before the listeners run keeps the source from waiting for them.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  engine::guardedCall("file drop", [&]() {
    FileDropEvent e;
    e.kind = FileDropEvent::Kind::dropped;
    e.x = x;
    e.y = y;
    // May be empty, for instance when only web links were dropped; the event is still sent.
    e.paths = localPaths(uris);
    t->emit(e);
  });
}

void registerFileDropPlugin(engine::PluginRegistrar& registrar) {
  Gtk::Widget* view = registrar.view();
  if (!view) return; // nothing to drop onto without a view
  registrar.provide<engine::FileDropTarget>(std::make_shared<ViewFileDropTarget>(view->gobj()));
}

} // namespace quarn::plugins
