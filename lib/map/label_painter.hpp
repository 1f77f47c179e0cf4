#pragma once
// The view's one label pass: labels by priority (lower sort key first), each
// left out when it would touch a label already drawn or stands well outside
// the view. A label's text and halo are drawn once into a small image and
// kept, so a frame only copies them: stroking the glyph outlines of a halo
// costs far more than the rest of a frame.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairomm/cairomm.h>
#include <pangomm/context.h>
#include <pangomm/layout.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/tile_renderer.hpp"

namespace quarn::map {

class LabelPainter {
public:
  // At most this many label images are kept, the least recently drawn
  // giving way first.
  static constexpr std::size_t kMaxImages = 512;

  // Returns how many labels were drawn.
  std::size_t draw(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Context>& pango,
                   const MapCamera& camera, std::vector<LabelCandidate> labels);
  void clear();
  std::size_t imageBytes() const { return bytes_; }

private:
  struct Image {
    int width = 0, height = 0; // the text's box, in view pixels
    int pad = 0;
    // Laid out when first met; drawn (text and halo, `pad` px around the
    // text's box) only once it is placed, as most labels of a busy view
    // give way to others.
    Glib::RefPtr<Pango::Layout> layout;
    Cairo::RefPtr<Cairo::ImageSurface> surface;
  };
  using Lru = std::list<std::pair<std::string, Image>>;
  Image& imageFor(const LabelCandidate& label, const Glib::RefPtr<Pango::Context>& pango, double scale);
  void render(Image& image, const LabelCandidate& label, double scale);

  Lru lru_;
  std::unordered_map<std::string, Lru::iterator> byKey_;
  std::size_t bytes_ = 0;
};

} // namespace quarn::map
