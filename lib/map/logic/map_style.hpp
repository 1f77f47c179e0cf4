#pragma once
// The part of the vector-style language the basemap's styles use: fill,
// line and symbol layers over named source layers, zoom ranges, "==", "!=",
// "in", "!in", "has" and "all" filters, and values that are constants or
// linear zoom stops. Anything else in a style is refused when it is read,
// so a style never draws differently from what it says.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/map/logic/mvt.hpp"
#include "lib/utils/color.hpp"
#include "lib/utils/json.hpp"

namespace quarn::map {

class MapStyleError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A number that may follow the zoom: linear between stops, flat outside them.
struct ZoomNumber {
  double value = 0;
  std::vector<std::pair<double, double>> stops;
  double at(double zoom) const;
};

struct ZoomColor {
  Rgba value{};
  std::vector<std::pair<double, Rgba>> stops;
  Rgba at(double zoom) const;
};

struct StyleFilter {
  enum class Op { all, eq, ne, in, notIn, has };
  Op op = Op::all;
  std::string key;                 // "$type" is the geometry: "Point", "LineString", "Polygon"
  std::vector<std::string> values; // compared as text
  std::vector<StyleFilter> all;
  bool matches(const MvtFeature& feature) const;
};

enum class StyleLayerType { fill, line, symbol };

struct StyleLayer {
  std::string id;
  StyleLayerType type = StyleLayerType::fill;
  std::string sourceLayer;
  double minZoom = 0;
  double maxZoom = 24;
  std::optional<StyleFilter> filter;
  // fill
  ZoomColor fillColor;
  ZoomNumber fillOpacity{1, {}};
  // line
  ZoomColor lineColor;
  ZoomNumber lineWidth{1, {}};
  std::vector<double> lineDash; // in line widths
  // symbol: a property's text at a point
  std::string textField; // the property's key ("{name}" in the style)
  ZoomNumber textSize{12, {}};
  ZoomColor textColor;
  ZoomColor textHaloColor;
  ZoomNumber textHaloWidth{0, {}};
  bool textUppercase = false;
  double textLetterSpacing = 0; // ems
  int sortKey = 0;              // symbol priority: lower draws first and wins collisions

  bool visibleAt(double zoom) const { return zoom >= minZoom && zoom < maxZoom; }
};

struct MapStyle {
  std::string source;
  std::vector<StyleLayer> layers;

  // Throws MapStyleError.
  static MapStyle parse(const Json& json);
};

// CSS colours as styles write them: "#rgb", "#rrggbb", "rgb(r, g, b)" and
// "rgba(r, g, b, a)". Throws MapStyleError.
Rgba parseStyleColor(const std::string& text);

} // namespace quarn::map
