/*
 * Opens the world basemap for the run: finds the archive, reads both styles and hands the bundle
 * to waiters through one Completer. open() takes the installed archive when there is one;
 * otherwise materializeCopy() puts a copy in the data folder and notes the build and length in the
 * preferences, so a later start can skip loading the asset. Tile requests then go to the provider,
 * which asks its archives in order. The started opening and the test dependencies live in two
 * function-local statics, so test dependencies must be set before load() starts an opening.
 */
#include "lib/map/logic/offline_map.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/services/package_info.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/file_read.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

namespace quarn::map {

namespace {

constexpr std::uint64_t kMaxAssetBytes = 64u << 20;

std::string lastSegment(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// A failed stat and anything but a regular file both give nothing, so callers treat a directory
// under that name as absent.
std::optional<std::uint64_t> fileLength(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Written beside the target, flushed, then renamed over it: a crash leaves
// the old copy or the new one, never half of one.
void writeReplacing(const std::string& target, const std::string& bytes) {
  const std::string tmp = target + ".partial";
  // O_TRUNC clears what an interrupted run left under this fixed name, and O_NOFOLLOW makes the
  // open fail if the name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(std::string("cannot write the basemap copy: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write the basemap copy");
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace the basemap copy");
  }
}

MapStyle readStyle(const OfflineMapDeps& deps, const char* key) {
  const auto text = deps.loadAsset(key);
  if (!text) throw std::runtime_error(std::string("missing map style ") + key);
  MapStyle style = MapStyle::parse(Json::parse(*text));
  if (style.source != kBasemapSourceName) throw std::runtime_error(std::string("map style draws another source: ") + key);
  return style;
}

OfflineMapDeps defaultDeps() {
  OfflineMapDeps deps;
  deps.installedArchive = []() -> std::optional<std::string> {
    auto path = assets::file(kBasemapAsset);
    if (path && fileLength(*path)) return path;
    return std::nullopt;
  };
  deps.loadAsset = [](const std::string& key) -> std::optional<std::string> {
    auto path = assets::file(key);
    if (!path) return std::nullopt;
    bool over = false;
    auto bytes = readFileCapped(*path, kMaxAssetBytes, &over);
    // A file over the cap counts as missing, so cut-off bytes are never taken for the asset.
    if (!bytes || over) return std::nullopt;
    return bytes;
  };
  deps.copyFolder = []() { return paths::appSupportDir(); };
  deps.preferences = []() -> Preferences* { return &sharedPreferences(); };
  deps.buildId = []() -> std::optional<std::string> {
    const PackageInfo info = packageInfo();
    if (info.buildNumber.empty() || info.version.empty()) return std::nullopt;
    return info.version + "+" + info.buildNumber;
  };
  return deps;
}

std::optional<OfflineMapDeps>& testDeps() {
  static std::optional<OfflineMapDeps> deps;
  return deps;
}

std::optional<Completer<std::shared_ptr<const OfflineMapResult>>>& opening() {
  static std::optional<Completer<std::shared_ptr<const OfflineMapResult>>> c;
  return c;
}

} // namespace

// ---------------------------------------------------------------- tiles

FallbackProvider::FallbackProvider(std::vector<std::shared_ptr<PmtilesArchive>> archives)
    : archives_(std::move(archives)) {
  bool first = true;
  for (const auto& a : archives_) {
    // The first archive sets the range outright, since starting from 0 would hold the minimum at
    // 0. Zooms 3 to 7 and 5 to 9 give 3 to 9; with no archives both stay 0.
    minZoom_ = first ? a->header().minZoom : std::min(minZoom_, a->header().minZoom);
    maxZoom_ = first ? a->header().maxZoom : std::max(maxZoom_, a->header().maxZoom);
    first = false;
  }
}

FallbackProvider::Answer FallbackProvider::provide(int z, std::uint32_t x, std::uint32_t y) const {
  // Only a miss moves on to the next archive. An exception ends the search with status 500, even
  // if a later archive holds the tile; 404 means every archive was asked and none had it.
  for (const auto& archive : archives_) {
    try {
      if (auto bytes = archive->tile(z, x, y)) return {std::move(bytes), std::nullopt};
    } catch (const std::exception& e) {
      return {std::nullopt, TileFailure{e.what(), 500}};
    }
  }
  return {std::nullopt, TileFailure{"tile not in any archive", 404}};
}

// ---------------------------------------------------------------- opening

std::string OfflineMap::verifiedPrefKey() { return "offline_map_verified:" + lastSegment(kBasemapAsset); }

std::string OfflineMap::materializeCopy(
    const std::function<std::optional<std::string>(const std::string&)>& loadAsset, const std::string& folder,
    Preferences* preferences, const std::optional<std::string>& buildId) {
  const std::string target = folder + "/" + lastSegment(kBasemapAsset);
  const auto present = fileLength(target);
  // The record joins build id and length: build "1.2.0+45" with a 1000-byte copy reads
  // "1.2.0+45:1000". A copy cut to 900 bytes no longer matches, so the asset is loaded and, as its
  // length differs, written again.
  if (buildId && preferences && present &&
      preferences->getString(verifiedPrefKey()) == *buildId + ":" + std::to_string(*present)) {
    return target;
  }
  const auto bytes = loadAsset(kBasemapAsset);
  if (!bytes) throw std::runtime_error("the basemap asset is missing");
  if (!present || *present != bytes->size()) writeReplacing(target, *bytes);
  // Noted only after the file is in place, because writeReplacing() throws on failure. Without
  // preferences or a build id nothing is noted, and the next start loads the asset again.
  if (buildId && preferences) preferences->setString(verifiedPrefKey(), *buildId + ":" + std::to_string(bytes->size()));
  return target;
}

std::shared_ptr<const OfflineMapResult> OfflineMap::open(const OfflineMapDeps& deps) {
  // Guards the cleanup below: only the copy in the data folder may be deleted, not the installed
  // archive.
  bool copied = false;
  std::optional<std::string> path = deps.installedArchive ? deps.installedArchive() : std::nullopt;
  if (!path) {
    const auto folder = deps.copyFolder();
    if (!folder) throw std::runtime_error("no folder for the basemap copy");
    path = materializeCopy(deps.loadAsset, *folder, deps.preferences(), deps.buildId());
    copied = true;
  }
  std::shared_ptr<PmtilesArchive> archive;
  try {
    archive = PmtilesArchive::open(*path);
  } catch (const std::exception&) {
    // A copy that does not open must not be trusted at the next start
    // because its length still matches: forget it, so it is copied again.
    if (copied) {
      ::unlink(path->c_str());
      if (Preferences* prefs = deps.preferences()) prefs->remove(verifiedPrefKey());
    }
    throw;
  }
  auto result = std::make_shared<OfflineMapResult>();
  result->tiles = std::make_shared<FallbackProvider>(std::vector{archive});
  result->style = readStyle(deps, kBasemapLightStyleAsset);
  result->darkStyle = readStyle(deps, kBasemapDarkStyleAsset);
  return result;
}

Completer<std::shared_ptr<const OfflineMapResult>> OfflineMap::load() {
  auto& c = opening();
  if (c) return *c;
  // The slot is filled before open() runs, so later calls return at the check above without
  // opening again, even after a failure.
  c.emplace();
  Completer<std::shared_ptr<const OfflineMapResult>> done = *c;
  // Opening reads a few kilobytes (the archive's header and root directory
  // and two styles), so it runs at once on the loop; waiters still resume
  // through the microtask queue.
  try {
    done.complete(open(testDeps() ? *testDeps() : defaultDeps()));
  } catch (const std::exception& e) {
    consoleLog(std::string("Offline basemap unavailable: ") + e.what());
    done.completeError(std::runtime_error(e.what()));
  }
  return done;
}

void OfflineMap::setDepsForTests(std::optional<OfflineMapDeps> deps) { testDeps() = std::move(deps); }
// Drops the opening only; test dependencies stay until setDepsForTests() is called with nothing.
void OfflineMap::resetForTests() { opening().reset(); }

} // namespace quarn::map
