#include "tests/journeys/harness/journey.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "tests/integration/runner/x_windows.hpp"

// After every other header: Xlib defines macros (None, Status, Bool) that
// clash with them.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace quarn::journey {

namespace fs = std::filesystem;

namespace {

// Children beyond this many are not walked: a list that manages its
// descendants would otherwise be read one row at a time.
constexpr int kMaxChildren = 400;

using detail::takeString;

void clearError(GError*& error) {
  if (error) g_error_free(error);
  error = nullptr;
}

// On screen now. The toolkit reports no change of the showing state when a
// list scrolls, so an object last reported visible but not showing may have
// come into view since: for such a one the place is asked (the toolkit gives
// an object out of view, scrolled out or on a page not shown, no place).
bool showing(AtspiAccessible* object) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  const bool visible = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
  if (states) g_object_unref(states);
  if (shown || !visible) return shown;
  AtspiComponent* component = atspi_accessible_get_component_iface(object);
  if (!component) return false;
  AtspiPoint* at = atspi_component_get_position(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(component);
  const bool placed = at && at->x != G_MININT && at->y != G_MININT;
  g_free(at);
  return placed;
}

// The object's name or text, or those of an object shown inside it, hold
// `text`.
bool showsText(AtspiAccessible* object, const std::string& text, bool showingOnly) {
  const Element e(object);
  if (e.name().find(text) != std::string::npos || e.text().find(text) != std::string::npos) return true;
  GError* error = nullptr;
  const int n = std::min(atspi_accessible_get_child_count(object, &error), kMaxChildren);
  clearError(error);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
    clearError(error);
    if (!child) continue;
    const bool found = (!showingOnly || showing(child)) && showsText(child, text, showingOnly);
    g_object_unref(child);
    if (found) return true;
  }
  return false;
}

bool matches(AtspiAccessible* object, const Query& q) {
  GError* error = nullptr;
  if (!q.id.empty() || !q.idPrefix.empty()) {
    const std::string id = takeString(atspi_accessible_get_accessible_id(object, &error));
    clearError(error);
    if (!q.id.empty() && id != q.id) return false;
    if (!q.idPrefix.empty() && id.rfind(q.idPrefix, 0) != 0) return false;
  }
  if (q.role && atspi_accessible_get_role(object, &error) != *q.role) {
    clearError(error);
    return false;
  }
  if (!q.name.empty() || !q.nameContains.empty()) {
    const std::string name = takeString(atspi_accessible_get_name(object, &error));
    clearError(error);
    if (!q.name.empty() && name != q.name) return false;
    if (!q.nameContains.empty() && name.find(q.nameContains) == std::string::npos) return false;
  }
  clearError(error);
  if (q.state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool in = states && atspi_state_set_contains(states, *q.state);
    if (states) g_object_unref(states);
    if (!in) return false;
  }
  return q.shows.empty() || showsText(object, q.shows, q.showingOnly);
}

std::string artifactsDir() {
  const char* env = std::getenv("QUARN_TEST_ARTIFACTS");
  std::string dir = env && *env ? env : std::string(QUARN_BINARY_DIR) + "/test-artifacts";
  dir += "/journeys";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "journey";
}

// Each step of the journey with the time since its start, written at once:
// when the harness ends a journey that ran out of time, these lines are what
// tells a hang (one step that never ended) from a slow run (many steps).
void trace(const std::string& step) {
  static const gint64 start = g_get_monotonic_time();
  std::fprintf(stdout, "journey +%.2f s: %s\n", static_cast<double>(g_get_monotonic_time() - start) / 1e6, step.c_str());
  std::fflush(stdout);
}

// Splits UTF-8 into code points; invalid bytes stand for themselves.
std::vector<gunichar> codePoints(const std::string& utf8) {
  std::vector<gunichar> out;
  const char* p = utf8.c_str();
  const char* end = p + utf8.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(static_cast<unsigned char>(*p));
      ++p;
    } else {
      out.push_back(c);
      p = g_utf8_next_char(p);
    }
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------- X

struct App::X {
  test::XDisplay display;
  Display* d() const { return display.get(); }

  void sync() const { XSync(d(), False); }

  void key(KeySym sym, bool down) const {
    const KeyCode code = XKeysymToKeycode(d(), sym);
    if (code == 0) throw JourneyFailure("no key for the key symbol " + std::to_string(sym));
    XTestFakeKeyEvent(d(), code, down, CurrentTime);
  }

  // A key of the layout that gives `sym`, and whether it needs Shift.
  std::optional<std::pair<KeyCode, bool>> keyFor(KeySym sym) const {
    const KeyCode code = XKeysymToKeycode(d(), sym);
    if (code == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(d(), code, 0, 0) == sym) return std::make_pair(code, false);
    if (XkbKeycodeToKeysym(d(), code, 0, 1) == sym) return std::make_pair(code, true);
    return std::nullopt;
  }
};

// ---------------------------------------------------------------- App

App::App(Launch launch) : x_(std::make_unique<X>()) {
  if (!x_->d()) throw JourneyFailure("no X display");
  home_ = dir_.file("home");
  const std::string data = dir_.file("data");
  support_ = data + "/" + QUARN_APP_ID;
  requestLog_ = dir_.file("requests.jsonl");
  fs::create_directories(home_);
  fs::create_directories(support_);
  fs::permissions(support_, fs::perms::owner_all, fs::perm_options::replace);
  if (launch.profile == Launch::Profile::pastSetup) {
    // A person who has used this version before: the one-time offers (the
    // feature introduction, the share prompt) are behind them.
    test::writeFile(support_ + "/preferences.json",
                    std::string(R"({"setup_complete": true, "whats_new_seen_quarn_1_1_major_update": true,)") +
                        (launch.sharePromptPending ? R"( "share_prompt_done": false})" : R"( "share_prompt_done": true})"));
    Json state = Json::object();
    state["identity"] = Json{{"is_setup_complete", true}, {"display_name", launch.displayName}};
    test::writeFile(support_ + "/standin_state.json", state.dump());
  } else if (launch.profile == Launch::Profile::setupUndone) {
    test::writeFile(support_ + "/preferences.json",
                    R"({"setup_complete": true, "explainer_seen": true, "whats_new_seen_quarn_1_1_major_update": true,)"
                    R"( "share_prompt_done": true})");
    Json state = Json::object();
    state["identity"] = Json{{"is_setup_complete", false}, {"display_name", ""}};
    test::writeFile(support_ + "/standin_state.json", state.dump());
  }
  trace("keyring");
  keyring_.start(home_);
  if (::testing::Test::HasFatalFailure()) throw JourneyFailure("the keyring did not start");
  trace("quarn");

  if (atspi_init() > 1) throw JourneyFailure("the accessibility bus is not reachable");
  // Sanitized programs answer slowly on a loaded machine.
  atspi_set_timeout(8000, 20000);

  // The pointer rests outside where the window opens, so the first click
  // comes into the window from outside, as a person's does.
  XTestFakeMotionEvent(x_->d(), -1, DisplayWidth(x_->d(), 0) - 1, DisplayHeight(x_->d(), 0) - 1, CurrentTime);
  x_->sync();

  test::EnvList env = {{"HOME", home_},
                       {"XDG_DATA_HOME", data},
                       {"XDG_CONFIG_HOME", dir_.file("config")},
                       {"XDG_CACHE_HOME", dir_.file("cache")},
                       {"QUARN_STANDIN_REQUEST_LOG", requestLog_}};
  if (!launch.scenario.empty()) env.emplace_back("QUARN_STANDIN_SCENARIO", launch.scenario);
  // The toolkit's bridge to the accessibility bus must load.
  process_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{std::string(QUARN_STAGE_DIR) + "/quarn"},
                                                  env, std::vector<std::string>{"NO_AT_BRIDGE"});
  if (!process_->started()) throw JourneyFailure("quarn did not start");
  waitUntil([this] { return application() != nullptr; }, "quarn on the accessibility bus", 30'000);
  waitUntil(
      [this] {
        bool any = false;
        walk(app_, 0, true, [&any](AtspiAccessible*, int depth) { return any = depth == 1; });
        return any;
      },
      "quarn's window shown", 30'000);
  // There is no window manager: give the new window the keyboard as one
  // does.
  if (auto window = x_->display.find("Quarn")) {
    XSetInputFocus(x_->d(), window->id, RevertToParent, CurrentTime);
    x_->sync();
  }
  // The link to the back end comes up a moment after the window: the banner
  // that says it is connecting goes, and all below it moves up. A person
  // aims after that, not at where a control stood before; a press held
  // while a banner goes is the kit's own test.
  waitGone({.id = "connection_banner"}, 30'000);
}

App::~App() {
  if (process_ && !process_->exited()) {
    // As a person closing the window: the program stops its back end first.
    if (auto window = x_->display.find("Quarn")) x_->display.sendDeleteRequest(window->id);
    if (!process_->waitExit(10'000)) process_->terminate();
  }
  process_.reset();
  if (focusListener_) {
    atspi_event_listener_deregister(focusListener_, "object:state-changed:focused", nullptr);
    g_object_unref(focusListener_);
  }
  if (nameListener_) {
    atspi_event_listener_deregister(nameListener_, "object:property-change:accessible-name", nullptr);
    g_object_unref(nameListener_);
  }
  if (app_) g_object_unref(app_);
}

int App::pid() const { return process_ ? process_->pid() : 0; }

AtspiAccessible* App::application() {
  if (app_) return app_;
  if (process_->exited()) fail("quarn ended:\n" + process_->output());
  // The library's cache stays on: it follows the app through the events
  // that arrive with every reply (the app sends them before it answers), and
  // with it off the library's own event handlers call the app back from
  // inside the dispatch of a reply, which never returns.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const int n = atspi_accessible_get_child_count(desktop, &error);
  clearError(error);
  for (int i = 0; i < n && !app_; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, &error);
    clearError(error);
    if (!child) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(child, &error)) == process_->pid()) {
      app_ = child;
    } else {
      g_object_unref(child);
    }
    clearError(error);
  }
  g_object_unref(desktop);
  return app_;
}

void App::walk(AtspiAccessible* node, int depth, bool showingOnly,
               const std::function<bool(AtspiAccessible*, int)>& visit) {
  // Depth first, stopping at the first visit that says so.
  std::function<bool(AtspiAccessible*, int)> go = [&](AtspiAccessible* at, int level) {
    if (level > 0) {
      if (showingOnly && !showing(at)) return false;
      if (visit(at, level)) return true;
    }
    GError* error = nullptr;
    const int n = std::min(atspi_accessible_get_child_count(at, &error), kMaxChildren);
    clearError(error);
    for (int i = 0; i < n; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(at, i, &error);
      clearError(error);
      if (!child) continue;
      const bool done = go(child, level + 1);
      g_object_unref(child);
      if (done) return true;
    }
    return false;
  };
  go(node, depth);
}

std::optional<Element> App::findNow(const Query& query) {
  if (!application()) return std::nullopt;
  std::optional<Element> found;
  walk(query.within ? query.within->get() : app_, 0, query.showingOnly, [&](AtspiAccessible* object, int) {
    if (!matches(object, query)) return false;
    found.emplace(object);
    return true;
  });
  return found;
}

std::vector<Element> App::findAll(const Query& query) {
  std::vector<Element> out;
  if (!application()) return out;
  walk(query.within ? query.within->get() : app_, 0, query.showingOnly, [&](AtspiAccessible* object, int) {
    if (matches(object, query)) out.emplace_back(object);
    return false;
  });
  return out;
}

Element App::find(const Query& query, int timeoutMs) {
  std::optional<Element> found;
  waitUntil([&] { return (found = findNow(query)).has_value(); }, "an object with " + query.describe(), timeoutMs);
  return *found;
}

void App::waitGone(const Query& query, int timeoutMs) {
  waitUntil([&] { return !findNow(query); }, "no object with " + query.describe() + " on screen", timeoutMs);
}

Element App::waitText(const std::string& text, int timeoutMs) {
  std::optional<Element> found;
  waitUntil(
      [&] {
        found.reset();
        if (!application()) return false;
        walk(app_, 0, true, [&](AtspiAccessible* object, int) {
          Element e(object);
          // A control reads the texts folded into it as its description.
          if (e.text().find(text) == std::string::npos && e.name().find(text) == std::string::npos &&
              e.description().find(text) == std::string::npos) {
            return false;
          }
          found.emplace(e);
          return true;
        });
        return found.has_value();
      },
      "the text \"" + text + "\" on screen", timeoutMs);
  return *found;
}

Element App::waitFor(const Query& query, const std::function<bool(const Element&)>& check, const std::string& what,
                     int timeoutMs) {
  std::optional<Element> found;
  waitUntil(
      [&] {
        found.reset();
        for (Element& e : findAll(query)) {
          if (check(e)) {
            found.emplace(e);
            return true;
          }
        }
        return false;
      },
      "an object with " + query.describe() + " that " + what, timeoutMs);
  return *found;
}

void App::waitUntil(const std::function<bool()>& condition, const std::string& what, int timeoutMs) {
  trace("wait for " + what);
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!condition()) {
    if (process_ && process_->exited()) fail("quarn ended while waiting for " + what + ":\n" + process_->output());
    if (g_get_monotonic_time() >= deadline) fail("waited " + std::to_string(timeoutMs) + " ms for " + what);
    // The loop carries the processes' output and exits; a walk of the tree
    // is the rest of each turn's cost.
    test::runFor(20);
  }
}

void App::clickAt(int x, int y, unsigned button) {
  Display* d = x_->d();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  x_->sync();
}

namespace {

// The part of the object inside its window, on screen.
Rect visiblePart(const Element& element) {
  Rect r = element.extents();
  if (r.x == G_MININT || r.y == G_MININT) return {};
  // A row half scrolled out still shows its top.
  if (std::optional<Element> window =
          element.closest([](const Element& e) { return e.role() == ATSPI_ROLE_FRAME; })) {
    const Rect w = window->extents();
    const int left = std::max(r.x, w.x), top = std::max(r.y, w.y);
    const int right = std::min(r.x + r.width, w.x + w.width), bottom = std::min(r.y + r.height, w.y + w.height);
    r = {left, top, right - left, bottom - top};
  }
  return r;
}

bool sameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

// The middle of the object once it has come to rest on screen: a person
// points at what they see, not at a row still being laid out or a sheet
// still sliding in.
std::pair<int, int> App::middle(const Element& element) {
  // Until two looks 30 ms apart agree: a row still being laid out, a sheet
  // still sliding in, a list still scrolling.
  const auto settle = [&](const std::function<Rect()>& look, const std::function<bool(const Rect&)>& usable) {
    Rect now = look();
    const gint64 deadline = g_get_monotonic_time() + kWaitMs * 1000;
    for (;;) {
      test::runFor(30);
      const Rect before = std::exchange(now, look());
      if (sameRect(before, now) && usable(now)) return now;
      if (g_get_monotonic_time() >= deadline) {
        fail("cannot point at \"" + element.name() + "\" (" + element.id() + "): it has no settled area in the window");
      }
    }
  };
  settle([&] { return element.extents(); }, [](const Rect&) { return true; });
  bringIntoView(element);
  const Rect r = settle([&] { return visiblePart(element); }, [](const Rect& v) { return v.width > 2 && v.height > 2; });
  return {r.x + r.width / 2, r.y + r.height / 2};
}

void App::click(const Element& element, unsigned button) {
  trace("click " + element.roleName() + " \"" + element.name() + "\"" + (element.id().empty() ? "" : " #" + element.id()));
  const auto [x, y] = middle(element);
  clickAt(x, y, button);
}

void App::hover(const Element& element) {
  const auto [x, y] = middle(element);
  XTestFakeMotionEvent(x_->d(), -1, x, y, CurrentTime);
  x_->sync();
}

void App::clickHeld(const Element& element, int holdMs) {
  bringIntoView(element);
  const auto [x, y] = middle(element);
  Display* d = x_->d();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  x_->sync();
  test::runFor(holdMs);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  x_->sync();
}

void App::bringIntoView(const Element& target) {
  const std::optional<Element> holder = target.parent();
  const std::optional<Element> pane =
      holder ? holder->closest([](const Element& e) { return e.role() == ATSPI_ROLE_SCROLL_PANE; }) : std::nullopt;
  if (!pane) return;
  // Its top in view, and as much of it as the view can hold. The toolkit
  // gives an object scrolled out of view no place: such a one is looked for
  // further down first, then back up.
  int turns = 0;
  std::optional<bool> up;
  const auto inView = [&] {
    const Rect r = target.extents();
    const Rect view = visiblePart(*pane);
    if (r.y == G_MININT) {
      up = turns++ >= 40;
      return false;
    }
    const int bottom = r.y + std::min(r.height, view.height);
    if (r.y >= view.y && bottom <= view.y + view.height) return true;
    up = r.y < view.y;
    return false;
  };
  if (inView()) return;
  const auto [x, y] = middle(*pane);
  XTestFakeMotionEvent(x_->d(), -1, x, y, CurrentTime);
  x_->sync();
  waitUntil(
      [&] {
        if (inView()) return true;
        // Button 4 turns the wheel up, 5 down.
        const unsigned button = *up ? 4 : 5;
        XTestFakeButtonEvent(x_->d(), button, True, CurrentTime);
        XTestFakeButtonEvent(x_->d(), button, False, CurrentTime);
        x_->sync();
        return false;
      },
      "\"" + target.name() + "\" (" + target.id() + ") scrolled into view");
}

Element App::scrollTo(const Query& query, int timeoutMs) {
  Query anywhere = query;
  anywhere.showingOnly = false;
  const Element target = find(anywhere, timeoutMs);
  bringIntoView(target);
  return target;
}

void App::press(const std::string& chord) {
  std::vector<std::string> parts;
  std::stringstream in(chord);
  for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
  if (parts.empty() || parts.back().empty()) fail("no key in \"" + chord + "\"");
  std::vector<KeySym> modifiers;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == "ctrl" || m == "control") modifiers.push_back(XK_Control_L);
    else if (m == "alt") modifiers.push_back(XK_Alt_L);
    else if (m == "shift") modifiers.push_back(XK_Shift_L);
    else if (m == "super") modifiers.push_back(XK_Super_L);
    else fail("unknown modifier \"" + parts[i] + "\" in \"" + chord + "\"");
  }
  const KeySym key = XStringToKeysym(parts.back().c_str());
  if (key == NoSymbol) fail("unknown key \"" + parts.back() + "\"");
  trace("press " + chord);
  for (KeySym m : modifiers) x_->key(m, true);
  x_->key(key, true);
  x_->key(key, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) x_->key(*it, false);
  x_->sync();
}

void App::onFocus(AtspiEvent* event, void* self) {
  auto* app = static_cast<App*>(self);
  if (event->detail1 == 1 && event->source) {
    app->focused_.emplace(event->source);
    ++app->focusMoves_;
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void App::onName(AtspiEvent* event, void* self) {
  auto* app = static_cast<App*>(self);
  if (event->source && G_VALUE_HOLDS_STRING(&event->any_data)) {
    const char* name = g_value_get_string(&event->any_data);
    app->namesTaken_.emplace_back(Element(event->source).id(), name ? name : "");
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void App::recordNames() {
  namesTaken_.clear();
  if (nameListener_) return;
  nameListener_ = atspi_event_listener_new(&App::onName, this, nullptr);
  if (!atspi_event_listener_register(nameListener_, "object:property-change:accessible-name", nullptr)) {
    fail("cannot follow the names of objects");
  }
}

void App::waitNamed(const std::string& id, const std::function<bool(const std::string&)>& check,
                    const std::string& what, int timeoutMs) {
  waitUntil(
      [&] {
        for (const auto& [taker, name] : namesTaken_) {
          if (taker == id && check(name)) return true;
        }
        const std::optional<Element> now = findNow({.id = id});
        return now && check(now->name());
      },
      "#" + id + " " + what, timeoutMs);
}

// A screen rebuilt under the focus hands it to the new copy of the control,
// and that focus event may still be queued here: counted after the next Tab,
// it would pass for that Tab's move. A call the program answers comes back
// after everything it sent before, so once it is answered and the queue is
// emptied, the focus known here is the program's.
void App::catchUpOnFocus() {
  if (AtspiAccessible* program = application()) {
    if (AtspiAccessible* window = atspi_accessible_get_child_at_index(program, 0, nullptr)) {
      if (AtspiComponent* component = atspi_accessible_get_component_iface(window)) {
        g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr));
        g_object_unref(component);
      }
      g_object_unref(window);
    }
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Element App::tabTo(const Query& query, int maxPresses, const std::string& key) {
  if (!focusListener_) {
    focusListener_ = atspi_event_listener_new(&App::onFocus, this, nullptr);
    if (!atspi_event_listener_register(focusListener_, "object:state-changed:focused", nullptr)) {
      fail("cannot follow the keyboard focus");
    }
    focused_ = findNow({.state = ATSPI_STATE_FOCUSED});
  }
  const auto describe = [this] {
    return focused_ ? focused_->roleName() + " \"" + focused_->name() + "\"" +
                          (focused_->id().empty() ? "" : " #" + focused_->id())
                    : std::string("nothing");
  };
  for (int presses = 0;; ++presses) {
    catchUpOnFocus();
    if (focused_ && matches(focused_->get(), query)) return *focused_;
    if (presses == maxPresses) fail(key + " never reached " + query.describe() + "; last at " + describe());
    const int moves = focusMoves_;
    const std::string from = describe();
    press(key);
    waitUntil([&] { return focusMoves_ != moves; }, "the focus to move on from " + from);
  }
}

void App::type(const std::string& utf8) {
  trace("type " + std::to_string(utf8.size()) + " bytes");
  for (gunichar c : codePoints(utf8)) {
    KeySym sym = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : c < 0x100 ? c : (0x01000000 | c);
    auto key = x_->keyFor(sym);
    if (!key) fail("no key in the X layout types U+" + std::to_string(c) + " (type only what the layout has)");
    if (key->second) XTestFakeKeyEvent(x_->d(), XKeysymToKeycode(x_->d(), XK_Shift_L), True, CurrentTime);
    XTestFakeKeyEvent(x_->d(), key->first, True, CurrentTime);
    XTestFakeKeyEvent(x_->d(), key->first, False, CurrentTime);
    if (key->second) XTestFakeKeyEvent(x_->d(), XKeysymToKeycode(x_->d(), XK_Shift_L), False, CurrentTime);
  }
  x_->sync();
}

std::vector<Json> App::requests() const {
  std::vector<Json> out;
  std::stringstream in(test::readFile(requestLog_));
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = json::parse(line)) out.push_back(std::move(*parsed));
  }
  return out;
}

Json App::waitRequest(const std::string& action, const std::function<bool(const Json&)>& match, std::size_t after,
                      int timeoutMs) {
  std::optional<Json> found;
  waitUntil(
      [&] {
        const auto all = requests();
        for (std::size_t i = after; i < all.size(); ++i) {
          if (all[i].value("action", "") == action && (!match || match(all[i]))) {
            found = all[i];
            return true;
          }
        }
        return false;
      },
      "a \"" + action + "\" request to the back end", timeoutMs);
  return *found;
}

std::string App::journal() const { return test::readFile(support_ + "/ui_debug.log"); }

std::string App::screenshot(const std::string& name) {
  Display* d = x_->d();
  Window window = DefaultRootWindow(d);
  if (auto w = x_->display.find("Quarn"); w && w->viewable) window = w->id;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, window, &attributes)) return {};
  XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = static_cast<guchar>((p & image->red_mask) >> 16);
      out[1] = static_cast<guchar>((p & image->green_mask) >> 8);
      out[2] = static_cast<guchar>(p & image->blue_mask);
    }
  }
  XDestroyImage(image);
  const std::string path = artifactsDir() + "/" + name + ".png";
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return path;
}

std::string App::dump() {
  std::string out;
  if (!application()) return "(quarn is not on the accessibility bus)\n";
  walk(app_, 0, true, [&out](AtspiAccessible* object, int depth) {
    Element e(object);
    out += std::string(static_cast<std::size_t>(depth - 1) * 2, ' ') + e.roleName();
    if (const auto id = e.id(); !id.empty()) out += " #" + id;
    if (const auto name = e.name(); !name.empty()) out += " \"" + name + "\"";
    const Rect r = e.extents();
    out += " [" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height) + "]\n";
    return false;
  });
  return out;
}

void App::fail(const std::string& what) {
  trace("failed");
  std::string message = what + "\n";
  // Reading the tree of a program that ended would only time out.
  if (app_ && process_ && !process_->exited()) message += "on screen:\n" + dump();
  const std::string journalText = journal();
  message += "journal (end):\n" + journalText.substr(journalText.size() > 4000 ? journalText.size() - 4000 : 0);
  if (process_) {
    const std::string& output = process_->output();
    message += "\noutput (end):\n" + output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
  }
  if (!process_ || !process_->exited()) message += "\nscreenshot: " + screenshot(currentTestName() + ".failure");
  throw JourneyFailure(message);
}

// ---------------------------------------------------------------- runJourney

void runJourney(const std::function<void()>& body) {
  const test::Where where = test::insideOwnNamespace(4848, {{"QUARN_XVFB_SCREEN", "1600x1000x24"}}, 120'000);
  if (where == test::Where::skipped) GTEST_SKIP() << "port 4848 is in use and no private network namespace is available";
  if (where == test::Where::outerDone) return;
  const auto started = std::chrono::steady_clock::now();
  body();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::printf("journey %s: %lld ms\n", currentTestName().c_str(), static_cast<long long>(ms));
}

} // namespace quarn::journey
