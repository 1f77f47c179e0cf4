#include "lib/services/license_registry.hpp"

#include "lib/utils/file_read.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

namespace {

std::vector<LicenseCollector>& collectors() {
  static std::vector<LicenseCollector> list;
  return list;
}

constexpr std::uint64_t kMaxNoticesBytes = 4u << 20;

LicenseEntry entry(std::vector<std::string> packages, std::string holders, std::string licence) {
  return {std::move(packages),
          std::move(holders) + "\n\n" + std::move(licence) +
              "\n\nThe full licence text is installed with the package, in its copyright file under "
              "/usr/share/doc."};
}

} // namespace

void addLicenseCollector(LicenseCollector collector) { collectors().push_back(std::move(collector)); }

std::vector<LicenseEntry> collectLicenses() {
  std::vector<LicenseEntry> out;
  for (const auto& collector : collectors()) {
    auto more = collector();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

void clearLicenseCollectorsForTests() { collectors().clear(); }

std::vector<LicenseEntry> readNoticesFile(const std::string& path) {
  bool over = false;
  std::string error;
  auto bytes = readFileCapped(path, kMaxNoticesBytes, &over, &error);
  if (!bytes || over) {
    consoleLog("Open-source notices of the back end unavailable: " + (over ? std::string("file too large") : error));
    return {};
  }
  Json doc;
  try {
    doc = Json::parse(*bytes);
  } catch (const std::exception&) {
    consoleLog("Open-source notices of the back end unreadable: not JSON");
    return {};
  }
  std::vector<LicenseEntry> out;
  if (!doc.is_array()) return out;
  for (const Json& item : doc) {
    if (!item.is_object() || !item.contains("packages") || !item["packages"].is_array() ||
        !item.value("text", Json()).is_string()) {
      continue;
    }
    LicenseEntry e;
    for (const Json& label : item["packages"]) {
      if (label.is_string()) e.packages.push_back(label.get<std::string>());
    }
    if (e.packages.empty()) continue;
    e.text = item["text"].get<std::string>();
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<LicenseEntry> clientLicenses() {
  const std::string lgpl = "GNU Lesser General Public License, version 2.1 or (at your option) any later version.";
  return {
      entry({"GTK", "gtkmm", "GLib", "glibmm", "Pango", "gdk-pixbuf"}, "Copyright the GTK, GLib and Pango authors.",
            lgpl),
      entry({"cairo", "cairomm"}, "Copyright the cairo authors.",
            "GNU Lesser General Public License, version 2.1, or the Mozilla Public License, version 1.1."),
      entry({"libsoup"}, "Copyright the libsoup authors.",
            "GNU Library General Public License, version 2 or (at your option) any later version."),
      entry({"nlohmann/json"}, "Copyright (c) 2013-2022 Niels Lohmann.", "MIT License."),
      entry({"libsecret", "libnotify", "GeoClue"}, "Copyright their respective authors.", lgpl),
      entry({"GStreamer"}, "Copyright the GStreamer authors.", lgpl),
      entry({"Opus", "libogg"}, "Copyright the Xiph.Org Foundation and contributors.",
            "BSD 3-clause license."),
      entry({"codec2"}, "Copyright David Rowe and contributors.", "GNU Lesser General Public License, version 2.1."),
      entry({"ICU"}, "Copyright Unicode, Inc. and others.", "Unicode License V3."),
      entry({"zlib"}, "Copyright (C) Jean-loup Gailly and Mark Adler.", "zlib License."),
      entry({"protozero"}, "Copyright the protozero authors.", "BSD 2-clause license."),
      {{"IBM Plex Sans", "IBM Plex Mono"},
       "Copyright (c) IBM Corp. with Reserved Font Name \"Plex\".\n\nSIL Open Font License, version 1.1. The "
       "licence text ships with the fonts, in the application's assets/fonts folder."},
      entry({"Material Icons"}, "Copyright Google LLC.", "Apache License, version 2.0."),
      {{"GSHHG"},
       "Map data: coastlines, lakes, rivers and borders from GSHHG 2.3.7 (the World Vector Shoreline and the CIA "
       "World Data Bank II), copyright 2014 the GMT Team, as Debian's gmt-gshhg-low ships them; simplified and cut "
       "into map tiles for Quarn's offline map.\n\nGNU Lesser General Public License, version 3 or (at your option) "
       "any later version; the licence text is installed at /usr/share/common-licenses/LGPL-3."},
      {{"GeoNames"},
       "Map data: towns and cities of more than 15,000 people from GeoNames (geonames.org), as Debian's "
       "libgeonames ships them; reduced to names and positions and chosen by population for each zoom.\n\n"
       "Creative Commons Attribution 4.0 International (creativecommons.org/licenses/by/4.0)."},
      {{"Natural Earth"},
       "Map data: country names from Natural Earth (naturalearthdata.com), 1:110m countries.\n\nIn the public "
       "domain."},
  };
}

} // namespace quarn
