/*
 * Turns a style's JSON into plain layer data, then tells what a value is at a zoom and whether a
 * feature passes a layer's filter. MapStyle::parse checks the outer frame and hands each layer's
 * members to parseFilter, parseNumber and parseColor; these give up through refuse, so one bad
 * member rejects the whole style. Afterwards the at methods interpolate through stopsAt, and
 * StyleFilter::matches compares text with text, without changing the parsed style.
 */
#include "lib/map/logic/map_style.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn::map {

namespace {

[[noreturn]] void refuse(const std::string& why) { throw MapStyleError(why); }

// Clamping comes before the cast, as 256 would otherwise wrap to 0; halves round away from zero,
// so 127.5 gives 128.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Needs the stops in ascending zoom order, since the scan takes the first stop at or above the
// zoom and blends from the one before it. With stops (5, 1) and (10, 3), zoom 7 gives t = 0.4 and
// so 1.8. Two stops at one zoom make a step: the first one's value holds at that zoom, the second
// one's starts just above it.
template <typename T, typename Lerp>
T stopsAt(const std::vector<std::pair<double, T>>& stops, double zoom, const T& fallback, Lerp lerp) {
  if (stops.empty()) return fallback;
  if (zoom <= stops.front().first) return stops.front().second;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (zoom <= stops[i].first) {
      const auto& [z0, v0] = stops[i - 1];
      const auto& [z1, v1] = stops[i];
      return lerp(v0, v1, z1 == z0 ? 1 : (zoom - z0) / (z1 - z0));
    }
  }
  return stops.back().second;
}

std::string typeName(MvtGeomType type) {
  switch (type) {
  case MvtGeomType::point: return "Point";
  case MvtGeomType::line: return "LineString";
  case MvtGeomType::polygon: return "Polygon";
  default: return "Unknown";
  }
}

// Must write a value the way mvtValueText writes a tile's, because matches compares strings.
// Integers are tested first, as the wider number test would send them through the text form of
// doubles.
std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return mvtValueText(MvtValue(v.get<double>()));
  refuse("filter values are strings, numbers or booleans");
}

// Only "all" nests, so the recursion is on its members; an "all" with none passes every feature.
// The other operators hold a key and a flat list of values, where an empty "in" matches nothing
// and an empty "!in" everything.
StyleFilter parseFilter(const Json& f) {
  if (!f.is_array() || f.empty() || !f[0].is_string()) refuse("a filter is an array starting with its operator");
  const std::string op = f[0].get<std::string>();
  StyleFilter out;
  if (op == "all") {
    out.op = StyleFilter::Op::all;
    for (std::size_t i = 1; i < f.size(); ++i) out.all.push_back(parseFilter(f[i]));
    return out;
  }
  if (f.size() < 2 || !f[1].is_string()) refuse("filter " + op + " needs a key");
  out.key = f[1].get<std::string>();
  for (std::size_t i = 2; i < f.size(); ++i) out.values.push_back(textOf(f[i]));
  if (op == "==" || op == "!=") {
    if (out.values.size() != 1) refuse("filter " + op + " compares with one value");
    out.op = op == "==" ? StyleFilter::Op::eq : StyleFilter::Op::ne;
  } else if (op == "in") {
    out.op = StyleFilter::Op::in;
  } else if (op == "!in") {
    out.op = StyleFilter::Op::notIn;
  } else if (op == "has") {
    out.op = StyleFilter::Op::has;
  } else {
    refuse("unsupported filter " + op);
  }
  return out;
}

// A missing member arrives as null and takes the fallback. Once there are stops, value is no
// longer read, which is why an empty list is refused: it would quietly give the fallback.
ZoomNumber parseNumber(const Json& v, double fallback) {
  ZoomNumber out{fallback, {}};
  if (v.is_null()) return out;
  if (v.is_number()) {
    out.value = v.get<double>();
    return out;
  }
  if (v.is_object() && v.contains("stops") && v["stops"].is_array()) {
    for (const auto& s : v["stops"]) {
      if (!s.is_array() || s.size() != 2 || !s[0].is_number() || !s[1].is_number()) refuse("stops are [zoom, number]");
      out.stops.emplace_back(s[0].get<double>(), s[1].get<double>());
    }
    if (out.stops.empty()) refuse("empty stops");
    return out;
  }
  refuse("a number is a constant or {\"stops\": ...}");
}

ZoomColor parseColor(const Json& v, Rgba fallback) {
  ZoomColor out{fallback, {}};
  if (v.is_null()) return out;
  if (v.is_string()) {
    out.value = parseStyleColor(v.get<std::string>());
    return out;
  }
  if (v.is_object() && v.contains("stops") && v["stops"].is_array()) {
    for (const auto& s : v["stops"]) {
      if (!s.is_array() || s.size() != 2 || !s[0].is_number() || !s[1].is_string()) refuse("stops are [zoom, colour]");
      out.stops.emplace_back(s[0].get<double>(), parseStyleColor(s[1].get<std::string>()));
    }
    if (out.stops.empty()) refuse("empty stops");
    return out;
  }
  refuse("a colour is a constant or {\"stops\": ...}");
}

// Gives a shared null for a missing key or a non-object, so lookups chain: without a paint object,
// each paint value falls to its default. The null is static because a reference is returned; other
// results point into obj.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object() || !obj.contains(key)) return none;
  return obj[key];
}

} // namespace

double ZoomNumber::at(double zoom) const {
  return stopsAt<double>(stops, zoom, value, [](double a, double b, double t) { return a + (b - a) * t; });
}

Rgba ZoomColor::at(double zoom) const {
  return stopsAt<Rgba>(stops, zoom, value, [](Rgba a, Rgba b, double t) {
    // The difference is taken in int, so falling channels work: 200 to 100 at t = 0.25 gives 175.
    auto mix = [t](std::uint8_t x, std::uint8_t y) { return channel(x + (y - x) * t); };
    return Rgba{mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), mix(a.alpha, b.alpha)};
  });
}

bool StyleFilter::matches(const MvtFeature& feature) const {
  if (op == Op::all) {
    return std::all_of(all.begin(), all.end(), [&](const StyleFilter& f) { return f.matches(feature); });
  }
  std::optional<std::string> actual;
  if (key == "$type") {
    actual = typeName(feature.type);
  } else if (const MvtValue* v = feature.property(key)) {
    actual = mvtValueText(*v);
  }
  // A feature without the key is not listed, so it fails "==" and "in" but passes "!=" and "!in".
  // For "==" the list holds exactly one value, which parseFilter ensures.
  const bool listed = actual && std::find(values.begin(), values.end(), *actual) != values.end();
  switch (op) {
  case Op::eq:
  case Op::in: return listed;
  case Op::ne:
  case Op::notIn: return !listed;
  case Op::has: return actual.has_value();
  default: return true;
  }
}

Rgba parseStyleColor(const std::string& text) {
  if (!text.empty() && text[0] == '#') {
    std::string hex = text.substr(1);
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    // The digits are checked first because stoul would accept a sign, or stop at the first bad
    // character without failing.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      refuse("bad colour " + text);
    }
    const auto v = std::stoul(hex, nullptr, 16);
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
  }
  double r = 0, g = 0, b = 0, a = 1;
  int used = 0;
  // A count of four does not prove that the bracket closed or the text ended; %n is reached only
  // after the bracket, and used must then equal the whole length. Alpha is written from 0 to 1 and
  // scaled, so 0.5 becomes 128.
  if (std::sscanf(text.c_str(), "rgba(%lf , %lf , %lf , %lf)%n", &r, &g, &b, &a, &used) == 4 && used == int(text.size())) {
    return Rgba{channel(r), channel(g), channel(b), channel(a * 255)};
  }
  used = 0;
  if (std::sscanf(text.c_str(), "rgb(%lf , %lf , %lf)%n", &r, &g, &b, &used) == 3 && used == int(text.size())) {
    return Rgba{channel(r), channel(g), channel(b), 255};
  }
  refuse("bad colour " + text);
}

MapStyle MapStyle::parse(const Json& json) {
  if (!json.is_object()) refuse("a style is an object");
  if (member(json, "version") != Json(8)) refuse("style version 8 expected");
  const Json& sources = member(json, "sources");
  // The single source's key is the name each layer must repeat below; a layer without a source
  // compares as null and is refused too.
  if (!sources.is_object() || sources.size() != 1) refuse("a style names one source");
  MapStyle style;
  style.source = sources.begin().key();
  const Json& layers = member(json, "layers");
  if (!layers.is_array()) refuse("a style has a list of layers");
  for (const Json& l : layers) {
    StyleLayer layer;
    const Json& id = member(l, "id");
    const Json& type = member(l, "type");
    if (!id.is_string() || !type.is_string()) refuse("a layer has an id and a type");
    layer.id = id.get<std::string>();
    const std::string t = type.get<std::string>();
    if (t == "fill") layer.type = StyleLayerType::fill;
    else if (t == "line") layer.type = StyleLayerType::line;
    else if (t == "symbol") layer.type = StyleLayerType::symbol;
    else refuse("layer " + layer.id + ": unsupported type " + t);
    if (member(l, "source") != Json(style.source)) refuse("layer " + layer.id + " draws from another source");
    const Json& sourceLayer = member(l, "source-layer");
    if (!sourceLayer.is_string()) refuse("layer " + layer.id + " has no source-layer");
    layer.sourceLayer = sourceLayer.get<std::string>();
    if (const Json& z = member(l, "minzoom"); z.is_number()) layer.minZoom = z.get<double>();
    if (const Json& z = member(l, "maxzoom"); z.is_number()) layer.maxZoom = z.get<double>();
    if (const Json& f = member(l, "filter"); !f.is_null()) layer.filter = parseFilter(f);
    const Json& paint = member(l, "paint");
    const Json& layout = member(l, "layout");
    // Paint is read whatever the layer's type, so a malformed line colour is refused even in a
    // fill layer.
    layer.fillColor = parseColor(member(paint, "fill-color"), Rgba{0, 0, 0, 255});
    layer.fillOpacity = parseNumber(member(paint, "fill-opacity"), 1);
    layer.lineColor = parseColor(member(paint, "line-color"), Rgba{0, 0, 0, 255});
    layer.lineWidth = parseNumber(member(paint, "line-width"), 1);
    if (const Json& d = member(paint, "line-dasharray"); d.is_array()) {
      for (const Json& v : d) {
        if (!v.is_number() || v.get<double>() < 0) refuse("layer " + layer.id + ": dashes are numbers");
        layer.lineDash.push_back(v.get<double>());
      }
    }
    layer.textColor = parseColor(member(paint, "text-color"), Rgba{0, 0, 0, 255});
    layer.textHaloColor = parseColor(member(paint, "text-halo-color"), Rgba{0, 0, 0, 0});
    layer.textHaloWidth = parseNumber(member(paint, "text-halo-width"), 0);
    if (layer.type == StyleLayerType::symbol) {
      const Json& field = member(layout, "text-field");
      if (!field.is_string()) refuse("layer " + layer.id + " has no text-field");
      std::string f = field.get<std::string>();
      // Three characters are the least that hold a key between the braces: {} is refused, {name}
      // gives name.
      if (f.size() < 3 || f.front() != '{' || f.back() != '}') refuse("layer " + layer.id + ": text-field is {key}");
      layer.textField = f.substr(1, f.size() - 2);
      layer.textSize = parseNumber(member(layout, "text-size"), 12);
      layer.textUppercase = member(layout, "text-transform") == Json("uppercase");
      if (const Json& s = member(layout, "text-letter-spacing"); s.is_number()) layer.textLetterSpacing = s.get<double>();
      if (const Json& k = member(layout, "symbol-sort-key"); k.is_number_integer()) layer.sortKey = k.get<int>();
    }
    style.layers.push_back(std::move(layer));
  }
  return style;
}

} // namespace quarn::map
