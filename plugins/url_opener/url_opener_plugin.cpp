/*
 * Hands a link to the desktop's default application and reports whether the launch worked. open()
 * rejects malformed links at once through a posted failure; otherwise it starts an asynchronous
 * launch, and onLaunched() completes it with GIO's answer.
 */
#include "plugins/url_opener/url_opener_plugin.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::Completion;
using engine::Result;

struct Launch {
  Completion<void> done;
};

void onLaunched(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Launch> l(static_cast<Launch*>(data));
  engine::guardedCall("URL opener", [&]() {
    GError* err = nullptr;
    // Success means that the launch went through, not that the application managed to show the
    // link.
    if (!g_app_info_launch_default_for_uri_finish(res, &err)) {
      std::string msg = err && err->message ? err->message : "no application opened the link";
      if (err) g_error_free(err);
      l->done(Result<void>::failure("launch_failed", msg));
      return;
    }
    l->done(Result<void>::success());
  });
}

} // namespace

void DesktopUrlOpener::open(const std::string& url, Completion<void> done) {
  GError* err = nullptr;
  // Only whole, absolute URIs reach the desktop; anything else could be read
  // as a file name by a handler.
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &err)) {
    std::string msg = err && err->message ? err->message : "invalid link";
    if (err) g_error_free(err);
    engine::postToMain([done = std::move(done), msg]() {
      done(Result<void>::failure("invalid_argument", "Not a valid link: " + msg));
    });
    return;
  }
  // Stays null without a display, and the launch then goes ahead without a context.
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, &onLaunched, new Launch{std::move(done)});
  // Only this function's reference is dropped; GIO keeps its own for the running launch.
  if (context) g_object_unref(context);
}

void registerUrlOpenerPlugin(engine::PluginRegistrar& registrar) {
  registrar.provide<engine::UrlOpener>(std::make_shared<DesktopUrlOpener>());
}

} // namespace quarn::plugins
