#pragma once
// A state store with no back end for benchmarks: its link never connects,
// so nothing but the measured work runs.
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/clock.hpp"

namespace quarn::bench {

struct OfflineStore {
  FakeClock clock;
  MemoryPreferences prefs;
  std::unique_ptr<QuarnProvider> store;

  OfflineStore() {
    QuarnProviderDeps d;
    d.link.port = 1;
    d.link.tokenPath = []() -> std::optional<std::string> { return std::nullopt; };
    d.clock = &clock;
    d.preferences = &prefs;
    d.host.hasBundledBackend = [] { return false; };
    store = std::make_unique<QuarnProvider>(std::move(d));
    drainMainLoop();
  }
  ~OfflineStore() {
    store.reset();
    drainMainLoop();
  }

  static void drainMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

} // namespace quarn::bench
