// Interface toggles and configuration: what the connection sequence needs.
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

Task<void> QuarnProvider::fetchIfacConfig() {
  auto disposed = _disposed;
  try {
    auto request = _send("get_ifac_config");
    co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchIfacConfig error: ") + e.what());
    co_return;
  }
  if (*disposed) co_return;
  notifyListeners();
}

} // namespace quarn
