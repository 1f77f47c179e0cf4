// The clipboard and file-drop plug-ins against a real X display.
#include <gtest/gtest.h>

#include "plugins/clipboard/clipboard_plugin.hpp"
#include "plugins/file_drop/file_drop_plugin.hpp"
#include "quarn_engine/view.hpp"
#include "tests/support/gui_fixture.hpp"
#include "tests/support/test_support.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace quarn::test {
namespace {

using engine::FileDropEvent;
using engine::Result;

// Turns a completion-style call into a plain return value: it passes a completion to start, then
// runs the main loop until the result is there. The result is empty when the time runs out, so
// callers check the optional before they look at ok(). T cannot be deduced from a lambda argument
// and has to be written out, as in await<void>.
template <typename T>
std::optional<Result<T>> await(const std::function<void(engine::Completion<T>)>& start, int timeoutMs = 3000) {
  std::optional<Result<T>> out;
  // True only while start() is running. The completion copies it into calledInline, so a
  // completion that runs before start() returns is noticed and fails the test.
  bool inlineCall = true;
  bool calledInline = false;
  start([&](Result<T> r) {
    calledInline = inlineCall;
    out = std::move(r);
  });
  inlineCall = false;
  runUntil([&] { return out.has_value(); }, timeoutMs);
  EXPECT_FALSE(calledInline) << "completion ran inside the call";
  return out;
}

// The colour is packed as red, green, blue, alpha. For example, 0x11aa33ff is red 0x11, green
// 0xaa, blue 0x33 and fully opaque.
std::string makePng(int w, int h, guint32 rgba) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, rgba);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
  // string would end.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

class PlatformPluginsTest : public GuiTest {};

TEST_F(PlatformPluginsTest, ClipboardCarriesTextAndPngImages) {
  plugins::GtkClipboardAccess clipboard;

  auto set = await<void>([&](auto done) { clipboard.setText("héllo\nwörld", done); });
  ASSERT_TRUE(set && set->ok());
  auto text = await<std::optional<std::string>>([&](auto done) { clipboard.readText(done); });
  ASSERT_TRUE(text && text->ok());
  EXPECT_EQ(text->value(), std::optional<std::string>("héllo\nwörld"));
  // Asking for an image while the clipboard holds text is no error: the call succeeds with an
  // empty value.
  auto noImage = await<std::optional<std::string>>([&](auto done) { clipboard.readImagePng(done); });
  ASSERT_TRUE(noImage && noImage->ok());
  EXPECT_EQ(noImage->value(), std::nullopt) << "text was offered as an image";

  // Width and height differ so that swapped dimensions would be noticed.
  const std::string png = makePng(5, 3, 0x11aa33ff);
  auto setImage = await<void>([&](auto done) { clipboard.setImagePng(png, done); });
  ASSERT_TRUE(setImage && setImage->ok());
  auto image = await<std::optional<std::string>>([&](auto done) { clipboard.readImagePng(done); });
  ASSERT_TRUE(image && image->ok() && image->value());
  // The image is decoded and compared by size and colour, not byte by byte, so the test does not
  // depend on how the PNG was encoded.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image->value()->data()),
                                      image->value()->size(), nullptr));
  gdk_pixbuf_loader_close(loader, nullptr);
  // The pixbuf belongs to the loader, so the loader is released only after the pixels have been
  // read.
  GdkPixbuf* back = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(back), 5);
  EXPECT_EQ(gdk_pixbuf_get_height(back), 3);
  const guchar* px = gdk_pixbuf_get_pixels(back);
  EXPECT_EQ(px[0], 0x11);
  EXPECT_EQ(px[1], 0xaa);
  EXPECT_EQ(px[2], 0x33);
  g_object_unref(loader);
  // Setting the image has to replace the earlier text, not stand beside it.
  auto noText = await<std::optional<std::string>>([&](auto done) { clipboard.readText(done); });
  ASSERT_TRUE(noText && noText->ok());
  EXPECT_EQ(noText->value(), std::nullopt) << "an image clipboard answered text";

  // Invalid data must be reported through the completion as an error result. The await helper also
  // checks that this happens after the call has returned.
  auto bad = await<void>([&](auto done) { clipboard.setImagePng("not a png", done); });
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok());
  EXPECT_EQ(bad->error().code, "invalid_argument");
}

TEST(FileDropPaths, OnlyLocalFilesAreKept) {
  const std::string host = g_get_host_name();
  // An empty host, "localhost" and this machine's own name count as local. Another host, another
  // scheme and a string that is no URI are dropped without an error. The order is kept and escapes
  // are decoded, so a%20b.png becomes "a b.png".
  EXPECT_EQ(plugins::ViewFileDropTarget::localPaths({
                "file:///tmp/a%20b.png",
                "file://localhost/tmp/c.jpg",
                "file://" + host + "/tmp/d.gif",
                "file://elsewhere.example/tmp/e.png",
                "https://example.org/f.png",
                "not a uri",
            }),
            (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.jpg", "/tmp/d.gif"}));
}

// Real pointer drags through the X server from a drag source in one window
// to the engine view in another.
class FileDropTest : public GuiTest {
protected:
  // Places the source at x 0 to 200 and the view at x 400 to 700. The gap between them gives a
  // drag somewhere to go when it has to leave the view again. The plug-in is registered once the
  // view is in a shown window, and the final pump lets both windows appear before the pointer
  // moves.
  void SetUp() override {
    GuiTest::SetUp();
    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(source_), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(source_), 200, 200);
    // An event box has a window of its own to receive the button press and motion that start a
    // drag.
    GtkWidget* handle = gtk_event_box_new();
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    void (*provide)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer) =
        [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
          // One local file and one web address, so the drop test can also see that the second is
          // filtered out.
          const gchar* uris[] = {"file:///tmp/dropped%20photo.png", "https://example.org/x.png", nullptr};
          gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
        };
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(provide), nullptr);
    gtk_container_add(GTK_CONTAINER(source_), handle);
    gtk_widget_show_all(source_);

    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(target_), 400, 0);
    gtk_window_set_default_size(GTK_WINDOW(target_), 300, 300);
    view_ = engine::View::create(engine::Project::create("/none", "/none/libapp.so"));
    gtk_container_add(GTK_CONTAINER(target_), GTK_WIDGET(view_->gobj()));
    gtk_widget_show_all(target_);
    auto registrar = view_->pluginRegistry().registrarFor(plugins::kFileDropPlugin);
    plugins::registerFileDropPlugin(*registrar);
    drop_ = view_->pluginRegistry().find<engine::FileDropTarget>();
    pump(200);
  }
  void TearDown() override {
    // The test's share of the drop target is given up before the window that holds the view is
    // destroyed.
    drop_.reset();
    gtk_widget_destroy(source_);
    gtk_widget_destroy(target_);
    GuiTest::TearDown();
  }

  Display* display() { return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(source_)); }

  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XFlush(display());
    // Running the loop after each motion lets GTK handle the steps one at a time, as it would with
    // a real pointer.
    pump(30);
  }

  // Presses in the source window and drags along the given root points.
  void drag(const std::vector<std::pair<int, int>>& path, bool release) {
    moveTo(100, 100);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
    pump(30);
    for (int i = 1; i <= 5; ++i) moveTo(100 + i * 6, 100); // past the drag threshold
    for (auto [x, y] : path) {
      // Each point gets three motions one pixel apart, so the pointer ends 2 pixels to the right
      // of it: for (550, 150) at (552, 150).
      for (int i = 0; i < 3; ++i) moveTo(x + i, y);
    }
    if (release) {
      XTestFakeButtonEvent(display(), 1, False, CurrentTime);
      XFlush(display());
    }
    // The drag protocol is a conversation between source and target over the main loop, so the
    // events arrive only while it runs. With release false the button is still down here, and the
    // caller has to let it go.
    pump(300);
  }

  GtkWidget* source_ = nullptr;
  GtkWidget* target_ = nullptr;
  engine::View* view_ = nullptr;
  std::shared_ptr<engine::FileDropTarget> drop_;
};

TEST_F(FileDropTest, DropReportsLocalPathsWithoutAnExitAndLeavingReportsExit) {
  ASSERT_NE(drop_, nullptr);
  std::vector<FileDropEvent> events;
  auto sub = drop_->listen([&](const FileDropEvent& e) { events.push_back(e); });

  drag({{520, 100}, {550, 150}}, true);
  ASSERT_FALSE(events.empty()) << "no drag events reached the view";
  EXPECT_EQ(events.front().kind, FileDropEvent::Kind::entered);
  EXPECT_EQ(events.back().kind, FileDropEvent::Kind::dropped);
  EXPECT_EQ(events.back().paths, std::vector<std::string>{"/tmp/dropped photo.png"});
  // The view's window starts at root position (400, 0). The pointer ends at (552, 150), which is
  // about (152, 150) inside the view and so within the tolerance of 10.
  EXPECT_NEAR(events.back().x, 150, 10);
  EXPECT_NEAR(events.back().y, 150, 10);
  // GTK signals a leave just before a drop as well, so the plug-in has to tell the two apart.
  for (auto& e : events) EXPECT_NE(e.kind, FileDropEvent::Kind::exited) << "a drop was reported as leaving";

  events.clear();
  // The point (300, 100) lies in the gap between the windows.
  drag({{520, 100}, {300, 100}}, false); // over the view, then back out
  // Ends the drag over no window of the test, so that no button stays pressed for whatever runs
  // next.
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  XFlush(display());
  pump(300);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().kind, FileDropEvent::Kind::entered);
  EXPECT_EQ(events.back().kind, FileDropEvent::Kind::exited);
}

} // namespace
} // namespace quarn::test
