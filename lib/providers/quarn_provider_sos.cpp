// SOS stand-down.
#include "lib/providers/quarn_provider.hpp"

namespace quarn {

std::size_t QuarnProvider::sosReachedCount() const { return _sosReached.size(); }

} // namespace quarn
