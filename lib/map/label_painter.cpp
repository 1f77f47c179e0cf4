/*
 * Places labels in sort-key order, leaving out those that would overlap, and copies each placed
 * one from a cached image. draw() gets an entry from imageFor(), which only lays out and measures
 * the text because placement needs no more than its size; render() then paints the surface for a
 * label that has won a place. The cache is a list in order of use plus a map of iterators into it,
 * and bytes_ sums the finished surfaces, so all three must change together.
 */
#include "lib/map/label_painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/theme/logic/text_style.hpp"

namespace quarn::map {

namespace {

// Sizes that follow the zoom are drawn in half-pixel steps, so that zooming
// within a level reuses the images instead of drawing every label anew.
double quantised(double size) { return std::max(1.0, std::round(size * 2) / 2); }

// Holds what changes a label's pixels, with the size already rounded: sizes 12.1 and 12.2 both
// become 12 and share one image. The separator keeps text that ends in digits apart from the
// numbers.
std::string keyOf(const LabelCandidate& l, double scale) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "\x1f%g|%g|%g|%g|%02x%02x%02x%02x|%02x%02x%02x%02x", quantised(l.size),
                l.haloWidth, l.letterSpacing, scale, l.color.red, l.color.green, l.color.blue, l.color.alpha,
                l.halo.red, l.halo.green, l.halo.blue, l.halo.alpha);
  return l.text + numbers;
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Rgba c) {
  cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

} // namespace

void LabelPainter::clear() {
  lru_.clear();
  byKey_.clear();
  bytes_ = 0;
}

LabelPainter::Image& LabelPainter::imageFor(const LabelCandidate& label, const Glib::RefPtr<Pango::Context>& pango,
                                            double scale) {
  const std::string key = keyOf(label, scale);
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    // Splicing moves the node to the front without invalidating iterators, so the one stored in
    // byKey_ stays right.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }
  Image image;
  image.layout = Pango::Layout::create(pango);
  image.layout->set_text(label.text);
  Pango::FontDescription font;
  font.set_family(std::string(kSansFamily));
  font.set_weight(Pango::WEIGHT_MEDIUM);
  font.set_absolute_size(quantised(label.size) * PANGO_SCALE);
  image.layout->set_font_description(font);
  // Letter spacing is a fraction of the font size: 0.1 at 12 px is 1.2 px, or 1228 Pango units
  // after truncation.
  if (label.letterSpacing != 0) {
    Pango::AttrList attrs;
    auto spacing = Pango::Attribute::create_attr_letter_spacing(
        static_cast<int>(label.letterSpacing * quantised(label.size) * PANGO_SCALE));
    attrs.insert(spacing);
    image.layout->set_attributes(attrs);
  }
  image.layout->get_pixel_size(image.width, image.height);
  // The halo reaches haloWidth beyond the glyphs, and one more pixel leaves room for soft edges:
  // 1.5 gives a pad of 3.
  image.pad = static_cast<int>(std::ceil(label.haloWidth)) + 1;
  lru_.emplace_front(key, std::move(image));
  byKey_[key] = lru_.begin();
  // The new entry is at the front, so the reference returned below survives the eviction. An entry
  // that was never rendered has no surface and added nothing to bytes_.
  while (lru_.size() > kMaxImages) {
    if (const auto& last = lru_.back().second.surface) {
      bytes_ -= static_cast<std::size_t>(last->get_stride()) * last->get_height();
    }
    byKey_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return lru_.front().second;
}

void LabelPainter::render(Image& image, const LabelCandidate& label, double scale) {
  const int w = image.width + 2 * image.pad, h = image.height + 2 * image.pad;
  // The surface is sized in device pixels, while the device scale lets the drawing below go on in
  // view pixels: 40 px at scale 2 takes 80.
  image.surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, static_cast<int>(std::ceil(w * scale)),
                                              static_cast<int>(std::ceil(h * scale)));
  cairo_surface_set_device_scale(image.surface->cobj(), scale, scale);
  auto cr = Cairo::Context::create(image.surface);
  cr->move_to(image.pad, image.pad);
  if (label.haloWidth > 0 && label.halo.alpha > 0) {
    image.layout->add_to_cairo_context(cr);
    // A stroke is centred on the outline, so half of it falls inside the glyph, where the text
    // drawn later covers it; hence twice the width.
    cr->set_line_width(label.haloWidth * 2);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    setColor(cr, label.halo);
    cr->stroke();
    // stroke() drops the path and its current point, which the text needs again.
    cr->move_to(image.pad, image.pad);
  }
  setColor(cr, label.color);
  image.layout->show_in_cairo_context(cr);
  image.surface->flush();
  // From here on the entry has a surface but no layout, so render() must not run twice on one
  // image; draw() checks the surface first.
  image.layout.reset();
  bytes_ += static_cast<std::size_t>(image.surface->get_stride()) * image.surface->get_height();
}

std::size_t LabelPainter::draw(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Context>& pango,
                               const MapCamera& camera, std::vector<LabelCandidate> labels) {
  // Stable, so labels with equal keys keep the caller's order and the same one wins in each frame.
  std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.sortKey < b.sortKey; });
  double scale = 1, unused = 1;
  cairo_surface_get_device_scale(cr->get_target()->cobj(), &scale, &unused);
  struct Taken {
    double x0, y0, x1, y1;
    bool meets(const Taken& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  };
  std::vector<Taken> placed;
  for (const LabelCandidate& label : labels) {
    const ScreenPoint s = camera.toScreen(label.at);
    if (s.x < -100 || s.y < -40 || s.x > camera.width() + 100 || s.y > camera.height() + 40) continue;
    Image& image = imageFor(label, pango, scale);
    const double x = std::round(s.x - image.width / 2.0), y = std::round(s.y - image.height / 2.0);
    // Both boxes carry the margin, so neighbours end up at least 6 px apart sideways or 4 px apart
    // vertically.
    const Taken box{x - 3, y - 2, x + image.width + 3, y + image.height + 2};
    if (std::any_of(placed.begin(), placed.end(), [&](const Taken& other) { return other.meets(box); })) continue;
    placed.push_back(box);
    if (!image.surface) render(image, label, scale);
    cr->set_source(image.surface, x - image.pad, y - image.pad);
    cr->rectangle(x - image.pad, y - image.pad, image.width + 2 * image.pad, image.height + 2 * image.pad);
    cr->fill();
  }
  return placed.size();
}

} // namespace quarn::map
