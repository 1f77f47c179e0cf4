#include "my_application.h"

#include <string>
#include <vector>

#include "register_plugins.h"
#include "quarn_engine/project.hpp"
#include "quarn_engine/view.hpp"

// Only after the C++ GTK headers: Xlib defines macros that clash with them.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

struct _MyApplication {
  GtkApplication parent_instance;
  // The command-line arguments after the program name, for the entry point.
  char** entrypoint_arguments;
  // Whether GDK_GL was set here rather than by the user.
  gboolean gl_disabled_here;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window appears only once the application's first frame is ready, never
// as an empty black frame.
static void first_frame_cb(MyApplication* self, quarn::engine::View* view) {
  (void)self;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view->gobj())));
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // A header bar everywhere except on X11 under a window manager other than
  // GNOME Shell, where the manager's own title bar fits in better.
  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) use_header_bar = FALSE;
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Quarn");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Quarn");
  }

  gtk_window_set_default_size(window, 1280, 720);
  gtk_widget_set_size_request(GTK_WIDGET(window), 900, 600);

  std::shared_ptr<quarn::engine::Project> project = quarn::engine::Project::create();
  std::vector<std::string> arguments;
  for (char** a = self->entrypoint_arguments; a && *a; ++a) arguments.emplace_back(*a);
  project->setEntrypointArguments(std::move(arguments));

  quarn::engine::View* view = quarn::engine::View::create(project);
  Gdk::RGBA background;
  background.set("#000000");
  view->setBackgroundColor(background);
  gtk_widget_show(GTK_WIDGET(view->gobj()));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));

  view->signal_first_frame().connect(sigc::bind(sigc::ptr_fun(&first_frame_cb), self, view));

  gtk_widget_realize(GTK_WIDGET(view->gobj()));
  register_plugins(&view->pluginRegistry());
  gtk_widget_grab_focus(GTK_WIDGET(view->gobj()));

  project.reset();
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Everything after the program name goes to the entry point; none of it is
  // parsed here, and the command line is never forwarded to another instance.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  gchar** argv = *arguments;
  self->entrypoint_arguments = g_strdupv(argv && argv[0] ? argv + 1 : argv);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  // GTK has read it by now; programs started from here should not inherit it.
  if (self->gl_disabled_here) g_unsetenv("GDK_GL");
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  self->entrypoint_arguments = nullptr;
  // Nothing here draws with OpenGL, yet GDK on X11 loads the GL driver when
  // it opens the display, only to pick GL-capable visuals: with a software
  // driver that is about 60 MB of the process's resident memory, and never
  // used. A setting of the user's own is left alone.
  self->gl_disabled_here = g_getenv("GDK_GL") == nullptr;
  if (self->gl_disabled_here) g_setenv("GDK_GL", "disable", TRUE);
}

MyApplication* my_application_new() {
  g_set_prgname(APPLICATION_ID);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", APPLICATION_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, nullptr));
}
