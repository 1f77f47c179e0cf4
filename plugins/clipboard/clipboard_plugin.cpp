/*
 * Moves text and PNG images between callers and the desktop clipboard. Writes finish within the
 * call, while reads hand GTK a heap-allocated request that carries the completion, and onText() or
 * onImage() later takes it back and answers. Success and failure alike leave through deliver(),
 * which posts to the main loop.
 */
#include "plugins/clipboard/clipboard_plugin.hpp"

#include <gtk/gtk.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::Completion;
using engine::Result;

// Uses the CLIPBOARD selection, the one behind explicit copy and paste. Null means there is no
// default display, which the four methods report as "unavailable".
GtkClipboard* systemClipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// GTK may answer a request for our own selection before the request call
// returns; completions are posted so they never run inline.
template <typename T>
void deliver(Completion<T> done, Result<T> result) {
  // An empty completion is allowed; its result is dropped and nothing is posted.
  if (!done) return;
  engine::postToMain([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

struct TextRequest {
  Completion<std::optional<std::string>> done;
};

void onText(GtkClipboard*, const gchar* text, gpointer data) {
  // Takes back the request allocated in readText(), so it is freed on return.
  std::unique_ptr<TextRequest> req(static_cast<TextRequest*>(data));
  // No text on the clipboard is a success with nullopt, which callers can tell apart from an empty
  // string.
  std::optional<std::string> value;
  if (text) value = std::string(text);
  deliver(std::move(req->done), Result<std::optional<std::string>>::success(std::move(value)));
}

struct ImageRequest {
  Completion<std::optional<std::string>> done;
};

// The encoder calls this repeatedly, and each chunk is added by its count because PNG data
// contains zero bytes. Returning FALSE would stop the save.
gboolean appendBytes(const gchar* buf, gsize count, GError**, gpointer data) {
  static_cast<std::string*>(data)->append(buf, count);
  return TRUE;
}

void onImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ImageRequest> req(static_cast<ImageRequest*>(data));
  using R = Result<std::optional<std::string>>;
  if (!pixbuf) {
    deliver(std::move(req->done), R::success(std::nullopt));
    return;
  }
  std::string png;
  GError* err = nullptr;
  // On failure, whatever was already gathered in png is discarded and only the error is delivered.
  if (!gdk_pixbuf_save_to_callbackv(pixbuf, &appendBytes, &png, "png", nullptr, nullptr, &err)) {
    std::string msg = err && err->message ? err->message : "the image could not be encoded";
    if (err) g_error_free(err);
    deliver(std::move(req->done), R::failure("encode_failed", msg));
    return;
  }
  deliver(std::move(req->done), R::success(std::move(png)));
}

} // namespace

void GtkClipboardAccess::setText(const std::string& text, Completion<void> done) {
  GtkClipboard* cb = systemClipboard();
  if (!cb) {
    deliver(std::move(done), Result<void>::failure("unavailable", "No display"));
    return;
  }
  // The length is passed explicitly, so GTK need not search for a terminator.
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  deliver(std::move(done), Result<void>::success());
}

void GtkClipboardAccess::readText(Completion<std::optional<std::string>> done) {
  GtkClipboard* cb = systemClipboard();
  if (!cb) {
    deliver(std::move(done), Result<std::optional<std::string>>::failure("unavailable", "No display"));
    return;
  }
  gtk_clipboard_request_text(cb, &onText, new TextRequest{std::move(done)});
}

void GtkClipboardAccess::setImagePng(const std::string& pngBytes, Completion<void> done) {
  GtkClipboard* cb = systemClipboard();
  if (!cb) {
    deliver(std::move(done), Result<void>::failure("unavailable", "No display"));
    return;
  }
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(pngBytes.data()),
                                              pngBytes.size(), &err);
  // The loader is closed even after a failed write, as it must be before its release. In that case
  // close gets no error slot, because err may already hold the write's error and a GError must not
  // be overwritten.
  if (loader) ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  GdkPixbuf* pixbuf = ok && loader ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string msg = err && err->message ? err->message : "not a PNG image";
    if (err) g_error_free(err);
    if (loader) g_object_unref(loader);
    deliver(std::move(done), Result<void>::failure("invalid_argument", "The image could not be read: " + msg));
    return;
  }
  if (err) g_error_free(err);
  gtk_clipboard_set_image(cb, pixbuf);
  // The pixbuf belongs to the loader, so the loader may go only after the clipboard has taken the
  // image.
  g_object_unref(loader);
  deliver(std::move(done), Result<void>::success());
}

void GtkClipboardAccess::readImagePng(Completion<std::optional<std::string>> done) {
  GtkClipboard* cb = systemClipboard();
  if (!cb) {
    deliver(std::move(done), Result<std::optional<std::string>>::failure("unavailable", "No display"));
    return;
  }
  gtk_clipboard_request_image(cb, &onImage, new ImageRequest{std::move(done)});
}

void registerClipboardPlugin(engine::PluginRegistrar& registrar) {
  registrar.provide<engine::Clipboard>(std::make_shared<GtkClipboardAccess>());
}

} // namespace quarn::plugins
