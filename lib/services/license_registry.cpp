#include "lib/services/license_registry.hpp"

#include <algorithm>

#include <glib.h>

#include "lib/theme/logic/assets.hpp"
#include "lib/utils/file_read.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

namespace {

// A function-local static is built on first use, so a collector may be registered even from
// another file's static initialiser. Only that construction is synchronised: the list has no lock,
// so registering and collecting must not overlap between threads.
std::vector<LicenseCollector>& collectors() {
  static std::vector<LicenseCollector> list;
  return list;
}

constexpr std::uint64_t kMaxNoticesBytes = 4u << 20;
// A copyright file or licence text longer than this is not a notice.
constexpr std::uint64_t kMaxCopyrightBytes = 1u << 20;

// Missing and too long give the same empty result, so callers simply try the next source.
std::optional<std::string> readSmallFile(const std::string& path) {
  bool over = false;
  auto bytes = readFileCapped(path, kMaxCopyrightBytes, &over);
  if (!bytes || over) return std::nullopt;
  return bytes;
}

// The installed copyright file of a package; a trailing "*" matches the
// first installed package of that stem.
std::optional<std::pair<std::string, std::string>> copyrightFile(const std::string& package,
                                                                 const LicenseSources& sources) {
  if (!package.ends_with('*')) {
    if (auto text = readSmallFile(sources.docDir + "/" + package + "/copyright")) return std::pair{package, *text};
    return std::nullopt;
  }
  // "libicu*" gives the stem "libicu". The star counts only as the last character; anywhere else
  // it is an ordinary part of the folder name.
  const std::string stem = package.substr(0, package.size() - 1);
  GDir* dir = g_dir_open(sources.docDir.c_str(), 0, nullptr);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(dir)) {
    // The returned name belongs to GLib and may be overwritten by the next read, so the matches
    // are copied before the folder is closed.
    if (std::string_view(name).starts_with(stem)) names.emplace_back(name);
  }
  g_dir_close(dir);
  // Folder order is arbitrary; sorting makes the choice repeatable. The order is by bytes, not by
  // version: "libicu-dev" comes before "libicu70", and "libicu70" before "libicu72".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto text = readSmallFile(sources.docDir + "/" + name + "/copyright")) return std::pair{name, *text};
  }
  return std::nullopt;
}

// The common licences a copyright file names by their installed path.
std::vector<std::string> commonLicensesNamed(const std::string& text, const std::string& dir) {
  std::vector<std::string> names;
  const std::string prefix = dir + "/";
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    // A slash is not accepted, so a name stays a single file name within the folder. For
    // "common-licenses/LGPL-2.1." the scan takes "LGPL-2.1." and the loop below trims it to
    // "LGPL-2.1"; a name made only of dots ends up empty and is dropped.
    while (end < text.size() && (g_ascii_isalnum(text[end]) || text[end] == '-' || text[end] == '.' || text[end] == '+')) {
      ++end;
    }
    std::string name = text.substr(at + prefix.size(), end - at - prefix.size());
    while (!name.empty() && name.back() == '.') name.pop_back(); // the sentence's full stop
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The package's own notice when it is installed, else a short summary that
// says where the full text would be.
LicenseEntry entry(std::vector<std::string> packages, std::vector<std::string> debianPackages, std::string holders,
                   std::string licence, const LicenseSources& sources) {
  if (auto notice = installedNotice(debianPackages, sources)) return {std::move(packages), std::move(*notice)};
  return {std::move(packages),
          std::move(holders) + "\n\n" + std::move(licence) +
              "\n\nThe full licence text is installed with the package, in its copyright file under " +
              sources.docDir + "."};
}

} // namespace

void addLicenseCollector(LicenseCollector collector) { collectors().push_back(std::move(collector)); }

std::vector<LicenseEntry> collectLicenses() {
  std::vector<LicenseEntry> out;
  // A collector must not register another one while it runs: the list could be reallocated under
  // this loop.
  for (const auto& collector : collectors()) {
    auto more = collector();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

void clearLicenseCollectorsForTests() { collectors().clear(); }

std::optional<std::string> installedNotice(const std::vector<std::string>& debianPackages,
                                           const LicenseSources& sources) {
  std::string out;
  std::vector<std::string> common;
  for (const std::string& package : debianPackages) {
    auto file = copyrightFile(package, sources);
    if (!file) continue;
    // The heading depends on how many packages were asked for, not how many were found: of two
    // with one installed, that one still gets its heading. It shows the matched folder's name, not
    // the pattern with the star.
    if (debianPackages.size() > 1) out += (out.empty() ? "" : "\n\n") + std::string("── ") + file->first + " ──\n\n";
    out += file->second;
    for (std::string& name : commonLicensesNamed(file->second, sources.commonLicensesDir)) {
      // Several packages often refer to the same licence; its text is kept for the end and
      // appended once, in order of first mention.
      if (std::find(common.begin(), common.end(), name) == common.end()) common.push_back(std::move(name));
    }
  }
  if (out.empty()) return std::nullopt;
  for (const std::string& name : common) {
    if (auto text = readSmallFile(sources.commonLicensesDir + "/" + name)) {
      out += "\n\n── " + name + " ──\n\n" + *text;
    }
  }
  return out;
}

std::vector<LicenseEntry> readNoticesFile(const std::string& path, const LicenseSources& sources) {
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
  // Valid JSON of another type gives no entries and, unlike the failures above, no log line.
  if (!doc.is_array()) return out;
  for (const Json& item : doc) {
    // The key is checked first because indexing a const JSON object with a missing key is
    // undefined behaviour.
    if (!item.is_object() || !item.contains("packages") || !item["packages"].is_array()) continue;
    LicenseEntry e;
    for (const Json& label : item["packages"]) {
      if (label.is_string()) e.packages.push_back(label.get<std::string>());
    }
    // Labels that aren't text were dropped above; the entry survives as long as one remains.
    if (e.packages.empty()) continue;
    std::vector<std::string> debianPackages;
    if (const Json* listed = json::optArray(item, "copyright_packages")) {
      for (const Json& name : *listed) {
        // A package name, never a path: the file stays under the doc folder.
        if (name.is_string() && name.get<std::string>().find('/') == std::string::npos) {
          debianPackages.push_back(name.get<std::string>());
        }
      }
    }
    // With no usable package names the list is empty and this gives nothing, so the entry's own
    // text is used. The default null in the next test covers a missing "text" key.
    if (auto notice = installedNotice(debianPackages, sources)) {
      e.text = std::move(*notice);
    } else if (item.value("text", Json()).is_string()) {
      e.text = item["text"].get<std::string>();
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<LicenseEntry> clientLicenses(const LicenseSources& sources) {
  const std::string lgpl = "GNU Lesser General Public License, version 2.1 or (at your option) any later version.";
  std::vector<LicenseEntry> out{
      entry({"GTK", "gtkmm", "GLib", "glibmm", "Pango", "gdk-pixbuf"},
            {"libgtk-3-0", "libgtkmm-3.0-1v5", "libglib2.0-0", "libglibmm-2.4-1v5", "libpango-1.0-0",
             "libgdk-pixbuf-2.0-0"},
            "Copyright the GTK, GLib and Pango authors.", lgpl, sources),
      entry({"cairo", "cairomm"}, {"libcairo2", "libcairomm-1.0-1v5"}, "Copyright the cairo authors.",
            "GNU Lesser General Public License, version 2.1, or the Mozilla Public License, version 1.1.", sources),
      entry({"libsoup"}, {"libsoup-3.0-0"}, "Copyright the libsoup authors.",
            "GNU Library General Public License, version 2 or (at your option) any later version.", sources),
      entry({"nlohmann/json"}, {"nlohmann-json3-dev"}, "Copyright (c) 2013-2022 Niels Lohmann.", "MIT License.",
            sources),
      entry({"libsecret", "GeoClue"}, {"libsecret-1-0", "libgeoclue-2-0"},
            "Copyright their respective authors.", lgpl, sources),
      entry({"GStreamer"}, {"libgstreamer1.0-0"}, "Copyright the GStreamer authors.", lgpl, sources),
      entry({"Opus", "libogg"}, {"libopus0", "libogg0"}, "Copyright the Xiph.Org Foundation and contributors.",
            "BSD 3-clause license.", sources),
      entry({"codec2"}, {"libcodec2-*"}, "Copyright David Rowe and contributors.",
            "GNU Lesser General Public License, version 2.1.", sources),
      entry({"ICU"}, {"libicu*"}, "Copyright Unicode, Inc. and others.", "Unicode License V3.", sources),
      entry({"zlib"}, {"zlib1g"}, "Copyright (C) Jean-loup Gailly and Mark Adler.", "zlib License.", sources),
      entry({"protozero"}, {"libprotozero-dev"}, "Copyright the protozero authors.", "BSD 2-clause license.",
            sources),
  };
  // The fonts ship their licence beside them.
  const std::string plexHolders = "Copyright (c) IBM Corp. with Reserved Font Name \"Plex\".";
  const std::optional<std::string> ofl = assets::file("fonts/IBM-Plex-OFL.txt");
  // Empty both when the asset isn't found and when its file can't be read; either way the short
  // summary below is used.
  const std::optional<std::string> oflText = ofl ? readSmallFile(*ofl) : std::nullopt;
  out.push_back({{"IBM Plex Sans", "IBM Plex Mono"},
                 oflText ? *oflText
                         : plexHolders + "\n\nSIL Open Font License, version 1.1. The licence text ships with the "
                                         "fonts, in the application's assets/fonts folder."});
  out.push_back(entry({"Material Icons"}, {"fonts-material-design-icons-iconfont"}, "Copyright Google LLC.",
                      "Apache License, version 2.0.", sources));
  // The map's data: what Quarn made of it, then its published notice.
  const auto mapData = [&sources](std::vector<std::string> labels, std::vector<std::string> debianPackages,
                                  std::string about) -> LicenseEntry {
    // Unlike entry(), the description stays in front of an installed notice, because it tells how
    // the data was altered, which the package's file can't say.
    const std::optional<std::string> notice = installedNotice(debianPackages, sources);
    return {std::move(labels), notice ? about + "\n\n" + *notice : about};
  };
  out.push_back(mapData(
      {"GSHHG"}, {"gmt-gshhg-low"},
      "Map data: coastlines, lakes, rivers and borders from GSHHG 2.3.7 (the World Vector Shoreline and the CIA World "
      "Data Bank II), copyright 2014 the GMT Team, as Debian's gmt-gshhg-low ships them; simplified and cut into map "
      "tiles for Quarn's offline map.\n\nGNU Lesser General Public License, version 3 or (at your option) any later "
      "version; the licence text is installed at /usr/share/common-licenses/LGPL-3."));
  out.push_back(mapData({"GeoNames"}, {"libgeonames-common"},
                        "Map data: towns and cities of more than 15,000 people from GeoNames (geonames.org), as "
                        "Debian's libgeonames ships them; reduced to names and positions and chosen by population "
                        "for each zoom.\n\nCreative Commons Attribution 4.0 International "
                        "(creativecommons.org/licenses/by/4.0)."));
  // No Debian package is consulted here, so this text is the same on every machine.
  out.push_back({{"Natural Earth"},
                 "Map data: country names from Natural Earth (naturalearthdata.com), 1:110m countries.\n\nIn the "
                 "public domain."});
  return out;
}

} // namespace quarn
