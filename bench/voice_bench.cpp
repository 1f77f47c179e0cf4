// Voice codecs against the reference tools that call the same libraries:
// a minute of 16 kHz speech encoded and decoded by us and by opusenc/opusdec
// and sox + c2enc/c2dec. Both sides are measured the same way: as a whole
// process started per iteration (this program runs itself with --run for our
// side). Prints each ours/reference ratio at the end; the target is 1.2 at most.
#include <benchmark/benchmark.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_codec.hpp"

namespace {

using quarn::VoiceBytes;

// Path of this executable, which main() resolves before prepare() and registerAll() copy it into
// the command lines that start our side.
std::string gSelf;
// Scratch folder for every input and output. It is empty until prepare() creates the folder, so
// file() gives usable paths only after that.
std::string gDir;

std::string file(const std::string& name) { return gDir + "/" + name; }

// An empty file gives an empty vector, while one that cannot be opened throws; runOurs() turns
// that into exit code 1, which run() in the parent reports as a failed step.
VoiceBytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return VoiceBytes(std::istreambuf_iterator<char>(in), {});
}

// Truncating matters because each iteration writes to the same output name again.
void writeAll(const std::string& path, const VoiceBytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs a program to its end; throws when it fails.
void run(const std::vector<std::string>& argv) {
  // The pointers borrow from argv's strings, which outlive the synchronous spawn; the cast is
  // there only because GLib takes a non-const char array.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  // Tools such as sox are found through PATH, whereas gSelf contains slashes and is used as it
  // stands. Discarding the output keeps the children's messages out of the benchmark table.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  // The order of the tests matters: status holds a wait status only if the spawn itself succeeded,
  // and WEXITSTATUS means something only after WIFEXITED. A child killed by a signal therefore
  // counts as a failure too.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &status, &error) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string msg = error ? error->message : "exit status " + std::to_string(status);
    g_clear_error(&error);
    throw std::runtime_error(argv[0] + ": " + msg);
  }
}

std::string stagedCodec2() { return std::string(QUARN_STAGE_DIR) + "/lib/libcodec2_native.so"; }

// Our side, in a process of its own.
int runOurs(int argc, char** argv) {
  // argv[1] is --run, then come the operation, the input path and the output path, so a complete
  // request has argc == 5.
  const std::string op = argc > 2 ? argv[2] : "";
  try {
    quarn::Codec2VoiceCodec::setLibraryPath(stagedCodec2());
    if (op == "opus-encode" && argc == 5) {
      writeAll(argv[4], quarn::VoiceCodec::load()->encodeWavNow(readAll(argv[3])));
    } else if (op == "opus-decode" && argc == 5) {
      writeAll(argv[4], quarn::VoiceCodec::load()->decodeOggNow(readAll(argv[3])));
    } else if (op == "c2-encode" && argc == 5) {
      writeAll(argv[4], quarn::Codec2VoiceCodec::encodeWavNow(readAll(argv[3]), 0));
    } else if (op == "c2-decode" && argc == 5) {
      writeAll(argv[4], quarn::Codec2VoiceCodec::decodeNow(readAll(argv[3])));
    } else {
      std::fprintf(stderr, "unknown --run request\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// A minute of speech at 16 kHz, and the notes both decoders read.
void prepare() {
  // GLib returns a newly allocated path with the X's replaced; it is copied into gDir and then
  // freed.
  gchar* dir = g_dir_make_tmp("quarn-voice-bench-XXXXXX", nullptr);
  if (!dir) throw std::runtime_error("no temporary folder");
  gDir = dir;
  g_free(dir);
  run({"espeak-ng", "-w", file("espeak.wav"),
       "Voice notes travel over the mesh, from one radio to the next, until they reach the person "
       "they were meant for. The quick brown fox jumps over the lazy dog."});
  // repeat 20 appends twenty copies to the first, so 21 in all, and trim cuts them to 60 seconds.
  // The spoken clip must last at least 60 / 21, about 2.9 seconds, to fill the minute.
  run({"sox", file("espeak.wav"), "-r", "16000", file("speech.wav"), "repeat", "20", "trim", "0", "60"});
  // The notes are made once here, apart from the out.* files, so the decode benchmarks have their
  // input even when a filter leaves the encode ones out.
  run({gSelf, "--run", "opus-encode", file("speech.wav"), file("note.opus")});
  run({gSelf, "--run", "c2-encode", file("speech.wav"), file("note.c2")});
}

// g_rmdir removes only an empty folder, so a new file name used in any step has to be added to
// this list. Names that were never created just fail to unlink, which does no harm.
void cleanup() {
  for (const char* name : {"espeak.wav", "speech.wav", "note.opus", "note.c2", "out.opus", "out.wav", "out.c2",
                           "out.raw", "speech8k.raw"}) {
    g_unlink(file(name).c_str());
  }
  g_rmdir(gDir.c_str());
}

// One iteration runs all steps in order, so a two-step reference is charged for the sum of both
// processes.
void bench(benchmark::State& state, const std::vector<std::vector<std::string>>& steps) {
  for (auto _ : state) {
    for (const auto& step : steps) run(step);
  }
}

void registerAll() {
  auto add = [](const char* name, std::vector<std::vector<std::string>> steps) {
    // The steps are captured by value because the lambda runs long after registerAll() has
    // returned. Real time is needed since the work happens in child processes, which this
    // process's own CPU time leaves out.
    benchmark::RegisterBenchmark(name, [steps](benchmark::State& s) { bench(s, steps); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  };
  add("OpusEncode/ours", {{gSelf, "--run", "opus-encode", file("speech.wav"), file("out.opus")}});
  add("OpusEncode/reference",
      {{"opusenc", "--quiet", "--bitrate", "12", "--framesize", "20", file("speech.wav"), file("out.opus")}});
  add("OpusDecode/ours", {{gSelf, "--run", "opus-decode", file("note.opus"), file("out.wav")}});
  add("OpusDecode/reference", {{"opusdec", "--quiet", "--rate", "48000", file("note.opus"), file("out.wav")}});
  add("Codec2Encode/ours", {{gSelf, "--run", "c2-encode", file("speech.wav"), file("out.c2")}});
  // c2enc reads headerless 8 kHz samples, so the conversion by sox belongs to the reference's
  // time; our side starts from the 16 kHz WAV and does the whole job in one process.
  add("Codec2Encode/reference", {{"sox", file("speech.wav"), "-r", "8000", "-t", "raw", file("speech8k.raw")},
                                 {"c2enc", "3200", file("speech8k.raw"), file("out.c2")}});
  add("Codec2Decode/ours", {{gSelf, "--run", "c2-decode", file("note.c2"), file("out.wav")}});
  add("Codec2Decode/reference", {{"c2dec", "3200", file("note.c2"), file("out.raw")}});
}

// Collects each benchmark's real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // function_name is the registered name without the suffixes the library adds for minimum time
    // and real time, so main() can look up "OpusEncode/ours" directly.
    for (const auto& r : runs) times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
  // This has to come before the set-up: a child that went on to prepare() would start further
  // copies of itself.
  if (argc > 1 && std::string(argv[1]) == "--run") return runOurs(argc, argv);

  char self[PATH_MAX];
  // readlink does not terminate the string, so the length n is what delimits the path below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  gSelf.assign(self, static_cast<std::size_t>(n));

  benchmark::Initialize(&argc, argv);
  try {
    // Must precede registerAll(), which builds its paths from gDir.
    prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 1;
  }
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nours / reference (whole process, same input; target <= 1.2):\n");
  for (const char* what : {"OpusEncode", "OpusDecode", "Codec2Encode", "Codec2Decode"}) {
    const auto ours = reporter.times.find(std::string(what) + "/ours");
    const auto ref = reporter.times.find(std::string(what) + "/reference");
    // A benchmark filter can leave out either half of a pair, and then no ratio is printed. Both
    // times are in milliseconds, so the unit cancels: 90 ms against 75 ms gives 1.20, just on the
    // target.
    if (ours != reporter.times.end() && ref != reporter.times.end() && ref->second > 0) {
      std::printf("  %-13s %.2f\n", what, ours->second / ref->second);
      quarn::bench::figure("voice", std::string(what) + ", whole process, against the reference", ours->second / ref->second,
                           1.2);
    }
  }
  benchmark::Shutdown();
  cleanup();
  return 0;
}
