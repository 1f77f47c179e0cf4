#include "lib/widgets/file_chooser.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/services/attachment_opening.hpp"
#include "lib/utils/file_read.hpp"

namespace quarn {

namespace {

std::optional<FilePickerFake>& fakeSlot() {
  static std::optional<FilePickerFake> fake;
  return fake;
}

Gtk::Window* windowOf(Gtk::Widget& context) { return dynamic_cast<Gtk::Window*>(context.get_toplevel()); }

// A chooser window made to fit inside parent (its buttons on screen) and
// placed over its middle.
void fitChooserToWindow(Gtk::Window& chooser, const Gtk::Window& parent) {
  constexpr int kMargin = 24;
  const int parentWidth = parent.get_width();
  const int parentHeight = parent.get_height();
  if (parentWidth <= 1 || parentHeight <= 1) return;
  int width = 0;
  int height = 0;
  chooser.get_size(width, height);
  const int fitWidth = std::max(1, std::min(width, parentWidth - 2 * kMargin));
  const int fitHeight = std::max(1, std::min(height, parentHeight - 2 * kMargin));
  if (fitWidth != width || fitHeight != height) chooser.resize(fitWidth, fitHeight);
  // Over the window's middle, where a chooser opened from it belongs.
  int x = 0;
  int y = 0;
  parent.get_position(x, y);
  chooser.move(x + (parentWidth - fitWidth) / 2, y + (parentHeight - fitHeight) / 2);
}

// Where no portal serves, the chooser is a dialog GTK makes itself,
// transient for our window, at its natural height: 822 px in a 720 px
// window, with Open and Cancel off screen. It is fitted to the window.
void fitFallbackDialog(Gtk::Window* parent) {
  if (!parent) return;
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!dynamic_cast<Gtk::FileChooserDialog*>(w) || w->get_transient_for() != parent || !w->get_visible()) continue;
    fitChooserToWindow(*w, *parent);
  }
}

// Shows the chooser and completes once it answers. The chooser is kept
// alive by its own response handler until then.
Completer<std::optional<std::string>> runChooser(Glib::RefPtr<Gtk::FileChooserNative> chooser) {
  Completer<std::optional<std::string>> done;
  auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  chooser->signal_response().connect([done, keep](int response) mutable {
    std::optional<std::string> path;
    if (response == Gtk::RESPONSE_ACCEPT) {
      const std::string chosen = (*keep)->get_filename();
      if (!chosen.empty()) path = chosen;
    }
    done.complete(path);
    // Released after this handler returns.
    Glib::signal_idle().connect_once([keep] { keep->reset(); });
  });
  chooser->show();
  fitFallbackDialog(chooser->get_transient_for());
  return done;
}

std::optional<std::uint64_t> sizeOf(const std::string& path) {
  auto file = Gio::File::create_for_path(path);
  try {
    auto info = file->query_info(G_FILE_ATTRIBUTE_STANDARD_SIZE);
    if (info) return static_cast<std::uint64_t>(info->get_size());
  } catch (const Glib::Error&) {
  }
  return std::nullopt;
}

} // namespace

void setFilePickerFake(std::optional<FilePickerFake> fake) { fakeSlot() = std::move(fake); }

namespace {

template <typename T>
Task<T> ready(T value) {
  co_return value;
}

Task<std::optional<PickedFile>> picked(Completer<std::optional<std::string>> done) {
  std::optional<std::string> path = co_await done;
  if (!path) co_return std::nullopt;
  co_return PickedFile{Glib::path_get_basename(*path), *path, sizeOf(*path)};
}

Task<std::optional<std::string>> savePath(Completer<std::optional<std::string>> done) {
  std::optional<std::string> path = co_await done;
  co_return path;
}

struct ReadOutcome {
  std::optional<std::string> bytes;
  bool overCap = false;
  std::optional<std::uint64_t> size; // the file's own, when it was refused for it unread
};

Task<std::optional<FileBytes>> readPicked(Task<std::optional<PickedFile>> picking,
                                          std::function<void(const std::string&)> onError, std::uint64_t cap) {
  try {
    std::optional<PickedFile> file = co_await std::move(picking);
    if (!file) co_return std::nullopt;
    if (file->size && *file->size > cap) co_return FileBytes{file->name, {}, true, file->size};
    auto reading = runOnWorker([path = file->path, cap]() {
      ReadOutcome out;
      std::uint64_t size = 0;
      out.bytes = readFileCapped(path, cap, &out.overCap, nullptr, &size);
      if (size > cap) out.size = size;
      return out;
    });
    ReadOutcome read = co_await std::move(reading);
    // A file refused for its size comes back unread: that is no read failure.
    if (!read.bytes || (read.bytes->empty() && !read.overCap)) {
      if (onError) onError("Could not read file bytes");
      co_return std::nullopt;
    }
    co_return FileBytes{file->name, std::move(*read.bytes), read.overCap, read.size ? read.size : file->size};
  } catch (const std::exception& e) {
    if (onError) onError(std::string("File picker error: ") + e.what());
  } catch (const Glib::Error& e) {
    if (onError) onError("File picker error: " + std::string(e.what()));
  }
  co_return std::nullopt;
}

} // namespace

// The choosers open when these are called, not when their task is first
// awaited, so the context widget is only used while the caller holds it.
Task<std::optional<PickedFile>> pickOneFile(Gtk::Widget& context, FilePickOptions options) {
  if (auto& fake = fakeSlot(); fake && fake->pick) return ready(fake->pick(options));
  auto chooser = Gtk::FileChooserNative::create(options.title, Gtk::FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  if (Gtk::Window* window = windowOf(context)) chooser->set_transient_for(*window);
  chooser->set_modal(true);
  chooser->set_select_multiple(false);
  if (options.imagesOnly) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name("Images");
    filter->add_pixbuf_formats();
    chooser->add_filter(filter);
  }
  return picked(runChooser(chooser));
}

Task<std::optional<std::string>> pickSavePath(Gtk::Widget& context, SavePathOptions options) {
  if (auto& fake = fakeSlot(); fake && fake->save) return ready(fake->save(options));
  auto chooser = Gtk::FileChooserNative::create(options.title, Gtk::FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  if (Gtk::Window* window = windowOf(context)) chooser->set_transient_for(*window);
  chooser->set_modal(true);
  chooser->set_do_overwrite_confirmation(true);
  if (!options.suggestedName.empty()) chooser->set_current_name(options.suggestedName);
  if (!options.extensions.empty()) {
    auto filter = Gtk::FileFilter::create();
    std::string name;
    for (const auto& ext : options.extensions) {
      filter->add_pattern("*." + ext);
      name += (name.empty() ? "*." : ", *.") + ext;
    }
    filter->set_name(name);
    chooser->add_filter(filter);
  }
  return savePath(runChooser(chooser));
}

Task<std::optional<FileBytes>> pickFileBytes(Gtk::Widget& context, std::function<void(const std::string&)> onError,
                                             std::uint64_t cap) {
  try {
    auto picking = pickOneFile(context);
    return readPicked(std::move(picking), std::move(onError), cap);
  } catch (const std::exception& e) {
    if (onError) onError(std::string("File picker error: ") + e.what());
  } catch (const Glib::Error& e) {
    if (onError) onError("File picker error: " + std::string(e.what()));
  }
  return ready(std::optional<FileBytes>{});
}

namespace {

Task<std::optional<std::string>> pickAttachmentSavePath(AttachmentSaveRequest request) {
  Gtk::Window* window = nullptr;
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (w->is_active()) {
      window = w;
      break;
    }
    if (!window && w->get_visible()) window = w;
  }
  if (!window) throw StateError("No window to show the save dialog over");
  return pickSavePath(*window, SavePathOptions{.title = request.title,
                                               .suggestedName = request.suggestedName,
                                               .extensions = request.extensions});
}

} // namespace

void installAttachmentSaveChooser() { setAttachmentSaveChooser(pickAttachmentSavePath); }

} // namespace quarn
