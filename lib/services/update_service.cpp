/*
 * Fetches a small JSON feed over HTTP and decides whether it offers a newer build than the running
 * one. checkOnLaunch applies the stored switch, the daily interval and the dismissed build around
 * fetchLatest, which in turn keeps just the update part of checkLatest. checkLatest gets the body
 * from the injected fetcher or httpGetText, passes it to parseFeed, and turns exceptions into a
 * log line and an empty result. The coroutines share the options by pointer, so they do not depend
 * on the service object's lifetime.
 */
#include "lib/services/update_service.hpp"

#include <exception>
#include <utility>

#include <glib.h>
#include <libsoup/soup.h>

#include "lib/utils/json.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

// ---------------------------------------------------------------- UpdateInfo

std::string UpdateInfo::toString() const {
  return "UpdateInfo(" + version + "+" + std::to_string(build) + ", " + url + ")";
}

// The base class is initialised before the members, so the message is built from `url` before it
// is moved into url_.
HttpStatusError::HttpStatusError(unsigned status, std::string url)
    : std::runtime_error("HTTP " + std::to_string(status) + " (" + url + ")"), status_(status), url_(std::move(url)) {}

// ---------------------------------------------------------------- HTTP

namespace {

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  GInetAddress* addr = g_inet_address_new_from_string(host.c_str());
  if (!addr) return false;
  const bool loop = g_inet_address_get_is_loopback(addr);
  g_object_unref(addr);
  return loop;
}

// Everything one exchange owns; released only after the exchange has ended.
struct Exchange {
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  // Created together with the object, so expire and the destructor can use it without a null
  // check.
  GCancellable* cancellable = g_cancellable_new();
  GInputStream* body = nullptr;
  bool timedOut = false;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // Forceful: nothing is drained. With the cancellable already cancelled
    // the body stream's close returns at once instead of reading the rest.
    g_cancellable_cancel(cancellable);
    if (body) {
      g_input_stream_close(body, cancellable, nullptr);
      g_object_unref(body);
    }
    // Aborting ends the session's remaining connections before the message and the session lose
    // their references.
    if (session) soup_session_abort(session);
    if (message) g_object_unref(message);
    if (session) g_object_unref(session);
    g_object_unref(cancellable);
  }

  // Cancels whatever is pending and marks it as a time-out.
  void expire() {
    // Set before cancelling, so whoever handles the resulting cancellation error can already tell
    // a time-out from another failure.
    timedOut = true;
    g_cancellable_cancel(cancellable);
  }
};

// Cancelling an operation yields an ordinary GError. When one of our timers caused it, the error
// is replaced by a TimeoutError carrying the limit that ran out. The last throw keeps the function
// from returning if throwIfError lets the error pass.
[[noreturn]] void throwExchangeError(GError* error, const Exchange& ex, std::int64_t limitMs) {
  if (ex.timedOut) {
    g_error_free(error);
    throw TimeoutError(limitMs);
  }
  throwIfError(error);
  throw std::runtime_error("unknown error");
}

// The exchange is owned by the caller, which outlives this task. Each GIO
// task is built first and then awaited: g++ 12 destroys a lambda converted to
// std::function inside a co_await expression twice.
Task<std::string> runExchange(Exchange* ex, std::string url, HttpGetLimits limits, Clock* clock) {
  Timer responseLimit = Timer::oneShot(limits.responseMs, [ex]() { ex->expire(); }, *clock);
  auto sending = gioAsync(
      [ex](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_async(ex->session, ex->message, G_PRIORITY_DEFAULT, ex->cancellable, cb, data);
      },
      [ex, limits](GAsyncResult* res) {
        GError* error = nullptr;
        GInputStream* s = soup_session_send_finish(ex->session, res, &error);
        if (!s) throwExchangeError(error, *ex, limits.responseMs);
        return s;
      });
  ex->body = co_await std::move(sending);
  responseLimit.cancel();
  // The timer may have fired even though the send succeeded, so the flag decides, not the result
  // of the send.
  if (ex->timedOut) throw TimeoutError(limits.responseMs);

  const unsigned status = soup_message_get_status(ex->message);
  // Redirects are switched off on the message, so a 301 or 302 ends here as an error too.
  if (status != SOUP_STATUS_OK) throw HttpStatusError(status, url);

  const auto tooLarge = [&limits]() {
    return std::runtime_error("the response is larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
  };
  SoupMessageHeaders* headers = soup_message_get_response_headers(ex->message);
  // A declared length over the limit is refused before any body is read. Chunked responses declare
  // none, so the loop below enforces the limit for them.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(limits.maxBodyBytes)) {
    throw tooLarge();
  }

  // A fresh timer covers the whole body, not each read, so a server sending a few bytes at a time
  // cannot stretch the transfer beyond bodyMs.
  Timer bodyLimit = Timer::oneShot(limits.bodyMs, [ex]() { ex->expire(); }, *clock);
  std::string text;
  for (;;) {
    auto reading = gioAsync(
        [ex](GAsyncReadyCallback cb, gpointer data) {
          g_input_stream_read_bytes_async(ex->body, 16 * 1024, G_PRIORITY_DEFAULT, ex->cancellable, cb, data);
        },
        [ex, limits](GAsyncResult* res) {
          GError* error = nullptr;
          GBytes* b = g_input_stream_read_bytes_finish(ex->body, res, &error);
          if (!b) throwExchangeError(error, *ex, limits.bodyMs);
          return b;
        });
    GBytes* chunk = co_await std::move(reading);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // An empty chunk marks the end of the stream. A time-out leaves the loop the same way and is
    // told apart by the timedOut test after it.
    if (size == 0 || ex->timedOut) {
      g_bytes_unref(chunk);
      break;
    }
    // Tested before appending, so the text never grows past the limit. With 262144 allowed and
    // 250000 held, a chunk of 16384 would make 266384 and is refused. The chunk is released before
    // the throw because nothing else would free it.
    const bool fits = text.size() + size <= limits.maxBodyBytes;
    if (fits) text.append(data, size);
    g_bytes_unref(chunk);
    if (!fits) throw tooLarge();
  }
  bodyLimit.cancel();
  if (ex->timedOut) throw TimeoutError(limits.bodyMs);

  // Checked on the complete body because a multi-byte character may be split between two chunks.
  // GLib's check also rejects zero bytes.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    throw std::runtime_error("the response is not valid UTF-8");
  }
  co_return text;
}

} // namespace

Task<std::string> httpGetText(std::string url, HttpGetLimits limits, Clock* clock) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) throw std::runtime_error("not a web address: " + url);
  // Scheme and host are copied because GLib's pointers belong to the GUri, which is released
  // below.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  const bool loopback = isLoopbackHost(host);
  // Plain http only ever reaches this machine (the tests' local server).
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0 &&
      !(g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && loopback)) {
    throw std::runtime_error("refusing to fetch without https: " + url);
  }

  auto ex = std::make_unique<Exchange>();
  // libsoup takes whole seconds and treats 0 as no time-out, so the value is rounded up: 1 ms
  // becomes 1 s, 1500 ms becomes 2 s and 10000 ms stays 10 s.
  const guint socketSeconds = static_cast<guint>((limits.connectMs + 999) / 1000);
  ex->session = soup_session_new_with_options("timeout", socketSeconds, nullptr);
  // A proxy has no business relaying a request to this machine.
  if (loopback) soup_session_set_proxy_resolver(ex->session, nullptr);
  ex->message = soup_message_new("GET", url.c_str());
  if (!ex->message) throw std::runtime_error("not a web address: " + url);
  soup_message_add_flags(ex->message, SOUP_MESSAGE_NO_REDIRECT);

  // The failure is kept until the exchange has been torn down, so the caller resumes with the
  // connection already gone, on success and failure alike.
  std::exception_ptr failure;
  std::string text;
  try {
    auto exchange = runExchange(ex.get(), url, limits, clock);
    text = co_await std::move(exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  ex.reset();
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

// ---------------------------------------------------------------- UpdateService

namespace {

std::shared_ptr<Preferences> openPreferencesFile() {
  if (auto path = FilePreferences::defaultPath()) return std::make_shared<FilePreferences>(*path);
  // The run's in-memory preferences, which outlive every caller.
  return std::shared_ptr<Preferences>(&sharedPreferences(), [](Preferences*) {});
}

std::shared_ptr<Preferences> openWith(const UpdateService::Options& o) {
  auto prefs = o.openPreferences ? o.openPreferences() : openPreferencesFile();
  // An opener that returns null is treated like one that throws, so callers can use the result
  // without a check.
  if (!prefs) throw std::runtime_error("no preferences");
  return prefs;
}

Task<UpdateService::Check> checkLatestImpl(std::shared_ptr<const UpdateService::Options> o,
                                           std::int64_t runningBuild) {
  std::exception_ptr failure;
  try {
    const std::string url = o->site.pageUrl("/latest.json");
    std::string body;
    if (o->fetcher) {
      body = co_await o->fetcher(url);
    } else {
      body = co_await httpGetText(url, HttpGetLimits{}, o->clock);
    }
    // `reached` is true even when parseFeed finds nothing to offer. It stays false when the fetch
    // fails or the body is not JSON, because both arrive here as exceptions.
    co_return UpdateService::Check{UpdateService::parseFeed(body, runningBuild, o->site.host), true};
  } catch (...) {
    failure = std::current_exception();
  }
  consoleLog("Update check did not complete: " + describeError(failure));
  co_return UpdateService::Check{};
}

Task<std::optional<UpdateInfo>> fetchLatestImpl(std::shared_ptr<const UpdateService::Options> o,
                                                std::int64_t runningBuild) {
  auto checking = checkLatestImpl(std::move(o), runningBuild);
  UpdateService::Check check = co_await std::move(checking);
  co_return std::move(check.update);
}

Task<std::optional<UpdateInfo>> checkOnLaunchImpl(std::shared_ptr<const UpdateService::Options> o,
                                                  std::int64_t runningBuild) {
  std::shared_ptr<Preferences> prefs;
  try {
    prefs = openWith(*o);
  } catch (...) {
    consoleLog("Update check skipped, preferences unavailable: " + describeError(std::current_exception()));
    co_return std::nullopt;
  }
  // Checked before any network use, so a switched-off check sends no request.
  if (!UpdateService::isEnabled(prefs.get())) co_return std::nullopt;

  const std::int64_t now = o->clock->wallMs();
  // 0 <= now - last < one day, written so no subtraction can overflow. A last
  // check in the future (the clock was set back) does not hold this one back.
  const auto last = prefs->getInt(UpdateService::kLastCheckKey);
  // With now at 200000000 the threshold is 113600000: a last check at 150000000 skips this one,
  // while one at exactly 113600000 lets it run.
  if (last && *last <= now && *last > now - UpdateService::kCheckIntervalMs) co_return std::nullopt;

  std::optional<UpdateInfo> info = co_await fetchLatestImpl(o, runningBuild);
  try {
    // Stored whether or not the feed answered, so a failed attempt also counts for the day. The
    // value is the time the check began. A failure to store it is ignored and the offer is still
    // returned.
    prefs->setInt(UpdateService::kLastCheckKey, now);
  } catch (...) {
  }
  if (!info) co_return std::nullopt;
  const auto dismissed = prefs->getInt(UpdateService::kDismissedBuildKey);
  // Compared for equality: dismissing build 121 hides 121, but build 122 is offered again.
  if (dismissed && *dismissed == info->build) co_return std::nullopt;
  co_return info;
}

// Stores one preference for the class operations; failures are one line.
bool storePreference(Preferences* given, const char* failureLine, const std::function<bool(Preferences&)>& write) {
  try {
    // Keeps the preferences opened here alive while the raw pointer below is in use. A pointer
    // passed in by the caller stays the caller's.
    std::shared_ptr<Preferences> opened;
    Preferences* prefs = given;
    if (!prefs) {
      opened = openPreferencesFile();
      prefs = opened.get();
    }
    // A refused write becomes an exception, so it shares the log line and the false result with
    // errors thrown while opening or writing.
    if (!write(*prefs)) throw std::runtime_error("the preferences could not be written");
    return true;
  } catch (...) {
    consoleLog(failureLine + describeError(std::current_exception()));
    return false;
  }
}

} // namespace

UpdateService::UpdateService() : UpdateService(Options{}) {}

UpdateService::UpdateService(Options options) : options_(std::make_shared<const Options>(std::move(options))) {}

bool UpdateService::isEnabled(Preferences* prefs) {
  try {
    std::shared_ptr<Preferences> opened;
    if (!prefs) {
      opened = openPreferencesFile();
      prefs = opened.get();
    }
    // A missing key means the user never chose, which counts as on. Any exception in here counts
    // as off.
    if (!prefs->contains(kEnabledKey)) return true;
    // A value of another type is unreadable, and an unreadable switch is off.
    return prefs->getBool(kEnabledKey).value_or(false);
  } catch (...) {
    return false;
  }
}

bool UpdateService::setEnabled(bool enabled, Preferences* prefs) {
  return storePreference(prefs, "Could not save the update-check preference: ",
                  [enabled](Preferences& p) { return p.setBool(kEnabledKey, enabled); });
}

void UpdateService::dismiss(std::int64_t build, Preferences* prefs) {
  storePreference(prefs, "Could not save the dismissed update build: ",
                  [build](Preferences& p) { return p.setInt(kDismissedBuildKey, build); });
}

Task<std::optional<UpdateInfo>> UpdateService::checkOnLaunch(std::int64_t runningBuild) const {
  return checkOnLaunchImpl(options_, runningBuild);
}

Task<std::optional<UpdateInfo>> UpdateService::fetchLatest(std::int64_t runningBuild) const {
  return fetchLatestImpl(options_, runningBuild);
}

Task<UpdateService::Check> UpdateService::checkLatest(std::int64_t runningBuild) const {
  return checkLatestImpl(options_, runningBuild);
}

std::optional<UpdateInfo> UpdateService::parseFeed(const std::string& body, std::int64_t runningBuild,
                                                   const std::string& makerHost) {
  auto doc = json::parse(body);
  // Text that is not JSON throws, so checkLatest reports the feed as not reached. JSON with
  // missing or mistyped fields returns nothing instead and still counts as an answer.
  if (!doc) throw std::runtime_error("the feed is not JSON");
  try {
    const Json* platforms = json::optObject(*doc, "platforms");
    if (!platforms) return std::nullopt;
    const Json* platform = json::optObject(*platforms, "linux");
    if (!platform) return std::nullopt;
    const auto build = json::optInt(*platform, "build");
    const auto version = json::optText(*platform, "version");
    const auto url = json::optText(*platform, "url");
    if (!build || !version || version->empty() || !url) return std::nullopt;
    if (!isAcceptedDownloadLink(*url, makerHost)) return std::nullopt;
    // An equal build is no update: running 121 against a feed of 121 gives nothing, against 122 an
    // offer.
    if (runningBuild >= *build) return std::nullopt;

    UpdateInfo info;
    info.version = *version;
    info.build = *build;
    info.url = *url;
    // Optional and informative only: a value of another type is no date.
    if (const Json* released = json::find(*platform, "released"); released && released->is_string()) {
      auto text = released->get<std::string>();
      // An empty text leaves `released` unset, so the rest of the program meets just one form of
      // "no date".
      if (!text.empty()) info.released = std::move(text);
    }
    return info;
  } catch (const JsonTypeError&) {
    return std::nullopt;
  }
}

} // namespace quarn

// Mixes the same four fields that the defaulted operator== compares, so equal values hash alike. A
// field added to UpdateInfo may be left out here without breaking that rule, but must not be
// hashed unless it is also compared.
std::size_t std::hash<quarn::UpdateInfo>::operator()(const quarn::UpdateInfo& u) const noexcept {
  std::size_t h = std::hash<std::string>{}(u.version);
  // The shifts of the running hash make the order of the fields matter, so swapping two field
  // values normally gives another result.
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::int64_t>{}(u.build));
  mix(std::hash<std::string>{}(u.url));
  // A missing date gets a fixed value of its own, so this step takes place for every UpdateInfo.
  mix(u.released ? std::hash<std::string>{}(*u.released) : 0x51ed270b27cfULL);
  return h;
}
