/*
 * Finds windows on the display named by DISPLAY and asks them to close. An XDisplay owns one Xlib
 * connection for its lifetime; find queries the server afresh on each call and returns a snapshot,
 * so a test waiting for a change has to call it again. The id in that snapshot is what
 * sendDeleteRequest takes, and this needs an open connection, while find just returns nothing
 * without one.
 */
#pragma once
// Looks at the test display's top-level windows the way a window manager
// would: by name, mapping, size and size hints.
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quarn::test {

struct XWindowInfo {
  Window id = 0;
  bool viewable = false;
  int width = 0;
  int height = 0;
  // -1 means the window states no minimum size.
  int minWidth = -1;
  int minHeight = -1;
};

class XDisplay {
public:
  XDisplay() : d_(XOpenDisplay(nullptr)) {}
  ~XDisplay() {
    if (d_) XCloseDisplay(d_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  Display* get() const { return d_; }

  // The first top-level window whose title is `title`.
  std::optional<XWindowInfo> find(const std::string& title) {
    if (!d_) return std::nullopt;
    Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::optional<XWindowInfo> found;
    if (!XQueryTree(d_, root, &root, &parent, &children, &n)) return std::nullopt;
    // Only direct children of the root are looked at, so the window must not be reparented into a
    // window manager's frame.
    for (unsigned int i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) && name) {
        if (title == name) found = describe(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  void sendDeleteRequest(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    // Without the flush the event could stay in Xlib's output buffer while the test waits for the
    // program to react.
    XFlush(d_);
  }

private:
  XWindowInfo describe(Window w) {
    XWindowInfo info;
    info.id = w;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d_, w, &attrs)) {
      info.viewable = attrs.map_state == IsViewable;
      info.width = attrs.width;
      info.height = attrs.height;
    }
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(d_, w, &hints, &supplied) && (hints.flags & PMinSize)) {
      info.minWidth = hints.min_width;
      info.minHeight = hints.min_height;
    }
    return info;
  }

  Display* d_;
};

} // namespace quarn::test
