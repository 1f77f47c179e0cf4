#pragma once
// The desktop runner's application: one window hosting the engine view.
#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// A new application (non-unique: every start runs on its own).
MyApplication* my_application_new();
