/*
 * Loads the staged Codec2 library with dlopen and calls it through its C interface, without the
 * C++ codec on top. The fixture opens the library and looks up six functions before each test,
 * then closes it afterwards. The tests check the exported names, the modes that create refuses,
 * and the frame sizes with one encode and decode per accepted mode. A state from create is passed
 * to the other calls and released with destroy.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "native/codec2_native/quarn_codec2.h"
#include "tests/headless/voice/voice_fixtures.hpp"

namespace quarn {
namespace {

using namespace voicetest;

class Codec2Native : public ::testing::Test {
protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's undefined functions at once, so a missing dependency fails
    // here with dlerror's text and not at a later call. RTLD_LOCAL keeps its symbols out of other
    // libraries' lookups.
    lib_ = dlopen(stagedCodec2Native().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    create = reinterpret_cast<decltype(create)>(dlsym(lib_, "quarn_codec2_create"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib_, "quarn_codec2_destroy"));
    samples = reinterpret_cast<decltype(samples)>(dlsym(lib_, "quarn_codec2_samples_per_frame"));
    bytes = reinterpret_cast<decltype(bytes)>(dlsym(lib_, "quarn_codec2_bytes_per_frame"));
    encode = reinterpret_cast<decltype(encode)>(dlsym(lib_, "quarn_codec2_encode"));
    decode = reinterpret_cast<decltype(decode)>(dlsym(lib_, "quarn_codec2_decode"));
    ASSERT_TRUE(create && destroy && samples && bytes && encode && decode);
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, so the handle may still be null here.
    if (lib_) dlclose(lib_);
  }

  void* lib_ = nullptr;
  // decltype takes the types from the header without evaluating the expression, so the pointers
  // follow its signatures and the test need not link against the library.
  decltype(&quarn_codec2_create) create = nullptr;
  decltype(&quarn_codec2_destroy) destroy = nullptr;
  decltype(&quarn_codec2_samples_per_frame) samples = nullptr;
  decltype(&quarn_codec2_bytes_per_frame) bytes = nullptr;
  decltype(&quarn_codec2_encode) encode = nullptr;
  decltype(&quarn_codec2_decode) decode = nullptr;
};

TEST_F(Codec2Native, ExportsExactlyTheSixFunctions) {
  const std::string out = mustRun({"nm", "-D", "--defined-only", stagedCodec2Native()});
  std::istringstream lines(out);
  std::vector<std::string> names;
  std::string addr, kind, name;
  // Each line of nm's output for a defined symbol has three fields: address, kind and name.
  while (lines >> addr >> kind >> name) {
    if (kind == "T" || kind == "W" || kind == "D" || kind == "B" || kind == "i") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quarn_codec2_bytes_per_frame", "quarn_codec2_create",
                                             "quarn_codec2_decode", "quarn_codec2_destroy", "quarn_codec2_encode",
                                             "quarn_codec2_samples_per_frame"}));
}

TEST_F(Codec2Native, RefusesModesOutsideTheList) {
  // 10 and 11 are modes the system codec2 knows but voice notes never use.
  for (int mode : {-1, 6, 7, 9, 10, 11, 12, 255}) EXPECT_EQ(create(mode), nullptr) << mode;
}

TEST_F(Codec2Native, FrameSizesAndOneFrameRoundTrip) {
  struct Mode {
    int mode, samples, bytes;
  };
  // Sizes follow from the bit rate and round up to whole bytes. Mode 0 is 3200 bit/s over 20 ms,
  // which is 64 bits or 8 bytes; mode 4 is 1300 bit/s over 40 ms, which is 52 bits and so 7 bytes.
  for (Mode m : {Mode{0, 160, 8}, Mode{1, 160, 6}, Mode{2, 320, 8}, Mode{3, 320, 7}, Mode{4, 320, 7},
                 Mode{5, 320, 6}, Mode{8, 320, 4}}) {
    SCOPED_TRACE(m.mode);
    CODEC2* st = create(m.mode);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(samples(st), m.samples);
    EXPECT_EQ(bytes(st), m.bytes);
    // One frame of silence in, exactly one frame of bytes and then samples
    // out: the guard areas after each frame stay untouched.
    std::vector<short> in(static_cast<std::size_t>(m.samples) + 64, 0);
    std::vector<unsigned char> bits(static_cast<std::size_t>(m.bytes) + 16, 0xA5);
    encode(st, bits.data(), in.data());
    for (std::size_t i = static_cast<std::size_t>(m.bytes); i < bits.size(); ++i) ASSERT_EQ(bits[i], 0xA5);
    std::vector<short> out(static_cast<std::size_t>(m.samples) + 64, 0x5A5A);
    decode(st, out.data(), bits.data());
    for (std::size_t i = static_cast<std::size_t>(m.samples); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A);
    destroy(st);
  }
}

} // namespace
} // namespace quarn
