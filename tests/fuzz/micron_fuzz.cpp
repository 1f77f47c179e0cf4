// libFuzzer entry for the Micron parser (built by the "fuzz" preset; run
// with scripts/fuzz.sh).
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "tests/fuzz/micron_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = quarn::test::micronBrokenPromise(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "Micron promise broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
