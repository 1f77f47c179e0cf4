// The basemap drawn into a 1280 × 720 view, against cairo filling the same
// surface in the same run. Views: the world, the Aegean at the archive's
// deepest zoom (7, coastlines and islands everywhere), the Aegean at zoom 10
// (enlarged from zoom 7) and the Map tab's opening view over the stand-in's
// people near Lucerne (zoom 13).
//
// - Tiles: what the view's workers do for one whole view (read, inflate,
//   decode and draw every visible tile).
// - Frame: what the main loop does on every frame once the tiles are drawn
//   (copy them into the view, then place and draw the labels): the first
//   frame of a view draws every label's image, the next ones reuse them.
// Counters: tiles in view, the decoded tiles' memory and the drawn tiles'
// memory for the view, and the bound of the view's tile cache (its most
// drawn tiles plus its most decoded tiles, the largest in the archive).
//
// QUARN_BENCH_ASSETS names another assets folder (map/world_z7.pmtiles and
// the styles) to measure an older archive the same way.
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <cairomm/cairomm.h>
#include <pangomm/init.h>

#include "lib/map/label_painter.hpp"
#include "lib/map/logic/camera.hpp"
#include "lib/map/logic/offline_map.hpp"
#include "lib/map/map_view.hpp"
#include "lib/map/tile_renderer.hpp"
#include "lib/theme/logic/assets.hpp"

namespace {

using namespace quarn::map;

constexpr int kW = 1280, kH = 720;
constexpr int kTilePx = 256;
constexpr quarn::Rgba kSea{0xE7, 0xED, 0xF1, 255};

struct View {
  const char* name;
  LatLon centre;
  double zoom;
};
constexpr View kViews[] = {
    {"world_z2", {20, 10}, 2},
    {"aegean_z7", {38.3, 25.0}, 7},
    {"aegean_z10", {37.9, 23.7}, 10}, // Athens and the Saronic Gulf
    {"lucerne_z13", {47.05, 8.31}, 13},
};

std::shared_ptr<const OfflineMapResult> basemap() {
  static std::shared_ptr<const OfflineMapResult> result = [] {
    const char* other = std::getenv("QUARN_BENCH_ASSETS");
    quarn::assets::setDirOverride(other ? std::string(other) : std::string(QUARN_STAGE_DIR) + "/assets");
    return OfflineMap::open([] {
      OfflineMapDeps d;
      d.installedArchive = [] { return quarn::assets::file(kBasemapAsset); };
      d.loadAsset = [](const std::string& key) -> std::optional<std::string> {
        auto path = quarn::assets::file(key);
        if (!path) return std::nullopt;
        std::FILE* f = std::fopen(path->c_str(), "rb");
        if (!f) return std::nullopt;
        std::string bytes;
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
        return bytes;
      };
      d.copyFolder = [] { return std::optional<std::string>(); };
      d.preferences = [] { return static_cast<quarn::Preferences*>(nullptr); };
      d.buildId = [] { return std::optional<std::string>(); };
      return d;
    }());
  }();
  return result;
}

struct VisibleTile {
  TileXY id;
  double x, y, size;
};

std::vector<VisibleTile> visibleTiles(const MapCamera& cam) {
  std::vector<VisibleTile> out;
  const int tz = static_cast<int>(std::lround(cam.zoom()));
  const double n = std::exp2(tz), px = cam.worldPx() / n;
  const WorldPoint tl = cam.toWorld({0, 0}), br = cam.toWorld({double(kW), double(kH)});
  for (long ty = std::max(0L, long(std::floor(tl.y * n))); ty <= std::min(long(n) - 1, long(std::floor(br.y * n))); ++ty) {
    for (long tx = long(std::floor(tl.x * n)); tx <= long(std::floor(br.x * n)); ++tx) {
      const auto wx = static_cast<std::uint32_t>(((tx % long(n)) + long(n)) % long(n));
      const ScreenPoint s = cam.toScreen(WorldPoint{(tx + 0.0) / n, (ty + 0.0) / n});
      out.push_back({{tz, wx, static_cast<std::uint32_t>(ty)}, s.x, s.y, px});
    }
  }
  return out;
}

std::shared_ptr<const DecodedTile> decode(TileXY source) {
  auto tile = std::make_shared<DecodedTile>();
  tile->id = source;
  if (auto bytes = basemap()->tiles->provide(source.z, source.x, source.y).bytes) tile->layers = decodeMvt(*bytes);
  return tile;
}

// What a decoded tile holds on the heap (the allocator's own overhead aside).
std::size_t decodedBytes(const DecodedTile& t) {
  std::size_t n = sizeof(DecodedTile);
  for (const MvtLayer& l : t.layers) {
    n += sizeof(MvtLayer) + l.name.capacity() + l.features.capacity() * sizeof(MvtFeature);
    for (const MvtFeature& f : l.features) {
      n += f.parts.capacity() * sizeof(f.parts[0]) + f.properties.capacity() * sizeof(f.properties[0]);
      for (const auto& p : f.parts) n += p.capacity() * sizeof(MvtPoint);
      for (const auto& [k, v] : f.properties) {
        n += k.capacity();
        if (const auto* s = std::get_if<std::string>(&v)) n += s->capacity();
      }
    }
  }
  return n;
}

// The largest decoded tile of the archive's deepest zoom.
std::size_t largestDecodedBytes() {
  static const std::size_t largest = [] {
    std::size_t most = 0;
    const int z = basemap()->tiles->maxZoom();
    for (std::uint32_t x = 0; x < (1u << z); ++x) {
      for (std::uint32_t y = 0; y < (1u << z); ++y) most = std::max(most, decodedBytes(*decode({z, x, y})));
    }
    return most;
  }();
  return largest;
}

void paintInto(const Cairo::RefPtr<Cairo::Context>& cr, const VisibleTile& t,
               const Cairo::RefPtr<Cairo::ImageSurface>& surface) {
  cr->save();
  cr->translate(std::round(t.x), std::round(t.y));
  cr->scale(std::round(t.size) / kTilePx, std::round(t.size) / kTilePx);
  cr->set_source(surface, 0, 0);
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->rectangle(0, 0, kTilePx, kTilePx);
  cr->fill();
  cr->restore();
}

MapCamera cameraFor(const View& v) {
  MapCamera cam(v.centre, v.zoom);
  cam.setViewport(kW, kH);
  return cam;
}

void BM_CairoFill(benchmark::State& state) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  for (auto _ : state) {
    cr->set_source_rgb(0.9, 0.93, 0.95);
    cr->paint();
    surface->flush();
    benchmark::DoNotOptimize(surface->get_data());
  }
}
BENCHMARK(BM_CairoFill);

void BM_Tiles(benchmark::State& state) {
  const View& view = kViews[state.range(0)];
  state.SetLabel(view.name);
  const MapCamera cam = cameraFor(view);
  const auto map = basemap();
  const auto tiles = visibleTiles(cam);
  for (auto _ : state) {
    for (const auto& t : tiles) {
      auto decoded = decode(sourceTileFor(t.id, map->tiles->maxZoom()));
      benchmark::DoNotOptimize(renderTile(*decoded, t.id, map->style, kTilePx, kSea)->get_data());
    }
  }
  state.counters["tiles"] = double(tiles.size());
}
BENCHMARK(BM_Tiles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Frame(benchmark::State& state) {
  const View& view = kViews[state.range(0)];
  const bool freshLabels = state.range(1) == 1;
  state.SetLabel(std::string(view.name) + (freshLabels ? " first" : " next"));
  const MapCamera cam = cameraFor(view);
  const auto map = basemap();
  std::map<std::tuple<int, std::uint32_t, std::uint32_t>, std::shared_ptr<const DecodedTile>> decoded;
  std::vector<std::pair<VisibleTile, Cairo::RefPtr<Cairo::ImageSurface>>> drawn;
  for (const auto& t : visibleTiles(cam)) {
    const TileXY source = sourceTileFor(t.id, map->tiles->maxZoom());
    auto& d = decoded[{source.z, source.x, source.y}];
    if (!d) d = decode(source);
    drawn.emplace_back(t, renderTile(*d, t.id, map->style, kTilePx, kSea));
  }
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  auto pango = Pango::Layout::create(cr)->get_context();
  LabelPainter painter;
  std::size_t drawnLabels = 0;
  for (auto _ : state) {
    if (freshLabels) painter.clear();
    for (const auto& [t, s] : drawn) paintInto(cr, t, s);
    // As the view does: labels from the source tiles under the view.
    std::vector<LabelCandidate> labels;
    for (const auto& [key, d] : decoded) {
      auto more = tileLabels(*d, map->style, cam.zoom());
      labels.insert(labels.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    drawnLabels = painter.draw(cr, pango, cam, std::move(labels));
    surface->flush();
  }
  std::size_t decodedTotal = 0;
  for (const auto& [key, d] : decoded) decodedTotal += decodedBytes(*d);
  const double tileBytes = double(kTilePx) * kTilePx * 4;
  state.counters["tiles"] = double(drawn.size());
  state.counters["labels"] = double(drawnLabels);
  state.counters["label_images_MB"] = double(painter.imageBytes()) / (1 << 20);
  state.counters["decoded_MB"] = double(decodedTotal) / (1 << 20);
  state.counters["drawn_MB"] = double(drawn.size()) * tileBytes / (1 << 20);
  state.counters["cache_bound_MB"] =
      (double(MapView::kMaxRenderedTiles) * tileBytes + double(MapView::kMaxDecodedTiles) * double(largestDecodedBytes())) /
      (1 << 20);
}
BENCHMARK(BM_Frame)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  Pango::init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
