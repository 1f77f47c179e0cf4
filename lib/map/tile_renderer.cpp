/*
 * Turns one decoded vector tile into pixels and label candidates. Drawing walks the style's layers
 * in order, matches each to source layers by name, gathers the features that pass its filter into
 * a single path, and fills or strokes that path once. Rings and lines are first sorted against the
 * target's square by bounding box, so clipping runs just for those that may cross it. Symbol
 * layers are left out of the image and gathered separately in world coordinates, because one
 * source tile can serve many deeper targets. No state is kept between calls.
 */
#include "lib/map/tile_renderer.hpp"

#include <algorithm>
#include <cmath>

#include "lib/map/logic/clip.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn::map {

namespace {

// The opacity multiplies the colour's own alpha: alpha 0.5 at opacity 0.5 paints at 0.25.
void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Rgba c, double opacity = 1) {
  cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.alphaF() * opacity);
}

enum class Overlap { outside, inside, crossing };

// Most rings lie wholly inside or outside a tile's square: only the others
// need clipping.
Overlap overlapOf(const std::vector<MvtPoint>& points, const Box& box) {
  // An empty ring leaves these infinities in place and so counts as outside, which spares callers
  // an emptiness check.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const MvtPoint& p : points) {
    x0 = std::min<double>(x0, p.x), y0 = std::min<double>(y0, p.y);
    x1 = std::max<double>(x1, p.x), y1 = std::max<double>(y1, p.y);
  }
  if (x1 < box.x0 || y1 < box.y0 || x0 > box.x1 || y0 > box.y1) return Overlap::outside;
  if (x0 >= box.x0 && y0 >= box.y0 && x1 <= box.x1 && y1 <= box.y1) return Overlap::inside;
  // Just the bounding box is known to cross: a diagonal line past a corner lands here too, and
  // clipping may then leave nothing of it.
  return Overlap::crossing;
}

Path toPath(const std::vector<MvtPoint>& points) {
  Path out;
  out.reserve(points.size());
  for (const MvtPoint& p : points) out.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
  return out;
}

} // namespace

TileXY sourceTileFor(TileXY target, int sourceMaxZoom) {
  // Also keeps the shift below from going negative.
  if (target.z <= sourceMaxZoom) return target;
  // Each zoom level halves the tile index: with a source maximum of 14, target 16/35210 has shift
  // 2 and x 35210 >> 2 = 8802.
  const int shift = target.z - sourceMaxZoom;
  return {sourceMaxZoom, target.x >> shift, target.y >> shift};
}

Cairo::RefPtr<Cairo::ImageSurface> renderTile(const DecodedTile& source, TileXY target, const MapStyle& style,
                                              int sizePx, std::optional<Rgba> background) {
  auto surface =
      Cairo::ImageSurface::create(background ? Cairo::FORMAT_RGB24 : Cairo::FORMAT_ARGB32, sizePx, sizePx);
  auto cr = Cairo::Context::create(surface);
  if (background) {
    setColor(cr, *background);
    cr->paint();
  }
  cr->set_antialias(Cairo::ANTIALIAS_DEFAULT);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  // The source must be the target itself or its ancestor; this is not checked here.
  const int shift = std::max(0, target.z - source.id.z);
  const double k = std::exp2(shift);
  // The target's column and row within the source, counted in target-sized cells. For source x
  // 8802 and target x 35210 two levels deeper, k is 4 and offX is 35210 - 35208 = 2, the third of
  // four columns.
  const double offX = target.x - source.id.x * k, offY = target.y - source.id.y * k;
  const double zoom = target.z;

  // Style order is paint order: later layers cover earlier ones.
  for (const StyleLayer& layer : style.layers) {
    if (layer.type == StyleLayerType::symbol || !layer.visibleAt(zoom)) continue;
    for (const MvtLayer& data : source.layers) {
      if (data.name != layer.sourceLayer) continue;
      const double extent = data.extent;
      // The target's square in source units, with a margin wide enough for
      // the thickest line, so nothing is cut visibly at the tile's edge.
      const double unitsPerPx = extent / (k * sizePx);
      const double margin = unitsPerPx * (4 + layer.lineWidth.at(zoom));
      const Box box{offX * extent / k - margin, offY * extent / k - margin, (offX + 1) * extent / k + margin,
                    (offY + 1) * extent / k + margin};
      // With extent 4096, k 4, offX 2 and 512 px, the square starts at 2048 and a pixel spans 2
      // units, so x 2560 lands at pixel 256.
      auto toPx = [&](const XY& p) {
        return XY{(p.x - offX * extent / k) / unitsPerPx, (p.y - offY * extent / k) / unitsPerPx};
      };
      cr->begin_new_path();
      bool any = false;
      for (const MvtFeature& f : data.features) {
        if (layer.filter && !layer.filter->matches(f)) continue;
        if (layer.type == StyleLayerType::fill && f.type == MvtGeomType::polygon) {
          for (const auto& ring : f.parts) {
            const Overlap overlap = overlapOf(ring, box);
            if (overlap == Overlap::outside) continue;
            const Path clipped = overlap == Overlap::inside ? toPath(ring) : clipPolygon(toPath(ring), box);
            // Clipping can leave too few points to enclose an area.
            if (clipped.size() < 3) continue;
            XY first = toPx(clipped[0]);
            cr->move_to(first.x, first.y);
            for (std::size_t i = 1; i < clipped.size(); ++i) {
              const XY p = toPx(clipped[i]);
              cr->line_to(p.x, p.y);
            }
            cr->close_path();
            any = true;
          }
        } else if (layer.type == StyleLayerType::line && f.type != MvtGeomType::point) {
          for (const auto& part : f.parts) {
            const Overlap overlap = overlapOf(part, box);
            if (overlap == Overlap::outside) continue;
            const std::vector<Path> pieces =
                overlap == Overlap::inside ? std::vector<Path>{toPath(part)} : clipLine(toPath(part), box);
            for (const Path& piece : pieces) {
              if (piece.size() < 2) continue;
              XY first = toPx(piece[0]);
              cr->move_to(first.x, first.y);
              for (std::size_t i = 1; i < piece.size(); ++i) {
                const XY p = toPx(piece[i]);
                cr->line_to(p.x, p.y);
              }
              any = true;
            }
          }
        }
      }
      if (!any) continue;
      if (layer.type == StyleLayerType::fill) {
        // Features share one path, so overlapping polygons wound the same way merge, while a hole
        // stays open through its opposite winding.
        cr->set_fill_rule(Cairo::FILL_RULE_WINDING);
        setColor(cr, layer.fillColor.at(zoom), layer.fillOpacity.at(zoom));
        cr->fill();
      } else {
        const double width = layer.lineWidth.at(zoom);
        cr->set_line_width(width);
        std::vector<double> dashes;
        // Dash lengths are multiples of the line width: 2 at width 3 gives 6 px.
        for (double d : layer.lineDash) dashes.push_back(d * width);
        // Set even when empty, since an empty list restores solid lines after a dashed layer.
        cr->set_dash(dashes, 0);
        setColor(cr, layer.lineColor.at(zoom));
        cr->stroke();
      }
    }
  }
  // Finishes pending drawing so that the pixels can be read directly.
  surface->flush();
  return surface;
}

std::vector<LabelCandidate> tileLabels(const DecodedTile& source, const MapStyle& style, double zoom) {
  std::vector<LabelCandidate> out;
  // World coordinates run from 0 to 1 across the map: at zoom 1, tile x 1 with a point halfway
  // across gives (1 + 0.5) / 2 = 0.75.
  const double n = std::exp2(source.id.z);
  for (const StyleLayer& layer : style.layers) {
    if (layer.type != StyleLayerType::symbol || !layer.visibleAt(zoom)) continue;
    for (const MvtLayer& data : source.layers) {
      if (data.name != layer.sourceLayer) continue;
      for (const MvtFeature& f : data.features) {
        if (f.type != MvtGeomType::point || f.parts.empty() || f.parts[0].empty()) continue;
        if (layer.filter && !layer.filter->matches(f)) continue;
        const MvtValue* value = f.property(layer.textField);
        if (!value) continue;
        std::string text = mvtValueText(*value);
        if (text.empty()) continue;
        if (layer.textUppercase) text = upperCase(text);
        // A feature with several points gets one label, at its first.
        const MvtPoint p = f.parts[0][0];
        out.push_back({{(source.id.x + p.x / double(data.extent)) / n, (source.id.y + p.y / double(data.extent)) / n},
                       std::move(text), layer.textSize.at(zoom), layer.textColor.at(zoom),
                       layer.textHaloColor.at(zoom), layer.textHaloWidth.at(zoom), layer.textLetterSpacing,
                       layer.sortKey});
      }
    }
  }
  return out;
}

} // namespace quarn::map
