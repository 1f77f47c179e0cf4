// Preloaded into the client by the soak (LD_PRELOAD): a 10 ms tick on the
// default main context, at the priority input events are handled at. A tick
// that comes late means the loop was busy for that long and a key press
// would have waited as long. Once a second the longest gaps so far (with
// when they happened) and a count of gaps by size are written to the file
// named by QUARN_SOAK_PROBE_OUT; nothing happens without it. Every ten
// seconds a line goes to the same name with ".heap" added: the seconds
// since start, the bytes malloc holds for the program (what RSS cannot tell
// from allocator slack) and the number of GLib quarks (interned strings,
// never freed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <malloc.h>

namespace {

constexpr gint64 kTickUs = 10'000;

struct Gap {
  gint64 lengthUs;
  gint64 atUs; // since the probe started
};

struct Probe {
  std::string out;
  gint64 startUs = 0;
  gint64 lastUs = 0;
  gint64 lastWriteUs = 0;
  gint64 lastHeapUs = 0;
  unsigned sample = 0;
  std::vector<Gap> longest; // the 10 longest, longest first
  std::vector<Gap> longestLate; // the same after the first 30 s
  std::uint64_t over[4] = {0, 0, 0, 0}; // > 50, 100, 250, 1000 ms
};

Probe* probe = nullptr;

void keep(std::vector<Gap>& list, Gap gap) {
  list.push_back(gap);
  std::sort(list.begin(), list.end(), [](const Gap& a, const Gap& b) { return a.lengthUs > b.lengthUs; });
  if (list.size() > 10) list.pop_back();
}

void write(const Probe& p, gint64 now) {
  const std::string tmp = p.out + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "running %.0f s\n", static_cast<double>(now - p.startUs) / 1e6);
  std::fprintf(f, "gaps over 50 ms: %llu, over 100 ms: %llu, over 250 ms: %llu, over 1 s: %llu\n",
               static_cast<unsigned long long>(p.over[0]), static_cast<unsigned long long>(p.over[1]),
               static_cast<unsigned long long>(p.over[2]), static_cast<unsigned long long>(p.over[3]));
  auto list = [&](const char* title, const std::vector<Gap>& gaps) {
    std::fprintf(f, "%s:", title);
    for (const Gap& g : gaps) std::fprintf(f, " %.0f ms at %.0f s;", g.lengthUs / 1e3, g.atUs / 1e6);
    std::fprintf(f, "\n");
  };
  list("longest gaps", p.longest);
  list("longest gaps after 30 s", p.longestLate);
  std::fclose(f);
  std::rename(tmp.c_str(), p.out.c_str());
}

// The next quark's number is how many there are; the probe's own names add
// one every ten seconds.
GQuark quarkCount(unsigned sample) {
  const std::string name = "quarn-soak-probe-" + std::to_string(sample);
  return g_quark_from_string(name.c_str());
}

void writeHeap(Probe& p, gint64 now) {
  const std::string path = p.out + ".heap";
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return;
  const struct mallinfo2 m = mallinfo2();
  std::fprintf(f, "%.0f %zu %u\n", static_cast<double>(now - p.startUs) / 1e6, m.uordblks + m.hblkhd,
               quarkCount(p.sample++));
  std::fclose(f);
}

gboolean tick(gpointer) {
  Probe& p = *probe;
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - p.lastUs - kTickUs;
  p.lastUs = now;
  if (gap > 0) {
    const Gap g{gap, now - p.startUs};
    keep(p.longest, g);
    if (g.atUs > 30'000'000) keep(p.longestLate, g);
    const gint64 limits[4] = {50'000, 100'000, 250'000, 1'000'000};
    for (int i = 0; i < 4; ++i) p.over[i] += gap > limits[i] ? 1 : 0;
  }
  if (now - p.lastWriteUs >= 1'000'000) {
    p.lastWriteUs = now;
    write(p, now);
  }
  if (now - p.lastHeapUs >= 10'000'000) {
    p.lastHeapUs = now;
    writeHeap(p, now);
  }
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void startProbe() {
  const char* out = std::getenv("QUARN_SOAK_PROBE_OUT");
  if (!out || !*out) return;
  probe = new Probe;
  probe->out = out;
  // Programs the client starts inherit the preload, not the probe.
  unsetenv("QUARN_SOAK_PROBE_OUT");
  probe->startUs = probe->lastUs = probe->lastWriteUs = probe->lastHeapUs = g_get_monotonic_time();
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kTickUs / 1000), &tick, nullptr, nullptr);
}

} // namespace
