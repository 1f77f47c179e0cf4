#pragma once
// The view that hosts the application: it loads the application library,
// calls its entry point, shows the root widget the application gives it, and
// tells its owner when the first frame of that content is ready.
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/eventbox.h>
#include <gtkmm/window.h>

#include "quarn_engine/app_entry.hpp"
#include "quarn_engine/lifecycle.hpp"
#include "quarn_engine/plugin_registry.hpp"
#include "quarn_engine/project.hpp"

namespace quarn::engine {

class WindowLifecycle;

// What the application's entry point gets from the engine.
class AppHost {
public:
  virtual ~AppHost() = default;
  virtual const std::vector<std::string>& arguments() const = 0;
  virtual const Project& project() const = 0;
  // Shows root (a managed widget, owned by the view from now on) as the
  // application's content, replacing an earlier root.
  virtual void setRoot(Gtk::Widget& root) = 0;
  virtual PlatformRegistry& registry() = 0;
  virtual AppLifecycle& lifecycle() = 0;
};

class View : public Gtk::EventBox, private AppHost {
public:
  // A managed view (the container it is added to owns it).
  static View* create(std::shared_ptr<Project> project);

  explicit View(std::shared_ptr<Project> project);
  ~View() override;

  // Emitted once, when the application's first root has been laid out, so
  // the window can be shown without ever showing an empty frame. Also
  // emitted (with nothing inside) when the application cannot be started,
  // so a broken installation still shows a window that can be closed.
  sigc::signal<void()>& signal_first_frame() { return firstFrame_; }
  bool firstFrameDone() const { return firstFrameDone_; }

  void setBackgroundColor(const Gdk::RGBA& color);

  PluginRegistry& pluginRegistry() { return *registry_; }
  AppLifecycle& appLifecycle();
  AppHost& host() { return *this; }
  Gtk::Widget* root() const { return root_; }

  // Whether the application library was loaded and its entry point found.
  bool appLoaded() const { return appLoaded_; }

protected:
  void on_realize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  // AppHost
  const std::vector<std::string>& arguments() const override { return project_->entrypointArguments(); }
  const Project& project() const override { return *project_; }
  void setRoot(Gtk::Widget& root) override;
  PlatformRegistry& registry() override { return *registry_; }
  AppLifecycle& lifecycle() override;

  void launchApp();
  void runEntryPoint(QuarnAppEntry entry);
  void scheduleFirstFrame();
  void produceFirstFrame();
  void followToplevel(Gtk::Window* window);
  bool onDeleteEvent(GdkEventAny* event);
  void finishExit();

  std::shared_ptr<Project> project_;
  std::unique_ptr<PluginRegistry> registry_;
  std::unique_ptr<WindowLifecycle> lifecycle_;
  sigc::signal<void()> firstFrame_;
  Gdk::RGBA background_;
  Gtk::Widget* root_ = nullptr;
  Gtk::Window* toplevel_ = nullptr;
  std::vector<sigc::connection> toplevelConnections_;
  bool launched_ = false;
  bool appLoaded_ = false;
  bool firstFrameDone_ = false;
  bool firstFramePending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quarn::engine
