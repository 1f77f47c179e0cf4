// A one-shot command line over the voice codecs, for tests that need a fresh
// process: codec2's decoder draws unvoiced phases from a process-wide random
// sequence, so only a first decode in a process matches c2dec sample for
// sample.
//
//   quarn_voice_cli c2-encode <codec2_native> <in.wav> <out.c2> <mode>
//   quarn_voice_cli c2-decode <codec2_native> <in.c2> <out.wav>
//   quarn_voice_cli opus-encode <in.wav> <out.opus>
//   quarn_voice_cli opus-decode <in.opus> <out.wav>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_codec.hpp"

namespace {
quarn::VoiceBytes readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return quarn::VoiceBytes(std::istreambuf_iterator<char>(in), {});
}
void writeAll(const char* path, const quarn::VoiceBytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}
} // namespace

int main(int argc, char** argv) {
  using namespace quarn;
  try {
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "c2-encode" && argc == 6) {
      Codec2VoiceCodec::setLibraryPath(argv[2]);
      writeAll(argv[4], Codec2VoiceCodec::encodeWavNow(readAll(argv[3]), std::atoi(argv[5])));
    } else if (op == "c2-decode" && argc == 5) {
      Codec2VoiceCodec::setLibraryPath(argv[2]);
      writeAll(argv[4], Codec2VoiceCodec::decodeNow(readAll(argv[3])));
    } else if (op == "opus-encode" && argc == 4) {
      writeAll(argv[3], VoiceCodec::load()->encodeWavNow(readAll(argv[2])));
    } else if (op == "opus-decode" && argc == 4) {
      writeAll(argv[3], VoiceCodec::load()->decodeOggNow(readAll(argv[2])));
    } else {
      std::fprintf(stderr, "usage: see the comment at the top of voice_cli.cpp\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
