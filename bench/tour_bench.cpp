// One frame of the guided tour's dimming layer (the even-odd hole around the
// target and the pulsing ring, plus the per-frame ring arithmetic) against
// cairo filling the same 1280 × 800 surface with one rectangle, in the same
// run. The target's measurement is a coordinate translation and is left out:
// it needs a window.
#include <benchmark/benchmark.h>

#include "bench/kept_times.hpp"
#include <cairomm/cairomm.h>

#include "lib/screens/setup/logic/tour_logic.hpp"
#include "lib/screens/setup/onboarding_tour.hpp"

namespace {

constexpr int kW = 1280, kH = 800;

void BM_FillOneRectangle(benchmark::State& state) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  for (auto _ : state) {
    cr->rectangle(0, 0, kW, kH);
    cr->set_source_rgba(11 / 255.0, 14 / 255.0, 19 / 255.0, 0.5);
    cr->fill();
    surface->flush();
  }
}
BENCHMARK(BM_FillOneRectangle);

void BM_TourSpotlightFrame(benchmark::State& state) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kW, kH);
  auto cr = Cairo::Context::create(surface);
  const quarn::Rect target{8, 140, 66, 56};
  double elapsed = 0;
  for (auto _ : state) {
    elapsed += 16.7;
    const quarn::TourSpotlightPainter painter(target, quarn::setup::tourPulseAt(elapsed), quarn::Color(0xFF19BBD9));
    painter.paint(cr, kW, kH);
    surface->flush();
  }
}
BENCHMARK(BM_TourSpotlightFrame);

} // namespace

int main(int argc, char** argv) {
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runKeeping(argc, argv, kept)) return 1;
  kept.ratio("tour", "one frame of the dimming layer, against one filled rectangle", "BM_TourSpotlightFrame",
             "BM_FillOneRectangle", 3);
  return 0;
}
