// One keystroke in the own-page editor with 200 blocks: the state takes the
// new text and derives the Micron source, the change snapshot, the size line
// and the dirty flag. Baseline in the same run: one JSON dump of the same
// 200 blocks. Target: a keystroke under 3x its baseline.
#include <benchmark/benchmark.h>

#include "bench/kept_times.hpp"

#include <memory>
#include <string>

#include "lib/pages/logic/my_page_editor_state.hpp"

namespace {

struct Page {
  quarn::WebSocketService link{quarn::WebSocketServiceConfig{}};
  std::unique_ptr<quarn::MyPageEditorState> editor;
  quarn::Json blocks = quarn::Json::array();

  Page() {
    editor = std::make_unique<quarn::MyPageEditorState>(link, quarn::MyPageEditorInputs{}, nullptr);
    editor->setTitle("A page of two hundred blocks");
    const char* kinds[] = {"heading", "text", "text", "link", "divider"};
    for (int i = 0; i < 200; ++i) {
      const std::string kind = kinds[i % 5];
      editor->add(kind);
      const std::size_t at = editor->blocks().size() - 1;
      if (kind == "link") {
        editor->setBlockLabel(at, "Link number " + std::to_string(i));
        editor->setBlockTarget(at, ":/page/p" + std::to_string(i) + ".mu");
      } else if (kind != "divider") {
        editor->setBlockText(at, "Some words of block " + std::to_string(i) +
                                     " with `ticks`, \\slashes\\ and a second line\n#that starts oddly.");
      }
    }
    for (const auto& b : editor->blocks()) blocks.push_back(b.block.toJson());
  }
};

Page& page() {
  static Page p;
  return p;
}

void baseline(benchmark::State& state) {
  const quarn::Json& blocks = page().blocks;
  for (auto _ : state) benchmark::DoNotOptimize(blocks.dump());
}

void keystroke(benchmark::State& state) {
  quarn::MyPageEditorState& editor = *page().editor;
  const std::string base = editor.blocks()[101].block.text;
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    editor.setBlockText(101, longer ? base + "x" : base);
    benchmark::DoNotOptimize(editor.sizeLine());
    benchmark::DoNotOptimize(editor.dirty());
  }
}

} // namespace

BENCHMARK(baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(keystroke)->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  kept.ratio("my_pages", "keystroke in a 200-block page, against its JSON dump", "keystroke", "baseline", 3);
  return 0;
}
