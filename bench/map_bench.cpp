// The basemap drawn into a 1280 × 800 view, against cairo filling the same
// surface in the same run: cold frames (read, inflate, decode and draw every
// tile) at zoom 2, 5 and 10 (overzoomed from the archive's zoom 7), and a warm
// frame (tiles already drawn, the view panned 37 px).
#include <cmath>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <cairomm/cairomm.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/logic/offline_map.hpp"
#include "lib/map/tile_renderer.hpp"
#include "lib/theme/logic/assets.hpp"

namespace {

using namespace quarn::map;

constexpr int kW = 1280, kH = 800;
constexpr quarn::Rgba kSea{0xE7, 0xED, 0xF1, 255};

std::shared_ptr<const OfflineMapResult> basemap() {
  static std::shared_ptr<const OfflineMapResult> result = [] {
    quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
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

void paintInto(const Cairo::RefPtr<Cairo::Context>& cr, const VisibleTile& t,
               const Cairo::RefPtr<Cairo::ImageSurface>& surface) {
  cr->save();
  cr->translate(std::round(t.x), std::round(t.y));
  cr->scale(std::round(t.size) / 256, std::round(t.size) / 256);
  cr->set_source(surface, 0, 0);
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->rectangle(0, 0, 256, 256);
  cr->fill();
  cr->restore();
}

void coldFrame(const MapCamera& cam, const Cairo::RefPtr<Cairo::Context>& cr) {
  auto map = basemap();
  for (const auto& t : visibleTiles(cam)) {
    const TileXY source = sourceTileFor(t.id, map->tiles->maxZoom());
    DecodedTile decoded{source, {}};
    if (auto bytes = map->tiles->provide(source.z, source.x, source.y).bytes) decoded.layers = decodeMvt(*bytes);
    paintInto(cr, t, renderTile(decoded, t.id, map->style, 256, kSea));
  }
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

void BM_ColdFrame(benchmark::State& state) {
  MapCamera cam({47.05, 8.31}, static_cast<double>(state.range(0)));
  cam.setViewport(kW, kH);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  for (auto _ : state) {
    coldFrame(cam, cr);
    surface->flush();
  }
}
BENCHMARK(BM_ColdFrame)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_WarmFramePanned37(benchmark::State& state) {
  MapCamera cam({47.05, 8.31}, 5);
  cam.setViewport(kW, kH);
  auto map = basemap();
  std::map<std::tuple<int, std::uint32_t, std::uint32_t>, Cairo::RefPtr<Cairo::ImageSurface>> cache;
  cam.panBy(37, 0);
  for (const auto& t : visibleTiles(cam)) {
    const TileXY source = sourceTileFor(t.id, map->tiles->maxZoom());
    DecodedTile decoded{source, {}};
    if (auto bytes = map->tiles->provide(source.z, source.x, source.y).bytes) decoded.layers = decodeMvt(*bytes);
    cache[{t.id.z, t.id.x, t.id.y}] = renderTile(decoded, t.id, map->style, 256, kSea);
  }
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  for (auto _ : state) {
    for (const auto& t : visibleTiles(cam)) paintInto(cr, t, cache[{t.id.z, t.id.x, t.id.y}]);
    surface->flush();
  }
}
BENCHMARK(BM_WarmFramePanned37);

} // namespace

BENCHMARK_MAIN();
