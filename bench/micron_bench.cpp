// Reading a Micron page against the least any reader must do with the same
// bytes, measured in the same run: converting the text the parser reads
// (at most 262,144 UTF-16 units) and splitting it into line strings. Pages: a realistic 1 MB page (the parser
// reads its first 262,144 units) and adversarial ones (a 262,144-unit line
// of "`[", of "``", of combining marks; 100 × 12 tables; 1,000 links).
// Target: every parse under 2x its baseline.
#include <benchmark/benchmark.h>

#include "bench/kept_times.hpp"

#include <string>
#include <vector>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/micron_text.hpp"

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::string realistic() {
  return repeat(">Node news`:news\n"
                "`c`!Welcome`! to the node.`a\n"
                "Plain text with `_underline`_, `*italics`* and `Ff80colour`f, then `[a link`:/page/a.mu] and more words.\n"
                "`[Directory`:/page/directory.mu]  `[About`:/page/about.mu`user|k=v]\n"
                ">>Form\n"
                "Name: `<16|name`Ann>  `<?|ok|yes|*`> agree\n"
                "-\n"
                "`t\n| a | b | c |\n|:-|:-:|-:|\n| 1 | 2 | 3 |\n`t\n"
                "A longer paragraph of ordinary prose that goes on for a while so that lines are of a typical length.\n",
                1 << 20);
}

std::string tables() {
  std::string s;
  for (int t = 0; t < 30; ++t) {
    s += "`t\n";
    for (int r = 0; r < 100; ++r) {
      s += "|";
      for (int c = 0; c < 12; ++c) s += " cell " + std::to_string(c) + " |";
      s += "\n";
    }
    s += "`t\n";
  }
  return s;
}

std::string links() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += "`[Link " + std::to_string(i) + "`:/page/p" + std::to_string(i) + ".mu`a|b]\n";
  return s;
}

const std::vector<std::pair<const char*, std::string>>& pages() {
  static const std::vector<std::pair<const char*, std::string>> all{
      {"realistic_1MB", realistic()},
      {"line_of_brackets", repeat("`[", 262144)},
      {"line_of_backticks", repeat("``", 262144)},
      {"line_of_marks", "a" + repeat("\u0301", 262143 * 2)},
      {"tables_100x12", tables()},
      {"links_1000", links()},
  };
  return all;
}

void baseline(benchmark::State& state) {
  const std::string& page = pages()[static_cast<std::size_t>(state.range(0))].second;
  for (auto _ : state) {
    // As much text as the parser reads: a longer page is cut where it cuts.
    const std::u16string wide = quarn::micronUtf16(page, quarn::MicronParser::kMaxSource);
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = wide.find(u'\n', start);
      lines.emplace_back(wide.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
      if (at == std::u16string::npos) break;
      start = at + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetLabel(pages()[static_cast<std::size_t>(state.range(0))].first);
}

void parse(benchmark::State& state) {
  const std::string& page = pages()[static_cast<std::size_t>(state.range(0))].second;
  for (auto _ : state) benchmark::DoNotOptimize(quarn::MicronParser().parse(page));
  state.SetLabel(pages()[static_cast<std::size_t>(state.range(0))].first);
}

} // namespace

BENCHMARK(baseline)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(parse)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  for (std::size_t i = 0; i < pages().size(); ++i) {
    const std::string n = std::to_string(i);
    kept.ratio("micron", std::string("parse of ") + pages()[i].first + ", against converting and splitting", "parse/" + n,
               "baseline/" + n, 2);
  }
  return 0;
}
