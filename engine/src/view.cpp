#include "quarn_engine/view.hpp"

#include <dlfcn.h>

#include <exception>

#include <gdkmm/general.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>

#include "quarn_engine/app_entry.hpp"
#include "quarn_engine/guard.hpp"
#include "window_lifecycle.hpp"

namespace quarn::engine {

View* View::create(std::shared_ptr<Project> project) {
  // The runner drives GTK through its C interface; the C++ wrappers this
  // view (and the application) use need their type tables once.
  Gtk::Main::init_gtkmm_internals();
  return Gtk::manage(new View(std::move(project)));
}

View::View(std::shared_ptr<Project> project)
    : project_(std::move(project)),
      registry_(std::make_unique<PluginRegistry>(this)),
      lifecycle_(std::make_unique<WindowLifecycle>()) {
  background_.set_rgba(0, 0, 0, 1);
  set_can_focus(true);
  set_name("quarn_engine_view");
}

View::~View() {
  alive_.reset();
  for (auto& c : toplevelConnections_) c.disconnect();
  // Leaving without an exit request (the window was destroyed some other
  // way): the application still learns that it is detached.
  lifecycle_->report(WindowEvent::closing);
}

AppLifecycle& View::appLifecycle() { return *lifecycle_; }
AppLifecycle& View::lifecycle() { return *lifecycle_; }

void View::setBackgroundColor(const Gdk::RGBA& color) {
  background_ = color;
  queue_draw();
}

void View::on_realize() {
  Gtk::EventBox::on_realize();
  if (!launched_) {
    launched_ = true;
    launchApp();
  }
}

void View::launchApp() {
  const std::string& path = project_->appLibraryPath();
  // Loaded for the life of the process and never closed: the application's
  // registered types and static objects must outlive every callback.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    logLine("could not load the application library " + path + ": " + (err ? err : "unknown error"));
    scheduleFirstFrame();
    return;
  }
  dlerror();
  auto entry = reinterpret_cast<QuarnAppEntry>(dlsym(handle, QUARN_APP_ENTRY_SYMBOL));
  if (!entry) {
    logLine("the application library " + path + " has no entry point " + QUARN_APP_ENTRY_SYMBOL);
    scheduleFirstFrame();
    return;
  }
  appLoaded_ = true;
  // Called from the main loop, so the plug-ins registered right after the
  // view was realized are in place when the application starts.
  std::weak_ptr<bool> alive = alive_;
  postToMain([this, alive, entry]() {
    if (alive.expired()) return;
    runEntryPoint(entry);
  });
}

void View::runEntryPoint(QuarnAppEntry entry) {
  const std::vector<std::string> args = project_->entrypointArguments();
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::weak_ptr<bool> alive = alive_;
  bool failed = false;
  try {
    entry(&host(), static_cast<int>(args.size()), argv.data());
  } catch (const std::exception& e) {
    failed = true;
    logLine(std::string("uncaught error in the application entry point: ") + e.what());
  } catch (...) {
    failed = true;
    logLine("uncaught error in the application entry point");
  }
  if (failed && !alive.expired() && !root_) scheduleFirstFrame();
}

void View::setRoot(Gtk::Widget& root) {
  if (root_ == &root) return;
  if (root_) remove();
  root_ = &root;
  add(root);
  root.show();
  // The keyboard belongs to the content from now on: a view that kept its
  // own focus would hold Tab on itself, never passing it to the controls.
  set_can_focus(false);
  scheduleFirstFrame();
}

void View::scheduleFirstFrame() {
  if (firstFrameDone_ || firstFramePending_) return;
  firstFramePending_ = true;
  std::weak_ptr<bool> alive = alive_;
  // After GTK's own resize and redraw work of this iteration.
  Glib::signal_idle().connect(
      [this, alive]() {
        if (!alive.expired()) produceFirstFrame();
        return false;
      },
      G_PRIORITY_HIGH_IDLE + 30);
}

void View::produceFirstFrame() {
  firstFramePending_ = false;
  if (firstFrameDone_) return;
  if (root_) {
    // Resolves styles and measures the whole tree: the content is ready to
    // paint in the window's first frame.
    Gtk::Requisition minimum, natural;
    root_->get_preferred_size(minimum, natural);
  }
  firstFrameDone_ = true;
  guardedCall("first-frame handler", [this]() { firstFrame_.emit(); });
}

bool View::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->save();
  Gdk::Cairo::set_source_rgba(cr, background_);
  cr->paint();
  cr->restore();
  return Gtk::EventBox::on_draw(cr);
}

void View::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::EventBox::on_hierarchy_changed(previousToplevel);
  Gtk::Widget* top = get_toplevel();
  Gtk::Window* window = (top && top->get_is_toplevel()) ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  if (window != toplevel_) followToplevel(window);
}

void View::followToplevel(Gtk::Window* window) {
  for (auto& c : toplevelConnections_) c.disconnect();
  toplevelConnections_.clear();
  toplevel_ = window;
  if (!window) return;
  auto* life = lifecycle_.get();
  toplevelConnections_.push_back(window->signal_focus_in_event().connect(
      [life](GdkEventFocus*) {
        life->report(WindowEvent::focused);
        return false;
      },
      false));
  toplevelConnections_.push_back(window->signal_focus_out_event().connect(
      [life](GdkEventFocus*) {
        life->report(WindowEvent::unfocused);
        return false;
      },
      false));
  toplevelConnections_.push_back(window->signal_window_state_event().connect(
      [life](GdkEventWindowState* ev) {
        if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
          life->report((ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) ? WindowEvent::hidden
                                                                           : WindowEvent::restored);
        }
        return false;
      },
      false));
  toplevelConnections_.push_back(window->signal_unmap().connect([life]() { life->report(WindowEvent::hidden); }));
  toplevelConnections_.push_back(window->signal_map().connect([life]() { life->report(WindowEvent::restored); }));
  toplevelConnections_.push_back(
      window->signal_delete_event().connect([this](GdkEventAny* ev) { return onDeleteEvent(ev); }, false));
}

bool View::onDeleteEvent(GdkEventAny*) {
  if (lifecycle_->closed()) return false;
  std::weak_ptr<bool> alive = alive_;
  lifecycle_->requestExit([this, alive]() {
    if (!alive.expired()) finishExit();
  });
  // The window stays until every exit hold is released.
  return true;
}

void View::finishExit() {
  Gtk::Window* window = toplevel_;
  for (auto& c : toplevelConnections_) c.disconnect();
  toplevelConnections_.clear();
  toplevel_ = nullptr;
  lifecycle_->report(WindowEvent::closing);
  // Destroys this view as well: nothing may touch it afterwards.
  if (window) gtk_widget_destroy(GTK_WIDGET(window->gobj()));
}

} // namespace quarn::engine
