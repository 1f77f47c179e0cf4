// Reading an invitation code out of a large paste, against GLib's base64
// decoder over the same megabyte in the same run:
//  - a 1 MB chat paste with the code at its end;
//  - the code's prefix followed by 1 MB of one-letter words (the worst case
//    for dropping trailing words one at a time).
// Target: each under 5x the baseline.
#include <benchmark/benchmark.h>

#include "bench/kept_times.hpp"

#include <glib.h>

#include <string>

#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"

namespace {

constexpr std::size_t kMegabyte = 1 << 20;

const std::string& invitation() {
  static const std::string bytes = "{\"network_id\":\"c3a91f0e5b7d2468ace013579bdf2468\",\"name\":\"Harbor Watch\","
                                   "\"secret\":\"" + std::string(48, 'f') + "\"}";
  return bytes;
}

const std::string& chatPaste() {
  static const std::string text = [] {
    std::string t;
    const std::string line = "Morning! The relay on the north ridge is back online, see you at the hut.\n";
    while (t.size() + line.size() < kMegabyte) t += line;
    return t + quarn::encodeInvitationCode(invitation());
  }();
  return text;
}

const std::string& oneLetterWords() {
  static const std::string text = [] {
    std::string t = "quarn-invite:" + quarn::base64Encode(invitation());
    while (t.size() < kMegabyte) t += " a";
    return t;
  }();
  return text;
}

void glibDecode(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    gsize length = 0;
    guchar* out = g_base64_decode(text.c_str(), &length);
    benchmark::DoNotOptimize(out);
    g_free(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void codeDecode(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto bytes = quarn::decodeInvitationCode(text);
    if (!bytes) state.SkipWithError("no invitation found");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_GlibBase64_ChatPaste(benchmark::State& s) { glibDecode(s, chatPaste()); }
void BM_InviteCode_ChatPaste(benchmark::State& s) { codeDecode(s, chatPaste()); }
void BM_GlibBase64_OneLetterWords(benchmark::State& s) { glibDecode(s, oneLetterWords()); }
void BM_InviteCode_OneLetterWords(benchmark::State& s) { codeDecode(s, oneLetterWords()); }

BENCHMARK(BM_GlibBase64_ChatPaste)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InviteCode_ChatPaste)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlibBase64_OneLetterWords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InviteCode_OneLetterWords)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  kept.ratio("invite_code", "code read from a 1 MB chat paste, against base64", "BM_InviteCode_ChatPaste",
             "BM_GlibBase64_ChatPaste", 5);
  kept.ratio("invite_code", "code read from 1 MB of one-letter words, against base64", "BM_InviteCode_OneLetterWords",
             "BM_GlibBase64_OneLetterWords", 5);
  return 0;
}
