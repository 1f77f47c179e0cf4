#pragma once
// The update check: asks the maker's web site ("/latest.json") whether a
// newer Linux build exists. Nothing here throws to its caller; every failure
// is one console line and "no update".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/services/maker_site.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn {

// An offered update. Only `build` is compared with the running build.
struct UpdateInfo {
  std::string version;
  std::int64_t build = 0;
  std::string url;
  std::optional<std::string> released; // nothing when missing, not text or empty

  bool operator==(const UpdateInfo&) const = default;
  // "UpdateInfo(1.2.0+121, https://…)"
  std::string toString() const;
};

// A response whose status was not 200.
class HttpStatusError : public std::runtime_error {
public:
  HttpStatusError(unsigned status, std::string url);
  unsigned status() const { return status_; }
  const std::string& url() const { return url_; }

private:
  unsigned status_;
  std::string url_;
};

struct HttpGetLimits {
  std::int64_t connectMs = 10'000;  // socket connect and each socket read/write
  std::int64_t responseMs = 10'000; // from sending until the response headers
  std::int64_t bodyMs = 10'000;     // from the headers until the whole body
  std::size_t maxBodyBytes = 256 * 1024;
};

// GET url and give the body as text. Fails on any status but 200 (no
// redirects are followed, so an https fetch can never be sent elsewhere), on
// a body larger than the limit or not strictly UTF-8, and when a time limit
// runs out (TimeoutError). Only "https" is fetched, except plain "http" to a
// loopback address. The client is torn down in every case.
Task<std::string> httpGetText(std::string url, HttpGetLimits limits, Clock* clock);

class UpdateService {
public:
  static constexpr const char* kEnabledKey = "update_check_enabled";
  static constexpr const char* kLastCheckKey = "update_check_last_ms";
  static constexpr const char* kDismissedBuildKey = "update_check_dismissed_build";
  static constexpr std::int64_t kCheckIntervalMs = 86'400'000;

  // Gives the feed's body for a web address.
  using Fetcher = std::function<Task<std::string>(std::string url)>;
  // Gives the preferences to use; may throw when they cannot be had.
  using PreferencesOpener = std::function<std::shared_ptr<Preferences>()>;

  struct Options {
    MakerSite site = MakerSite::fromBuild();
    Clock* clock = &Clock::system();
    Fetcher fetcher;                   // empty: httpGetText with HttpGetLimits{}
    PreferencesOpener openPreferences; // empty: the preferences file
  };

  UpdateService();
  explicit UpdateService(Options options);

  // The user's switch; on when missing, off when it cannot be read. Without
  // preferences it opens the preferences file.
  static bool isEnabled(Preferences* prefs = nullptr);
  // True once the choice is stored.
  static bool setEnabled(bool enabled, Preferences* prefs = nullptr);
  // Remembers the build the user declined, so launches stop offering it.
  static void dismiss(std::int64_t build, Preferences* prefs = nullptr);

  // The launch check: switched on, not within a day of the last one, and not
  // a declined build. Never throws.
  Task<std::optional<UpdateInfo>> checkOnLaunch(std::int64_t runningBuild) const;
  // The feed's offer when its build is greater than runningBuild. Never
  // throws. Ignores the switch, the daily rule and the declined build.
  Task<std::optional<UpdateInfo>> fetchLatest(std::int64_t runningBuild) const;
  // The same, telling whether the feed answered at all.
  struct Check {
    std::optional<UpdateInfo> update;
    bool reached = false;
  };
  Task<Check> checkLatest(std::int64_t runningBuild) const;

  // Reads a feed document. Nothing when a required field is missing, of the
  // wrong type or empty, the download link is not acceptable, or the build
  // is not newer. Throws when the text is not JSON.
  static std::optional<UpdateInfo> parseFeed(const std::string& body, std::int64_t runningBuild,
                                             const std::string& makerHost);

  const Options& options() const { return *options_; }

private:
  // Shared with running checks, so a check outlives the service object.
  std::shared_ptr<const Options> options_;
};

} // namespace quarn

template <>
struct std::hash<quarn::UpdateInfo> {
  std::size_t operator()(const quarn::UpdateInfo& u) const noexcept;
};
