// A direct thread of 50 received pictures scrolled end to end, once every
// picture is decoded, against the same thread with 50 text rows, in the
// same run on the same display. Both threads are the conversations screen's
// own, over a store fed by the in-process stand-in (the pictures are real
// JPEG and PNG files made here and fetched with "get_media"). One step is a
// wheel notch (the toolkit's pow(page, 2/3)): the list moved, laid out and
// drawn. The threads take turns for seven passes (up, down, up, ...).
// Prints each thread's longest step, as the median over the passes (one
// hiccup of a shared machine decides a single pass) and for the first pass,
// their ratio (target: at most 2x), the 95th percentile step and the
// end-to-end totals (the picture thread is about three times as tall).
// Needs a display:
//   tests/support/with-xvfb.sh build-test/bench/quarn_bench_image_thread
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm.h>

#include "bench/figures.hpp"
#include "bench/display_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/navigator.hpp"
#include "standin/standin_server.hpp"
#include "lib/widgets/widget_key.hpp"

namespace {

using namespace quarn;
using Ms = std::chrono::duration<double, std::milli>;

// The newest page: what opening a thread fetches and what a thread keeps
// once another is the store's open one. The two threads are open side by
// side here, in turns, so each must stay whole while the other is the open
// one; a longer history would be cut back to this as soon as the other
// thread opened.
constexpr int kMessages = 50;
constexpr int kPasses = 7; // up, down, up, ...
const std::string kPicturePeer = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string kTextPeer = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

// A photo-like picture: sky, a ridge and fine grain, so the files have the
// size real photos have.
GdkPixbuf* landscape(int width, int height, int seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* px = pixels + y * stride + x * 3;
      const double ridge = height * 0.6 + height * 0.08 * std::sin((x + seed * 97) / (width / 13.0));
      const double grain = 10 * std::sin(x * 0.31 + y * 0.17 + seed) * std::cos(y * 0.23 - x * 0.05);
      const bool sky = y < ridge;
      px[0] = static_cast<guchar>(std::clamp((sky ? 60 + 80.0 * y / height : 50.0) + grain, 0.0, 255.0));
      px[1] = static_cast<guchar>(std::clamp((sky ? 120 + 60.0 * y / height : 90 - 40.0 * (y - ridge) / height) +
                                                 grain + seed * 7,
                                             0.0, 255.0));
      px[2] = static_cast<guchar>(std::clamp((sky ? 200.0 : 50.0) + grain, 0.0, 255.0));
    }
  }
  return pixbuf;
}

std::string encoded(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (std::string(type) == "jpeg") {
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, "quality", "85", nullptr);
  } else {
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  }
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
  std::string out = text;
  g_free(text);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Camera photos both ways round, a screenshot-sized PNG and a small one.
struct Picture {
  std::string name;
  std::string base64;
};
const std::vector<Picture>& pictures() {
  static const std::vector<Picture> made = [] {
    std::vector<Picture> p;
    p.push_back({"ridge.jpg", encoded(landscape(1600, 1200, 1), "jpeg")});
    p.push_back({"tower.jpg", encoded(landscape(1200, 1600, 2), "jpeg")});
    p.push_back({"map.png", encoded(landscape(900, 600, 3), "png")});
    p.push_back({"wide.jpg", encoded(landscape(2000, 900, 4), "jpeg")});
    p.push_back({"small.png", encoded(landscape(320, 240, 5), "png")});
    return p;
  }();
  return made;
}

std::string messageId(const std::string& peer, int i) { return peer.substr(0, 4) + "-m" + std::to_string(i); }

// Ten minutes apart, a new day every 40: the same times in both threads.
std::string timestamp(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2025-03-%02dT%02d:%02d:00Z", 10 + i / 40, 8 + (i % 40) * 10 / 60,
                (i % 40) * 10 % 60);
  return text;
}

Json thread(const std::string& peer) {
  static const char* kLines[] = {
      "On the ridge now, signal is good.",
      "The relay at the hut is up again; messages should be quicker from here on.",
      "ok",
      "Water at the spring, then down the east side. Back before dark if the weather holds, otherwise we camp at the "
      "lower hut.",
      "Seen the map?"};
  Json rows = Json::array();
  for (int i = 0; i < kMessages; ++i) {
    Json m = Json::object();
    m["message_id"] = messageId(peer, i);
    m["peer_hash"] = peer;
    m["direction"] = i % 3 == 0 ? "sent" : "received";
    m["timestamp"] = timestamp(i);
    m["status"] = "delivered";
    if (peer == kPicturePeer) {
      const Picture& p = pictures()[i % pictures().size()];
      m["content"] = "";
      m["attachment_type"] = "image";
      m["attachment_name"] = p.name;
      m["attachment_size"] = static_cast<std::int64_t>(p.base64.size() * 3 / 4);
    } else {
      m["content"] = kLines[i % 5];
    }
    rows.push_back(std::move(m));
  }
  return rows;
}

// The stand-in's own paging: the newest `limit` before `before`.
Json page(const std::string& peer, const Json& frame) {
  const Json all = thread(peer);
  const std::int64_t limit = frame.value("limit", 50);
  std::size_t end = all.size();
  if (frame.contains("before")) {
    const std::string before = frame.value("before", "");
    end = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].value("message_id", "") == before) end = i;
    }
  }
  const std::size_t start = end > static_cast<std::size_t>(limit) ? end - static_cast<std::size_t>(limit) : 0;
  Json out = Json::array();
  for (std::size_t i = start; i < end; ++i) out.push_back(all[i]);
  return Json{{"event", "messages"}, {"peer", peer}, {"messages", out}};
}

struct World {
  std::string home;
  std::unique_ptr<standin::StandinServer> server;
  std::unique_ptr<QuarnProvider> store;

  World() {
    gchar* made = g_dir_make_tmp("quarn-image-thread-home-XXXXXX", nullptr);
    home = made ? made : "/tmp";
    g_free(made);
    standin::StandinOptions o;
    o.home = home;
    o.port = 0;
    server = std::make_unique<standin::StandinServer>(o);
    server->start();
    server->script("get_messages", [](standin::StandinServer&, const standin::StandinRequest& r) {
      return std::optional<Json>(page(r.frame.value("peer", ""), r.frame));
    });
    server->script("get_media", [](standin::StandinServer&, const standin::StandinRequest& r) {
      const std::string id = r.frame.value("message_id", "");
      const int i = std::atoi(id.substr(id.find("-m") + 2).c_str());
      return std::optional<Json>(
          Json{{"event", "media"}, {"message_id", id}, {"data", pictures()[i % pictures().size()].base64}});
    });
    Json peers = Json::array();
    for (const std::string& p : {kPicturePeer, kTextPeer}) {
      peers.push_back(Json{{"destination_hash", p}, {"display_name", p == kPicturePeer ? "Mara" : "Tomas"},
                           {"is_contact", true}, {"has_path", true}, {"hops", 1}, {"presence", 2}});
    }
    server->script("get_peers", [peers](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(Json{{"event", "peers"}, {"peers", peers}});
    });
    QuarnProviderDeps d;
    d.link.port = server->port();
    d.link.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    d.host.hasBundledBackend = [] { return false; };
    d.host.setGracefulShutdownHook = [](GracefulShutdownHook) {};
    store = std::make_unique<QuarnProvider>(std::move(d));
    ready = waitFor([&] { return store->peers().size() >= 2; });
    for (const std::string& p : {kPicturePeer, kTextPeer}) {
      auto fetching = store->fetchMessages(p, kMessages);
      spawn(std::move(fetching), "bench fetch");
      ready = ready && waitFor([&] { return store->getMessages(p).size() >= kMessages; });
    }
  }
  bool ready = false;
  ~World() {
    store.reset();
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  template <typename Done> static bool waitFor(Done done, int seconds = 60) {
    const gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }
};

using quarn::bench::drawWhole;
using quarn::bench::pump;

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& key) {
  if (quarn::widgetKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* w = findByName(*child, key)) return w;
    }
  }
  return nullptr;
}

bool holdsSpinner(Gtk::Widget& root) {
  if (dynamic_cast<KitSpinner*>(&root)) return true;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (holdsSpinner(*child)) return true;
    }
  }
  return false;
}

// Image bubbles built so far, and those still waiting for their picture.
void countBubbles(Gtk::Widget& root, int& bubbles, int& waiting) {
  if (quarn::widgetKey(root).starts_with("image_bubble_")) {
    ++bubbles;
    if (holdsSpinner(root)) ++waiting;
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) countBubbles(*child, bubbles, waiting);
  }
}

// One thread open on the conversations screen in its own window.
struct OpenThread {
  Gtk::OffscreenWindow window;
  ConversationsKey key;
  Gtk::ScrolledWindow* scroll = nullptr;
  int bubbles = 0;
  std::vector<double> longest; // per pass
  std::vector<double> totals;  // per pass
  std::vector<double> steps;   // every step of every pass
  int stepsPerPass = 0;

  // False when the thread did not open.
  bool open(World& world, const std::string& peer) {
    window.set_size_request(1000, 760);
    auto* nav = Gtk::make_managed<Navigator>();
    auto* screen = Gtk::make_managed<CommsScreen>(*world.store, key, [](bool) {});
    nav->pushPage(screen);
    window.add(*nav);
    window.show_all();
    drawWhole(window);
    screen->selectPeer(peer);
    World::waitFor([&] {
      drawWhole(window);
      scroll = dynamic_cast<Gtk::ScrolledWindow*>(findByName(window, "comms_message_list_" + peer));
      return scroll != nullptr && scroll->get_vadjustment()->get_upper() > scroll->get_vadjustment()->get_page_size();
    });
    if (!scroll) return false;
    // Every picture the thread has built is decoded before the first step.
    const bool decoded = World::waitFor([&] {
      drawWhole(window);
      int waiting = 0;
      bubbles = 0;
      countBubbles(window, bubbles, waiting);
      return waiting == 0 && (peer == kTextPeer || bubbles > 0);
    });
    if (!decoded) std::fprintf(stderr, "pictures still decoding after a minute\n");
    for (int i = 0; i < 5; ++i) drawWhole(window);
    return true;
  }

  // One end to the other, a wheel notch at a time.
  void pass(bool up) {
    Glib::RefPtr<Gtk::Adjustment> adj = scroll->get_vadjustment();
    double total = 0, worst = 0;
    int count = 0;
    for (;;) {
      const double bottom = adj->get_upper() - adj->get_page_size();
      const double notch = std::pow(adj->get_page_size(), 2.0 / 3.0);
      const double now = adj->get_value();
      if ((up ? now <= 0 : now >= bottom) || count > 100000) break;
      const auto start = std::chrono::steady_clock::now();
      adj->set_value(up ? std::max(0.0, now - notch) : std::min(bottom, now + notch));
      drawWhole(window, *scroll);
      const double ms = Ms(std::chrono::steady_clock::now() - start).count();
      steps.push_back(ms);
      total += ms;
      worst = std::max(worst, ms);
      ++count;
    }
    longest.push_back(worst);
    totals.push_back(total);
    stepsPerPass = count;
  }
};

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-image-thread-bench-XXXXXX", folder)) return 1;
  {
    World world;
    if (!world.ready) {
      std::fprintf(stderr, "the store did not take the two threads\n");
      quarn::bench::endDisplayBench(folder);
      return 1;
    }
    OpenThread text, images;
    if (!text.open(world, kTextPeer) || !images.open(world, kPicturePeer)) {
      std::fprintf(stderr, "a thread did not open\n");
      quarn::bench::endDisplayBench(folder);
      return 1;
    }
    // The threads take turns, so a busy moment on the machine falls on both.
    for (int pass = 0; pass < kPasses; ++pass) {
      text.pass(pass % 2 == 0);
      images.pass(pass % 2 == 0);
    }
    std::printf("messages: %d per thread; picture files: ", kMessages);
    for (const Picture& p : pictures()) std::printf("%s %zu KB  ", p.name.c_str(), p.base64.size() * 3 / 4 / 1024);
    std::printf("\nimage bubbles built: %d; steps per pass: pictures %d, text %d; %d passes each\n", images.bubbles,
                images.stepsPerPass, text.stepsPerPass, kPasses);
    std::printf("first pass (bottom to top), longest step: pictures %.2f ms, text %.2f ms, ratio %.2f\n",
                images.longest[0], text.longest[0], images.longest[0] / text.longest[0]);
    const double worstImages = quarn::bench::median(images.longest), worstText = quarn::bench::median(text.longest);
    std::printf("longest step, median of the passes: pictures %.2f ms, text %.2f ms, ratio %.2f (target <= 2)\n",
                worstImages, worstText, worstImages / worstText);
    quarn::bench::figure("image_thread", "longest scroll step, 50 pictures against 50 text rows", worstImages / worstText, 2);
    auto p95 = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() * 95 / 100];
    };
    std::printf("95th percentile step (a busy machine's hiccups left out): pictures %.2f ms, text %.2f ms, "
                "ratio %.2f\n",
                p95(images.steps), p95(text.steps), p95(images.steps) / p95(text.steps));
    std::printf("end to end, median of the passes: pictures %.1f ms, text %.1f ms, ratio %.2f; "
                "median step %.2f / %.2f ms\n",
                quarn::bench::median(images.totals), quarn::bench::median(text.totals),
                quarn::bench::median(images.totals) / quarn::bench::median(text.totals),
                quarn::bench::median(images.steps), quarn::bench::median(text.steps));
  }
  quarn::bench::endDisplayBench(folder);
  return 0;
}
