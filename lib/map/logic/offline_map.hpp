#pragma once
// The offline world basemap: one tile archive and its two styles (light and
// dark), opened at most once per run. The archive is used where the build
// installed it; only when it is missing is it copied out of the
// application's assets into the data folder, and that copy is checked again
// only when the build changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/map/logic/map_style.hpp"
#include "lib/map/logic/pmtiles.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn::map {

inline constexpr const char* kBasemapAsset = "map/world_z7.pmtiles";
inline constexpr const char* kBasemapLightStyleAsset = "map/basemap_light.json";
inline constexpr const char* kBasemapDarkStyleAsset = "map/basemap_dark.json";
// The name the styles give the tile source.
inline constexpr const char* kBasemapSourceName = "basemap";

// A tile request's failure, with the status the map view reports it under.
struct TileFailure {
  std::string message;
  int status = 500;
};

// The tile source over the open archives: the first archive holding a tile
// answers. Safe to use from the map view's workers.
class FallbackProvider {
public:
  explicit FallbackProvider(std::vector<std::shared_ptr<PmtilesArchive>> archives);
  int minZoom() const { return minZoom_; }
  int maxZoom() const { return maxZoom_; }
  bool vectorTiles() const { return true; }
  // The tile's bytes (inflated), or its failure.
  struct Answer {
    std::optional<std::string> bytes;
    std::optional<TileFailure> failure;
  };
  Answer provide(int z, std::uint32_t x, std::uint32_t y) const;

private:
  std::vector<std::shared_ptr<PmtilesArchive>> archives_;
  int minZoom_ = 0;
  int maxZoom_ = 0;
};

struct OfflineMapResult {
  std::shared_ptr<FallbackProvider> tiles;
  MapStyle style;     // light theme
  MapStyle darkStyle; // dark theme: a light land on a near-black sea would glare
};

struct OfflineMapDeps {
  // The installed archive, used in place when it exists.
  std::function<std::optional<std::string>()> installedArchive;
  // An asset's bytes by its key below the assets folder; nothing when missing.
  std::function<std::optional<std::string>(const std::string&)> loadAsset;
  // Where a copy goes (the data folder); nothing when there is none.
  std::function<std::optional<std::string>()> copyFolder;
  std::function<Preferences*()> preferences;
  // The build id: version "+" build number; nothing when unknown.
  std::function<std::optional<std::string>()> buildId;
};

class OfflineMap {
public:
  OfflineMap() = delete;

  // The run's one opening (started by the first call); a failure stays for
  // the run. Completes with an error whose text says what failed.
  static Completer<std::shared_ptr<const OfflineMapResult>> load();

  // "offline_map_verified:world_z7.pmtiles".
  static std::string verifiedPrefKey();

  // The archive's copy in `folder`, written from the asset only when the
  // build changed and the copy's length differs from the asset's. Throws
  // std::runtime_error when the asset is missing or the copy fails.
  static std::string materializeCopy(const std::function<std::optional<std::string>(const std::string&)>& loadAsset,
                                     const std::string& folder, Preferences* preferences,
                                     const std::optional<std::string>& buildId);

  // The opening itself, over the given dependencies (tests call it directly).
  static std::shared_ptr<const OfflineMapResult> open(const OfflineMapDeps& deps);

  // Tests: what load() uses, and forgetting the run's opening.
  static void setDepsForTests(std::optional<OfflineMapDeps> deps);
  static void resetForTests();
};

} // namespace quarn::map
