// A stand-in application library for the runner and engine tests. It writes
// what the engine hands it, one JSON line per event, to $QUARN_PROBE_OUT and
// behaves as $QUARN_PROBE_MODE asks (comma-separated):
//   root-delay=MS   attach the root view MS after the entry point ran
//   hold-exit=MS    hold an exit request for MS, then release it
//   close-on-show   close the window (a real delete event) once it is shown
//   throw           throw from the entry point before attaching a root
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

#include "quarn_engine/app_entry.hpp"
#include "quarn_engine/view.hpp"

namespace {

using nlohmann::ordered_json;

void record(ordered_json line) {
  const char* out = std::getenv("QUARN_PROBE_OUT");
  if (!out || !*out) return;
  line["t_us"] = g_get_monotonic_time();
  if (FILE* f = std::fopen(out, "a")) {
    std::fputs((line.dump() + "\n").c_str(), f);
    std::fclose(f);
  }
}

int option(const std::string& name, int fallback) {
  const char* mode = std::getenv("QUARN_PROBE_MODE");
  if (!mode) return fallback;
  const std::string m = std::string(",") + mode + ",";
  const auto at = m.find("," + name);
  if (at == std::string::npos) return fallback;
  const auto eq = at + 1 + name.size();
  if (eq < m.size() && m[eq] == '=') return std::atoi(m.c_str() + eq + 1);
  return 0;
}

struct Probe {
  quarn::engine::AppHost* host = nullptr;
  quarn::engine::Connection lifecycle;
  quarn::engine::Connection exit;
};
Probe* probe = nullptr;

void attachRoot() {
  auto* root = Gtk::manage(new Gtk::Box());
  root->set_name("probe_root");
  root->signal_map().connect([root]() {
    record({{"event", "root-mapped"}});
    if (option("close-on-show", -1) >= 0) {
      Glib::signal_timeout().connect_once(
          [root]() {
            if (auto* w = dynamic_cast<Gtk::Window*>(root->get_toplevel())) {
              record({{"event", "closing-window"}});
              w->close();
            }
          },
          200);
    }
  });
  probe->host->setRoot(*root);
  record({{"event", "root"}});
}

} // namespace

extern "C" __attribute__((visibility("default"))) void quarn_app_main(quarn::engine::AppHost* host, int argc,
                                                                      const char* const* argv) {
  ordered_json args = ordered_json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  const char* display = std::getenv("DISPLAY");
  record({{"event", "entry"},
          {"args", args},
          {"argv_terminated", argv[argc] == nullptr},
          {"pid", static_cast<int>(getpid())},
          {"display", display ? display : ""},
          {"plugins", host->registry().pluginNames()}});

  probe = new Probe;
  probe->host = host;
  probe->lifecycle = host->lifecycle().onWindowEvent(
      [](quarn::engine::WindowEvent e) { record({{"event", "lifecycle"}, {"state", quarn::engine::toString(e)}}); });
  const int holdMs = option("hold-exit", -1);
  if (holdMs >= 0) {
    probe->exit = host->lifecycle().onExitRequested([holdMs](quarn::engine::ExitHold hold) {
      record({{"event", "exit-requested"}});
      Glib::signal_timeout().connect_once(
          [hold]() mutable {
            record({{"event", "exit-released"}});
            hold.release();
          },
          holdMs);
    });
  }

  if (option("throw", -1) >= 0) throw std::runtime_error("probe entry point failure");

  const int delayMs = option("root-delay", 0);
  if (delayMs > 0) {
    Glib::signal_timeout().connect_once([]() { attachRoot(); }, delayMs);
  } else {
    attachRoot();
  }
}

static_assert(std::is_same_v<decltype(&quarn_app_main), QuarnAppEntry>);
